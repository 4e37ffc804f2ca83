"""The main job: runs the built modules on a real Python project.

Each command takes the project's folder (default: the standard library's own
sources) and reports what the system found there.
"""
import argparse
import importlib
import os
import sys
import sysconfig

COMMANDS = {}


def command(fn):
    COMMANDS[fn.__name__.replace("_", "-")] = fn
    return fn


def python_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(folder, name)


@command
def modules(args):
    """Lists the system's modules and whether each imports."""
    names = ["zorezive.textkit", "zorezive._quickpath", "zorezive.octetpool", "zorezive.lexfeed",
             "zorezive.stanza", "zorezive.clausewalk", "zorezive.recencymap", "vornbase.destroyable",
             "vornutils.quickaids", "stepcore"]
    for name in names:
        try:
            importlib.import_module(name)
            print("%-24s ok" % name)
        except ImportError as exc:
            print("%-24s not available (%s)" % (name, exc))
    return 0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", nargs="?", default="modules", choices=sorted(COMMANDS))
    parser.add_argument("project", nargs="?", default=sysconfig.get_paths()["stdlib"])
    args, rest = parser.parse_known_args(argv)
    args.rest = rest
    return COMMANDS[args.command](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
