"""Every command on the projects users get wrong, each in a child process
as the user runs it: a clear message and an exit status, never a traceback."""
import concurrent.futures
import os
import subprocess
import sys
import sysconfig

import pytest

import vorn_commands
import vorn_demo

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MAIN = os.path.join(HOST, "vorn_demo.py")
vorn_demo.load_commands()
# The debugger takes a program, not a project, and complete a file, a scope
# and an expression; the tour runs every command; stub-conditions reads the
# stub collection; values and class-details take one file.
PROJECT_COMMANDS = sorted(name for name in vorn_demo.COMMANDS
                          if name not in ("debug", "complete", "tour", "modules", "qt-idle", "stub-conditions", "values",
                                          "class-details"))


def run_main(*args, timeout=300, preexec_fn=None):
    return subprocess.run([sys.executable, "-O", MAIN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=timeout, env=dict(os.environ, QT_QPA_PLATFORM="offscreen"),
                          preexec_fn=preexec_fn)


def make_project(tmp_path, kind):
    root = tmp_path / "project"
    root.mkdir()
    if kind == "empty folder":
        return str(root), None
    if kind == "missing path":
        return str(root / "nothing-here"), None
    if kind == "folder without Python files":
        (root / "notes.txt").write_text("x = 1\n")
        return str(root), None
    if kind == "file that is not Python":
        (root / "notes.txt").write_text("x = 1\n")
        return str(root / "notes.txt"), None
    if kind == "pipe":
        os.mkfifo(str(root / "x.py"))
        return str(root / "x.py"), None
    (root / "good.py").write_text("def f(a):\n    return a + 1\n")
    if kind == "file with NUL bytes":
        # NUL bytes and a terminal escape: shown escaped, never raw.
        (root / "nul.py").write_bytes(b"x = 1\n\0\x1b[31my = 2\n")
        return str(root), None
    if kind == "one file":
        return str(root / "good.py"), None
    if kind == "unknown option":
        return str(root), "--no-such-option"
    if kind == "extra argument":
        return str(root), "extra"
    raise AssertionError(kind)


# (project, the exit statuses allowed, what standard error says)
BAD_PROJECTS = [
    ("missing path", {2}, "nothing-here: no such project folder or file"),
    ("empty folder", {2}, "holds no .py files"),
    ("folder without Python files", {2}, "holds no .py files"),
    ("file that is not Python", {2}, "notes.txt: not Python source (a .py or .pyi file)"),
    ("pipe", {2}, "x.py: not a regular file"),
    ("file with NUL bytes", {0, 1}, None),
    ("one file", {0}, None),
    ("unknown option", {2}, "unrecognized arguments: --no-such-option"),
    ("extra argument", {2}, "extra"),
]


def run_on_bad_project(folder, name, kind, scanned_basics):
    """The command run on the kind of project, made in folder."""
    project, extra = make_project(folder, kind)
    args = [name, project] + ([extra] if extra else [])
    if extra == "--no-such-option":
        args = [name, extra, project]
    if name == "index" and extra is None:
        # What is checked is the message and the status: the index neither
        # follows imports nor scans the basic modules again.
        return scanned_basics.run(name, "--no-follow-imports", project,
                                  env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    return run_main(*args)


@pytest.fixture(scope="module")
def bad_project_runs(tmp_path_factory, scanned_basics):
    """Every command on every kind of bad project, each run in a child
    process of its own, four at a time: {(command, kind): the future of the
    finished process}. The runs go on while the tests check those ended."""
    root = tmp_path_factory.mktemp("bad-projects")
    cases = [(name, kind) for name in PROJECT_COMMANDS for kind, _statuses, _message in BAD_PROJECTS]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = {}
        for n, (name, kind) in enumerate(cases):
            folder = root / str(n)
            folder.mkdir()
            runs[name, kind] = pool.submit(run_on_bad_project, folder, name, kind, scanned_basics)
        yield runs


# In one worker, which runs the table's processes side by side.
@pytest.mark.xdist_group("bad-projects")
@pytest.mark.parametrize("kind, statuses, message", BAD_PROJECTS, ids=[b[0] for b in BAD_PROJECTS])
@pytest.mark.parametrize("name", PROJECT_COMMANDS)
def test_bad_project_gives_a_message_and_a_status(name, kind, statuses, message, bad_project_runs):
    done = bad_project_runs[name, kind].result()
    assert "Traceback" not in done.stderr + done.stdout, done.stderr
    raw = [c for c in done.stdout + done.stderr if ord(c) < 32 and c not in "\n\t"]
    assert not raw, raw
    assert done.returncode in statuses, (done.returncode, done.stdout, done.stderr)
    if message:
        assert message in done.stderr
        if kind in ("unknown option", "extra argument"):
            assert done.stderr.startswith("usage: scripts/main %s" % name)
        elif done.returncode == 2:
            assert len(done.stderr.splitlines()) == 1, done.stderr
    if kind == "one file" and name not in ("poll", "location-cache", "record-cache", "bodies", "lookup", "infer",
                                           "scan", "derive", "index"):
        assert done.stdout.startswith("files 1,"), done.stdout


def test_help_lists_every_command_on_a_line_of_its_own():
    done = run_main("--help")
    assert done.returncode == 0 and done.stdout.startswith("usage: scripts/main ")
    listed = [line.split()[0] for line in done.stdout.splitlines() if line.startswith("  ")]
    assert listed == sorted(vorn_demo.COMMANDS)


def test_a_command_is_loaded_from_the_module_that_defines_it():
    # A command started by name imports the module the table names, alone.
    defined = {name: fn.__module__ for name, fn in vorn_demo.COMMANDS.items() if fn.__module__ != "vorn_demo"}
    assert {name: "vorn_commands." + module for name, module in vorn_commands.COMMAND_MODULES.items()} == defined


@pytest.fixture(scope="module")
def help_runs():
    """Each command's --help, four at a time: {command: the future of the
    finished process}."""
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        yield {name: pool.submit(run_main, name, "--help") for name in sorted(vorn_demo.COMMANDS)}


# In one worker, which runs the commands side by side.
@pytest.mark.xdist_group("command-help")
@pytest.mark.parametrize("name", sorted(vorn_demo.COMMANDS))
def test_command_help_describes_the_command(name, help_runs):
    done = help_runs[name].result()
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("usage: scripts/main %s " % name)
    summary = vorn_demo.summary(vorn_demo.COMMANDS[name])
    assert " ".join(summary.split()[:4]) in " ".join(done.stdout.split())
    # A default is named as the user knows it, not by the path of the
    # interpreter's library (inside the build under the launcher).
    assert sysconfig.get_paths()["stdlib"] not in done.stdout, done.stdout


def test_unknown_command_is_a_usage_error(tmp_path):
    done = run_main("no-such-command")
    assert done.returncode == 2 and "Traceback" not in done.stderr
    assert "'no-such-command' is neither a command nor a project" in done.stderr


class _Terminal:
    def __init__(self, tty):
        self.tty, self.text = tty, ""

    def isatty(self):
        return self.tty

    def write(self, text):
        self.text += text

    def flush(self):
        pass


@pytest.mark.parametrize("tty", [False, True])
def test_progress_of_a_long_command(tty, monkeypatch):
    from vorn_commands import Progress
    monkeypatch.setattr(Progress, "kQuiet", 0.0)
    monkeypatch.setitem(vorn_commands.RUNNING, "name", "")
    out = _Terminal(tty)
    assert list(Progress(["f%d" % i for i in range(20)], out)) == ["f%d" % i for i in range(20)]
    if tty:
        # One line rewritten in place, cleared at the end.
        assert out.text.startswith("\r") and "\n" not in out.text and out.text.endswith("\r\033[K")
    else:
        assert out.text.splitlines() == ["working: files %d of 20" % n for n in range(2, 21, 2)]


# The commands that take no project, the debugger and the tour, on what users get wrong.
OTHER_CASES = [
    (["modules", "extra"], 2, "unrecognized arguments: extra"),
    # The main job's usage names the commands.
    (["--bogus"], 2, "usage: scripts/main [COMMAND [OPTIONS] [PROJECT]]\nscripts/main: unrecognized arguments"),
    (["qt-idle", "--no-such-option"], 2, "unrecognized arguments: --no-such-option"),
    (["tour", "{empty}"], 2, "holds no .py files"),
    (["tour", "--no-such-option", "{empty}"], 2, "unrecognized arguments: --no-such-option"),
    (["debug", "{empty}"], 2, "debug: {empty}: is a folder"),
    (["debug", "--python", "3.9", "{nul}"], 2, "not a text file (it holds NUL bytes)"),
    (["debug", "--no-such-option", "{nul}"], 2, "unknown option '--no-such-option'"),
]


# What the commands that take one file (a PROJECT that is one file too), and
# the debugger's options, refuse: a line on standard error that begins with
# the command, status 2; a usage error puts the usage before it. A file that
# is not Python source is refused alike by every command that reads one; so
# is one that holds a NUL byte, which the interpreter refuses in source. A
# command that measures bytes takes them, with a note. (arguments, status,
# lines on standard error, what the last says); "{...}" are the fixture's
# paths, "{gone}" runs the command in a current folder that was removed.
NOT_SOURCE = "not Python source (a .py or .pyi file that can be read and decoded)"
NUL = "not Python source (it holds NUL bytes)"
USAGE_LINES = 4  # index's usage, three lines, and the message
BAD_INPUT = [
    (["values", "{notes}"], 2, 1, "values: {notes}: not Python source (a .py or .pyi file)"),
    (["values", "{pipe}"], 2, 1, "values: {pipe}: not a regular file"),
    (["class-details", "{notes}"], 2, 1, "class-details: {notes}: not Python source (a .py or .pyi file)"),
    (["complete", "{notes}", "", "x"], 2, 1, "complete: {notes}: not Python source (a .py or .pyi file)"),
    (["values", "{binary}"], 2, 1, "values: {binary}: " + NOT_SOURCE),
    (["class-details", "{binary}"], 2, 1, "class-details: {binary}: " + NOT_SOURCE),
    (["complete", "{binary}", "", "x"], 2, 1, "complete: {binary}: " + NOT_SOURCE),
    (["scan", "{binary}"], 2, 1, "scan: {binary}: " + NOT_SOURCE),
    (["derive", "{binary}"], 2, 1, "derive: {binary}: " + NOT_SOURCE),
    (["bodies", "{binary}"], 2, 1, "bodies: {binary}: " + NOT_SOURCE),
    (["overloads", "{binary}"], 2, 1, "overloads: {binary}: " + NOT_SOURCE),
    (["index", "--no-follow-imports", "{binary}"], 2, 1, "index: {binary}: " + NOT_SOURCE),
    (["values", "{nul}"], 2, 1, "values: {nul}: " + NUL),
    (["class-details", "{nul}"], 2, 1, "class-details: {nul}: " + NUL),
    (["complete", "{nul}", "", "A"], 2, 1, "complete: {nul}: " + NUL),
    (["scan", "{nul}"], 2, 1, "scan: {nul}: " + NUL),
    (["derive", "{nul}"], 2, 1, "derive: {nul}: " + NUL),
    (["bodies", "{nul}"], 2, 1, "bodies: {nul}: " + NUL),
    (["overloads", "{nul}"], 2, 1, "overloads: {nul}: " + NUL),
    (["lookup", "{nul}"], 2, 1, "lookup: {nul}: " + NUL),
    (["text-measures", "{binary}"], 0, 1, "{binary}: not UTF-8: measured with U+FFFD for each bad sequence"),
    (["text-measures", "{nul}"], 0, 0, None),
    # An empty name names no file: not the command's default one.
    (["values", ""], 2, 1, "values: '': no such file"),
    (["class-details", ""], 2, 1, "class-details: '': no such file"),
    (["index", ""], 2, 1, "index: '': no such project folder or file"),
    (["index", "--db", "", "{good}"], 2, 1, "index: --db '': an empty name names no file"),
    (["debug", ""], 2, 1, "debug: '': no such file"),
    (["debug", "--python", "", "{good}"], 2, 1, "debug: --python takes a version or an interpreter's path, got ''"),
    (["debug", "--log", "", "{good}"], 2, 1, "debug: --log '': an empty name names no file"),
    (["debug", "--break", ":1", "{good}"], 2, 1, "debug: --break :1: no such file: ''"),
    (["{gone}", "values", "x.py"], 2, 1, "values: x.py: no such file"),
    (["{gone}", "class-details", "x.py"], 2, 1, "class-details: x.py: no such file"),
    (["{gone}", "complete", "x.py", "", "x"], 2, 1, "complete: x.py: no such file"),
    (["{gone}", "index", "--db", "rel.db", "{good}"], 2, USAGE_LINES,
     "index: argument --db: no such folder for the database: rel.db (the current folder was removed)"),
    (["{gone}", "debug", "--log", "rel.log", "{good}"], 2, 1,
     "debug: --log rel.log: no such folder: the current folder was removed"),
    (["complete", "{good}", "Bad|0|", "x"], 2, 1, "has no scope Bad|0|"),
    (["complete", "{good}", "", "1 +"], 2, 1, "complete: not a Python expression: 1 +"),
    (["complete", "{good}", "f", "a"], 2, 1, "complete: not a scope name: f"),
    (["debug", "--exc-mode", "7", "{good}"], 2, 1, "--exc-mode takes one of 0, 1, 2, 4, 5, got '7'"),
    (["debug", "--break", "{missing}:3", "{good}"], 2, 1, "--break {missing}:3: no such file: {missing}"),
    (["debug", "--break", "{pipe}:1", "{good}"], 2, 1, "--break {pipe}:1: not a regular file: {pipe}"),
    (["debug", "--break", "{good}:0", "{good}"], 2, 1, "--break {good}:0: lines are numbered from 1"),
    (["debug", "--break", "{good}:9999", "{good}"], 2, 1, "--break {good}:9999: {good} has 2 lines"),
    # Checked by the server, in the program's interpreter.
    (["debug", "--break", "{good}:2", "--cond", "a ===", "{good}"], 2, 1, "--cond 'a ===': not a Python expression"),
    (["debug", "--log", "{missing}/log", "{good}"], 2, 1, "--log {missing}/log: no such folder: {missing}"),
    (["debug", "--log", "{folder}", "{good}"], 2, 1, "--log {folder}: is a folder"),
    (["debug", "--log", "{pipe}", "{good}"], 2, 1, "--log {pipe}: not a regular file"),
    (["debug", "{pipe}"], 2, 1, "debug: {pipe}: not a regular file"),
    (["debug", "{missing}"], 2, 1, "debug: {missing}: no such file"),
]


def _in_removed_folder(folder):
    """The child's preexec_fn that starts it in folder, then removes it."""
    def enter_and_remove():
        os.chdir(folder)
        os.rmdir(folder)
    return enter_and_remove


def run_on_bad_input(folder, args):
    """The command of args run on the files they name, made in folder: the
    names, the arguments and the finished process."""
    (folder / "notes.txt").write_text("x = 1\n")
    (folder / "good.py").write_text("def f(a):\n    return a + 1\n")
    os.mkfifo(str(folder / "pipe.py"))
    # 3,000 bytes of a binary named like source: no UTF-8 text.
    (folder / "bin.py").write_bytes(bytes(range(256)) * 11 + bytes(range(184)))
    # Good source but for the NUL: what is read around it would be answered.
    (folder / "nul.py").write_bytes(b"A = 1\n\0B = 2\n")
    names = {"notes": str(folder / "notes.txt"), "good": str(folder / "good.py"),
             "missing": str(folder / "nofile.py"), "pipe": str(folder / "pipe.py"), "folder": str(folder),
             "binary": str(folder / "bin.py"), "nul": str(folder / "nul.py")}
    start = None
    if args[0] == "{gone}":
        (folder / "gone").mkdir()
        start, args = _in_removed_folder(str(folder / "gone")), args[1:]
    return names, args, run_main(*[arg.format(**names) for arg in args], preexec_fn=start)


@pytest.fixture(scope="module")
def bad_input_runs(tmp_path_factory):
    """The cases of BAD_INPUT run four at a time, each in a child process of
    its own, but those started in a removed folder, whose child runs code
    before the command (not safe beside other threads): {arguments: the
    future of run_on_bad_input's result}."""
    root = tmp_path_factory.mktemp("bad-input")
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = {}
        for n, (args, _status, _lines, _message) in enumerate(BAD_INPUT):
            if args[0] != "{gone}":
                folder = root / str(n)
                folder.mkdir()
                runs[tuple(args)] = pool.submit(run_on_bad_input, folder, args)
        yield runs


# In one worker, which runs the table's processes side by side.
@pytest.mark.xdist_group("bad-input")
@pytest.mark.parametrize("args, status, lines, message", BAD_INPUT, ids=[" ".join(c[0]) for c in BAD_INPUT])
def test_input_a_command_cannot_take_is_refused_in_one_line(args, status, lines, message, bad_input_runs, tmp_path):
    run = bad_input_runs.get(tuple(args))
    names, args, done = run.result() if run is not None else run_on_bad_input(tmp_path, args)
    said = done.stderr.splitlines()
    assert (done.returncode, len(said)) == (status, lines), (done.stdout, done.stderr)
    if message is not None:
        assert message.format(**names) in said[-1], said
    if status == 2:
        assert said[-1].startswith("scripts/main %s: " % args[0]), said


@pytest.mark.parametrize("args, status, message", OTHER_CASES, ids=[" ".join(c[0]) for c in OTHER_CASES])
def test_other_commands_on_bad_input(args, status, message, tmp_path):
    if "3.9" in args:
        from vorn_commands.debug import choose_interpreter
        if choose_interpreter("3.9") is None:
            pytest.skip("no Python 3.9 in pyenv")
    (tmp_path / "empty").mkdir()
    (tmp_path / "nul.py").write_bytes(b"x = 1\n\0\0\n")
    names = {"empty": str(tmp_path / "empty"), "nul": str(tmp_path / "nul.py")}
    done = run_main(*[arg.format(**names) for arg in args])
    assert "Traceback" not in done.stderr + done.stdout, done.stderr
    assert done.returncode == status, (done.stdout, done.stderr)
    assert message.format(**names) in done.stderr
