"""The main job: runs the built modules on a real Python project.

Each command takes the project's folder (default: the standard library's own
sources) and reports what the system found there.
Commands live in the package vorn_commands, one module per area; each
registers its functions with @command.
"""
import argparse
import importlib
import os
import pkgutil
import sys
import sysconfig

import vorn_commands
from vorn_commands import COMMANDS, command


@command
def modules(args):
    """Lists the system's modules and whether each imports."""
    names = ["zorezive.textkit", "zorezive._quickpath", "zorezive.octetpool", "zorezive.lexfeed",
             "zorezive.stanza", "zorezive.clausewalk", "zorezive.recencymap", "zorezive.namefacts",
             "zorezive.nestblockstore", "zorezive.treeprobe", "zorezive.nestrecord", "zorezive.typesolver",
             "zorezive.nestsweep",
             "vornbase.destroyable", "vornutils.quickaids", "vornbase.inodeview", "vornutils.hostbits", "stepcore"]
    for name in names:
        try:
            importlib.import_module(name)
            print("%-24s ok" % name)
        except (ImportError, RuntimeError) as exc:
            # stepcore runs in the debugged program and refuses interpreters
            # newer than the ones it knows.
            print("%-24s not available here (%s)" % (name, exc))
    return 0


@command
def tour(args):
    """Runs every command in turn on the project, then the debugger demo."""
    status = 0
    for name in ("modules", "text-measures", "tokenize-files", "lexfeed-tokens", "statements", "file-cache",
                 "poll", "scope-names", "scope-changes", "parse", "analyze", "records", "record-cache",
                 "location-cache", "qt-idle", "embedded-code", "type-hints", "bodies"):
        print("== %s" % name)
        sys.stdout.flush()
        status = COMMANDS[name](args) or status
    print("== debug (demo program)")
    sys.stdout.flush()
    demo = argparse.Namespace(project="", rest=[])
    return COMMANDS["debug"](demo) or status


def load_commands():
    for info in pkgutil.iter_modules(vorn_commands.__path__):
        importlib.import_module("vorn_commands." + info.name)


def main(argv):
    # File names need not be UTF-8 (they arrive with surrogate escapes):
    # printing one must not stop a command.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    load_commands()
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", nargs="?", default="tour", choices=sorted(COMMANDS))
    parser.add_argument("project", nargs="?", default=sysconfig.get_paths()["stdlib"])
    args, rest = parser.parse_known_args(argv)
    if not os.path.exists(args.project):
        parser.error("no such project folder or program: %s" % args.project)
    args.rest = rest
    return COMMANDS[args.command](args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
