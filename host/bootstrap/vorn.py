"""Entry of the script layer, started by the launcher.

Command line: --use-vornhome HOME, then the user's arguments. The interpreter
runs with -S and -E, so nothing but the standard library is importable until
this script puts the installation's own folders on sys.path: HOME/python (the
built modules) and HOME/host-python (the script layer). The user's arguments
then go to the main job's commands.
"""
import os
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


def main(argv):
    try:
        home, args = parse_args(argv)
    except ValueError as exc:
        print(exc, file=sys.stderr)
        return 2
    use_home(home)
    try:
        import vorn_demo
        return vorn_demo.main(args)
    except KeyboardInterrupt:
        # Ctrl-C ends any command at once: one line, no traceback, and the
        # status a shell gives a program that SIGINT ended.
        if sys.stderr.isatty():
            sys.stderr.write("\r\033[K")  # over a progress line left unfinished
        print("%s: interrupted" % (os.environ.get("VORN_MAIN_NAME") or "vorn"), file=sys.stderr)
        return kInterruptedStatus


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
