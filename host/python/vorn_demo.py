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
import textwrap

import vorn_commands
from vorn_commands import COMMANDS, command


@command
def modules(args):
    """Lists the system's modules and whether each imports."""
    names = ["zorezive.textkit", "zorezive._quickpath", "zorezive.octetpool", "zorezive.lexfeed",
             "zorezive.stanza", "zorezive.clausewalk", "zorezive.recencymap", "zorezive.namefacts",
             "zorezive.nestblockstore", "zorezive.treeprobe", "zorezive.nestrecord", "zorezive.typesolver",
             "zorezive.nestsweep", "zorezive.passplanner",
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


modules.takes_project = False


# The tour's commands in order: all but engine-records and scan, which scan
# the whole project, complete, which takes one expression, and debug, whose
# demonstration ends the tour.
TOUR = ("modules", "text-measures", "tokenize-files", "lexfeed-tokens", "statements", "file-cache",
        "poll", "scope-names", "scope-changes", "parse", "analyze", "records", "record-cache",
        "location-cache", "lookup", "infer", "derive", "overloads", "class-details", "qt-idle", "embedded-code",
        "type-hints", "index", "bodies", "queue", "stub-conditions", "values")


@command
def tour(args):
    """Runs every command in turn on the project, then the debugger demo."""
    status = 0
    for name in TOUR:
        print("== %s" % name)
        sys.stdout.flush()
        vorn_commands.start_command(name)
        arguments = getattr(COMMANDS[name], "tour_arguments", None)
        status = COMMANDS[name](args if arguments is None else arguments(args)) or status
    print("== debug (demo program)")
    sys.stdout.flush()
    return COMMANDS["debug"]([]) or status  # without arguments: the debugger's demonstration


def _tour_options(parser):
    from vorn_commands.grammar import add_python_option
    add_python_option(parser)


tour.add_options = _tour_options


def default_job(args):
    """Indexes the project, answers a few queries from the finished analysis
    of its largest file with a class, a def and an import, then runs the
    debugger demo."""
    from vorn_commands import index
    status = index.IndexAndAsk(args.project)
    print("== debug (demo program)")
    sys.stdout.flush()
    return COMMANDS["debug"]([]) or status  # without arguments: the debugger's demonstration


def load_commands(name=None):
    """Registers the command called name from its own module, or, for any
    other name (None: every command is wanted), every command."""
    module = vorn_commands.COMMAND_MODULES.get(name)
    if module is not None:
        importlib.import_module("vorn_commands." + module)
        return
    for info in pkgutil.iter_modules(vorn_commands.__path__):
        importlib.import_module("vorn_commands." + info.name)


program_name = vorn_commands.program_name


def summary(fn):
    """The first sentence of a command's description, on one line."""
    text = " ".join((fn.__doc__ or "").split())
    end = text.find(". ")
    return text if end < 0 else text[:end + 1]


def overall_help():
    prog = program_name()
    lines = ["usage: %s [COMMAND [OPTIONS] [PROJECT]]" % prog, "",
             __doc__.splitlines()[0],
             "PROJECT is a folder of Python sources or one .py file (default: the standard",
             "library of the interpreter at hand). Without a COMMAND: index, a class, a def",
             "and an imported name queried in the largest file that has all three, then the",
             "debugger demo.", "", "commands:"]
    width = max(map(len, COMMANDS))
    for name in sorted(COMMANDS):
        lines.append("  %-*s  %s" % (width, name, summary(COMMANDS[name])))
    lines += ["", "%s COMMAND --help describes a command and its options." % prog]
    return "\n".join(lines)


class _Parser(argparse.ArgumentParser):
    """Usage errors as one line after the usage, exit status 2."""

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(2, "%s: %s\n" % (self.prog, message))


def command_prog(name):
    """How messages name a command (name), or the main job (None)."""
    return "%s %s" % (program_name(), name) if name else program_name()


def command_parser(name, fn):
    # Without a command the usage is the main job's own, which names them.
    parser = _Parser(prog=command_prog(name),
                     usage=None if name else "%(prog)s [COMMAND [OPTIONS] [PROJECT]]",
                     description=textwrap.fill(" ".join((fn.__doc__ or "").split()), 78),
                     formatter_class=argparse.RawDescriptionHelpFormatter)
    if getattr(fn, "takes_project", True):
        parser.add_argument("project", nargs="?", default=vorn_commands.standard_library(), metavar="PROJECT",
                            help="a folder of Python sources or one .py file (default: the standard library "
                                 "of the interpreter at hand)")
    add_options = getattr(fn, "add_options", None)
    if add_options is not None:
        add_options(parser)
    return parser


LAUNCHER_FLAG = "--verbose"


def without_launcher_flag(argv):
    """The arguments without the launcher's own option, wherever it stands,
    except among the arguments of a program the debugger runs."""
    argv = list(argv)
    while argv and argv[0] == LAUNCHER_FLAG:
        argv.pop(0)
    if argv and argv[0] == "debug":
        return argv  # the debugger drops it from its own options only
    return [arg for arg in argv if arg != LAUNCHER_FLAG]


def main(argv):
    from vorn_commands import closedpipe, termination
    closedpipe.missing_streams_sent_nowhere()
    # File names need not be UTF-8 (they arrive with surrogate escapes):
    # printing one must not stop a command.
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    argv = without_launcher_flag(argv)
    load_commands(argv[0] if argv else None)
    try:
        with closedpipe.closed_output_ends_command(), termination.termination_ends_command():
            # Output still buffered meets a closed or full standard output
            # here, not in the interpreter's exit, which would only report it.
            try:
                status = run_command(list(argv))
            except SystemExit:  # --help, or a usage error, from argparse
                sys.stdout.flush()
                raise
            sys.stdout.flush()
            return status
    except closedpipe.COutputClosed:
        return closedpipe.end_quietly()
    except termination.CTerminated as terminated:
        return termination.end_terminated(terminated)
    except closedpipe.COutputFailed as failed:
        name = argv[0] if argv and argv[0] in COMMANDS else None
        return closedpipe.end_failed(failed, command_prog(name))


def run_command(argv):
    """Runs the command the arguments name; its exit status."""
    if argv and argv[0] in ("-h", "--help"):
        print(overall_help())
        return 0
    name = None
    if argv and argv[0] in COMMANDS:
        name = argv.pop(0)
    elif argv and not argv[0].startswith("-") and not os.path.exists(argv[0]):
        print("usage: %s [COMMAND [OPTIONS] [PROJECT]]" % program_name(), file=sys.stderr)
        print("%s: %r is neither a command nor a project (%s --help lists the commands)"
              % (program_name(), argv[0], program_name()), file=sys.stderr)
        return 2
    fn = COMMANDS[name] if name is not None else default_job
    raw = getattr(fn, "raw_arguments", None)
    if raw is not None:
        return raw(argv)
    parser = command_parser(name, fn)
    args = parser.parse_args(argv)
    if getattr(fn, "takes_project", True):
        problem = vorn_commands.project_problem(args.project, not getattr(fn, "reads_any_bytes", False))
        if problem is not None:
            print("%s: %s: %s" % (parser.prog, vorn_commands.given_name(args.project), problem), file=sys.stderr)
            return 2
    args.rest = []
    vorn_commands.start_command(name or "index")
    from vorn_commands.diagnostics import engine_reports_kept_apart
    with engine_reports_kept_apart():
        return fn(args)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
