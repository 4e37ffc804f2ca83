"""Entry of the script layer, started by the launcher.

Command line: --use-vornhome HOME, then the user's arguments. The interpreter
runs with -S and -E, so nothing but the standard library is importable until
this script puts the installation's own folders on sys.path: HOME/python (the
built modules) and HOME/host-python (the script layer). The user's arguments
then go to the main job's commands.
"""
import os
import signal
import sys
import threading

# The exit status after a Ctrl-C: 128 + SIGINT.
kInterruptedStatus = 130

USAGE = "usage: vorn.py --use-vornhome HOME [--verbose] [command] [arguments...]"


def parse_args(argv):
    """Returns (home, the user's arguments). The launcher's --verbose stays
    among them: the main job knows which of them are its and which belong to
    a debugged program."""
    if len(argv) < 2 or argv[0] != "--use-vornhome":
        raise ValueError(USAGE)
    home = argv[1]
    if not os.path.isdir(home):
        raise ValueError("vorn.py: not an installation home: %r" % home)
    return home, list(argv[2:])


def use_home(home):
    """Puts the installation's folders first on sys.path."""
    folders = [os.path.join(home, "python"), os.path.join(home, "host-python")]
    sys.path[0:0] = [folder for folder in folders if os.path.isdir(folder)]
    # Child Python processes (a debugged program) need an interpreter, not
    # the launcher that started this one.
    runtime = os.path.join(sys.prefix, "bin", "python%d.%d" % sys.version_info[:2])
    if os.path.isfile(runtime):
        sys.executable = runtime


class CInterruptsLost:
    """A Ctrl-C that lands where no exception can go on (a weakref callback,
    a __del__) is printed as "Exception ignored" and lost, and the command
    would run on to a status of success. Seen here, it is noted and sent
    again to the main thread, once the code that swallowed it is over."""

    def __init__(self):
        self.seen = False

    def __call__(self, unraisable):
        if not issubclass(unraisable.exc_type, KeyboardInterrupt):
            sys.__unraisablehook__(unraisable)
            return
        self.seen = True
        # Sent from another thread a moment later: sent from here, it would
        # be raised in this hook and be lost again.
        resend = threading.Timer(0.01, signal.pthread_kill, (threading.main_thread().ident, signal.SIGINT))
        resend.daemon = True
        resend.start()


def hold_interrupts():
    """From here to the process's end a Ctrl-C waits: the interpreter's exit
    puts SIGINT back at its default, where it would end the process without
    a word. The launcher reports one that came meanwhile."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})


def report_interrupt():
    # Ctrl-C ends any command at once: one line, no traceback, and the
    # status a shell gives a program that SIGINT ended. Said once: a later
    # Ctrl-C (or one held back meanwhile) changes nothing.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if sys.stderr.isatty():
        sys.stderr.write("\r\033[K")  # over a progress line left unfinished
    print("%s: interrupted" % (os.environ.get("VORN_MAIN_NAME") or "vorn"), file=sys.stderr)
    return kInterruptedStatus


def main(argv):
    try:
        home, args = parse_args(argv)
    except ValueError as exc:
        print(exc, file=sys.stderr)
        return 2
    use_home(home)
    lost = sys.unraisablehook = CInterruptsLost()
    try:
        import vorn_demo
        status = vorn_demo.main(args)
        hold_interrupts()
    except KeyboardInterrupt:
        hold_interrupts()
        return report_interrupt()
    # An interrupt lost after all (sent again too late) still ends the run so.
    return report_interrupt() if lost.seen else status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
