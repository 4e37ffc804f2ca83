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


class CWithoutLauncher:
    """The launcher's _vornlauncher where a plain interpreter runs this script
    (the bootstrap's own tests): the status alone, since the launcher is what
    writes the interrupt line."""

    @staticmethod
    def begin_command():
        pass

    @staticmethod
    def command_over():
        pass

    @staticmethod
    def interrupted():
        signal.signal(signal.SIGINT, signal.SIG_IGN)

    @staticmethod
    def end_interrupted():
        os._exit(kInterruptedStatus)


def launcher():
    try:
        import _vornlauncher
    except ImportError:
        return CWithoutLauncher
    return _vornlauncher


def end_on_lost_interrupt(launch):
    """A Ctrl-C that lands where no exception can go on (a weakref callback,
    a __del__) is printed as "Exception ignored" and lost, and the command
    would run on to a status of success. Seen here, it ends the command at
    once: the finalizers still to run would lose it again."""
    def hook(unraisable):
        if not issubclass(unraisable.exc_type, KeyboardInterrupt):
            sys.__unraisablehook__(unraisable)
            return
        launch.end_interrupted()
    return hook


def main(argv):
    try:
        home, args = parse_args(argv)
    except ValueError as exc:
        print(exc, file=sys.stderr)
        return 2
    use_home(home)
    launch = launcher()
    sys.unraisablehook = end_on_lost_interrupt(launch)
    # Until the command begins and once it is over, a Ctrl-C ends the process
    # at once (the launcher's doing); in between, the first one raises
    # KeyboardInterrupt and the next ends the process at once again.
    try:
        launch.begin_command()
        import vorn_demo
        return vorn_demo.main(args)
    except KeyboardInterrupt:
        # Ctrl-C ends any command at once: one line, no traceback, and the
        # status a shell gives a program that SIGINT ended.
        launch.interrupted()
        return kInterruptedStatus
    finally:
        launch.command_over()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
