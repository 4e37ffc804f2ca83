"""The main job's commands on the projects and programs a user names."""
import os
import subprocess
import sys

import pytest

import vorn_demo
from vorn_commands.debug import choose_interpreter

PROJECT_COMMANDS = ["text-measures", "tokenize-files", "lexfeed-tokens", "statements", "file-cache", "scope-names",
                    "parse", "analyze", "records", "type-hints", "engine-records"]


@pytest.fixture
def project_with_entries_that_are_no_files(tmp_path):
    """A source file beside a dangling link and a pipe named like source."""
    (tmp_path / "good.py").write_text("x = 1\n")
    os.symlink(tmp_path / "gone.py", tmp_path / "link.py")
    os.mkfifo(str(tmp_path / "pipe.py"))
    return str(tmp_path)


@pytest.mark.parametrize("name", PROJECT_COMMANDS)
def test_dangling_link_and_pipe_in_project_are_skipped_and_named(name, project_with_entries_that_are_no_files,
                                                                 capsys):
    project = project_with_entries_that_are_no_files
    assert vorn_demo.main([name, project]) == 0
    out, err = capsys.readouterr()
    assert out.startswith("files 1, skipped 2,")
    assert err.splitlines() == ["skipped %s/link.py: a link to nothing" % project,
                                "skipped %s/pipe.py: not a regular file" % project]


@pytest.fixture
def project_with_unreadable_file(tmp_path, monkeypatch):
    (tmp_path / "good.py").write_text("x = 1\n")
    secret = tmp_path / "secret.py"
    secret.write_text("y = 2\n")
    secret.chmod(0)
    if os.geteuid() == 0:  # permissions do not bind root: refuse as the system would
        real_open = open

        def refusing_open(path, *args, **kwargs):
            if os.fspath(path) == str(secret):
                raise PermissionError(13, "Permission denied", str(secret))
            return real_open(path, *args, **kwargs)

        real_os_open = os.open

        def refusing_os_open(path, *args, **kwargs):
            if os.fspath(path) == str(secret):
                raise PermissionError(13, "Permission denied", str(secret))
            return real_os_open(path, *args, **kwargs)

        monkeypatch.setattr("builtins.open", refusing_open)
        monkeypatch.setattr("os.open", refusing_os_open)
    yield str(tmp_path), str(secret)
    secret.chmod(0o644)


@pytest.mark.parametrize("name", PROJECT_COMMANDS)
def test_unreadable_file_is_skipped_and_counted(name, project_with_unreadable_file, capsys):
    project, secret = project_with_unreadable_file
    assert vorn_demo.main([name, project]) == 0
    out, err = capsys.readouterr()
    assert out.startswith("files 1, skipped 1,")
    assert err == "skipped %s: Permission denied\n" % secret


@pytest.mark.parametrize("name", ["lexfeed-tokens", "statements", "scope-names", "parse", "analyze", "records",
                                  "engine-records"])
@pytest.mark.parametrize("source", [b"x = '\xff'\n", b"# -*- coding: no-such-codec -*-\n"])
def test_undecodable_file_is_skipped_and_counted(name, source, tmp_path, capsys):
    (tmp_path / "good.py").write_text("x = 1\n")
    (tmp_path / "bad.py").write_bytes(source)
    assert vorn_demo.main([name, str(tmp_path)]) == 0
    out, err = capsys.readouterr()
    assert out.startswith("files 1, skipped 1,")
    assert err.startswith("skipped %s: cannot be decoded: " % (tmp_path / "bad.py")) and err.count("\n") == 1


@pytest.mark.parametrize("name", PROJECT_COMMANDS + ["debug", "poll"])
def test_missing_project_is_an_error(name, tmp_path, capsys):
    missing = str(tmp_path / "missing.py")
    try:
        status = vorn_demo.main([name, missing])
    except SystemExit as exc:  # a usage error (a missing program is told in one line)
        status = exc.code
    assert status == 2
    assert missing in capsys.readouterr().err


MAIN_JOB = os.path.abspath(vorn_demo.__file__)


def run_main_job(*args):
    """(status, stdout, stderr) of the main job, run as scripts/main runs
    it: in a process of its own, which a debugged program's interpreter
    takes over."""
    done = subprocess.run([sys.executable, "-O", MAIN_JOB] + [str(arg) for arg in args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, timeout=120,
                          env=dict(os.environ, VORN_MAIN_NAME="scripts/main"))
    return done.returncode, done.stdout, done.stderr


def test_debug_under_missing_interpreter_path(tmp_path, capsys):
    program = tmp_path / "prog.py"
    program.write_text("pass\n")
    assert vorn_demo.main(["debug", "--python", str(tmp_path / "no-python"), str(program)]) == 2
    err = capsys.readouterr().err
    assert err.startswith("scripts/main debug: no interpreter matches %r" % str(tmp_path / "no-python"))
    assert err.count("\n") == 1


@pytest.mark.parametrize("source, reason", [
    (b"x = 1\ny = '\xff'\n", "not Python source text ('utf-8' codec can't decode byte 0xff"),
    (b"\xff\xfe\n", "not Python source text (invalid or missing encoding declaration"),
    (b"\x7fELF\x02\x01\x01\x00\x00\x00", "not a text file"),
])
def test_debug_of_a_program_that_is_not_source_text(source, reason, tmp_path):
    program = tmp_path / "prog.py"
    program.write_bytes(source)
    status, out, err = run_main_job("debug", "--python", debug_python(), program)
    assert status == 2
    assert err.startswith("scripts/main debug: cannot run %s: %s" % (program, reason)), err
    assert "Traceback" not in err


def test_debug_of_a_program_with_a_coding_declaration(tmp_path):
    python = choose_interpreter("3.9")
    if python is None:
        pytest.skip("no Python 3.9 interpreter in pyenv to run the tracer under")
    program = tmp_path / "prog.py"
    program.write_bytes(b"# -*- coding: latin-1 -*-\nimport sys\nsys.exit(len('\xe9') + 40)\n")
    # Decoded as declared: the exit status shows that the program ran to its end.
    status, out, err = run_main_job("debug", "--python", python, program)
    assert status == 41, err


# Python 2 reads a file as ASCII unless it declares an encoding: a byte
# beyond ASCII without one (in a comment too) is refused, as the interpreter
# alone refuses the file; a declaration or a UTF-8 byte-order mark lets it run.
PYTHON2_SOURCES = [
    (b"s = 'caf\xc3\xa9'\nimport sys\nsys.exit(len(s) + 40)\n", 2),
    (b"import sys\n# caf\xc3\xa9\nsys.exit(40)\n", 2),
    (b"# -*- coding: utf-8 -*-\ns = 'caf\xc3\xa9'\nimport sys\nsys.exit(len(s) + 40)\n", 45),
    (b"\xef\xbb\xbfs = 'caf\xc3\xa9'\nimport sys\nsys.exit(len(s) + 40)\n", 45),
]


@pytest.mark.parametrize("source, status", PYTHON2_SOURCES)
def test_debug_under_python_2_takes_the_source_it_takes_alone(source, status, tmp_path):
    python = choose_interpreter("2.7")
    if python is None:
        pytest.skip("no Python 2.7 interpreter in pyenv to run the tracer under")
    program = tmp_path / "prog.py"
    program.write_bytes(source)
    alone = subprocess.run([python, str(program)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, timeout=120)
    debugged, out, err = run_main_job("debug", "--python", python, program)
    assert debugged == status and alone.returncode == (1 if status == 2 else status), err
    if status == 2:
        assert "SyntaxError: Non-ASCII character '\\xc3'" in alone.stderr
        assert err.startswith("scripts/main debug: cannot run %s: not Python source text (Non-ASCII character "
                              "'\\xc3' on line" % program), err


@pytest.mark.parametrize("options", [["--break"], ["--break", "prog.py:1", "--cond"], ["--python"]])
def test_debug_option_without_its_value_is_a_usage_error(options, tmp_path, capfd):
    args = ["debug"] + (["--python", sys.executable] if options != ["--python"] else []) + options
    with pytest.raises(SystemExit) as exit_info:
        vorn_demo.main(args)
    assert exit_info.value.code == 2
    out, err = capfd.readouterr()
    assert err.endswith("%s needs a value\n" % options[-1]), err


def test_debugger_option_value_missing_inside_the_server_is_a_usage_error(tmp_path):
    program = tmp_path / "prog.py"
    program.write_text("pass\n")
    status, out, err = run_main_job("debug", "--python", debug_python(), "--cond", "x", program)
    assert status == 2 and err.endswith("--cond must follow --break\n"), err


@pytest.mark.parametrize("wanted, chosen", [(None, "3.10.13"), ("3.10", "3.10.13"), ("3.9", "3.9.18"),
                                            ("3", "3.11.7"), ("2.7", "2.7.18")])
def test_debug_interpreter_is_the_newest_that_matches(wanted, chosen, monkeypatch):
    from vorn_commands import debug
    # pyenv's folders in the order a listing sorts them: 3.10.13 before 3.10.9.
    found = ["/pyenv/versions/%s/bin/python" % v for v in ("2.7.18", "3.10.13", "3.10.9", "3.11.7", "3.9.18")]
    monkeypatch.setattr(debug, "pyenv_versions", lambda: found)
    # Without --python: the newest that the tracer runs under here, not 3.11.
    assert choose_interpreter(wanted) == "/pyenv/versions/%s/bin/python" % chosen


def debug_python():
    python = choose_interpreter("3.9") or choose_interpreter("2.7")
    if python is None:
        pytest.skip("no interpreter in pyenv to run the tracer under")
    return python


def test_debug_hands_what_follows_the_program_to_it(tmp_path):
    # Any file name: what is named runs, not the demonstration.
    program = tmp_path / "tool"
    program.write_text("import sys\nprint('args %r' % sys.argv[1:])\nsys.exit(len(sys.argv))\n")
    # The launcher's --verbose is its own before the program, the program's after it.
    status, out, err = run_main_job("--verbose", "debug", "--verbose", "--python", debug_python(), program, "one",
                                    "--json", "--verbose")
    assert status == 4 and "args ['one', '--json', '--verbose']" in out
    assert "demo result" not in out


def test_debug_text_output_shows_imports(tmp_path):
    (tmp_path / "helper.py").write_text("VALUE = 1\n")
    program = tmp_path / "prog.py"
    program.write_text("import helper\nprint(helper.VALUE)\n")
    status, out, err = run_main_job("debug", "--python", debug_python(), "--imports", program)
    assert status == 0, err
    # The debugger's lines on standard error, the program's output alone on
    # standard output.
    assert "import  helper.py  module=helper\n" in err, out + err
    assert out == "1\n" and "Traceback" not in err


@pytest.mark.parametrize("args, message", [
    (["--python", "3.11"], "the tracer does not run under "),
    (["--python", "1.5"], "no interpreter matches '1.5'"),
    # An executable that prints no version.
    (["--python", "/bin/true"], "the tracer does not run under /bin/true"),
    (["--no-such-option"], "unknown option '--no-such-option'"),
    (["--do", "jump"], "unknown action 'jump'"),
    (["--break", "{program}:1", "--ignore", "many"], "--ignore takes a whole number, got 'many'"),
    ([], "cannot run {program}: invalid syntax (line 2)"),
])
def test_debug_refusals_are_one_line_with_status_2(args, message, tmp_path):
    if "3.11" in args and choose_interpreter("3.11") is None:
        pytest.skip("no Python 3.11 in pyenv")
    program = tmp_path / "prog.py"
    program.write_text("x = 1\ndef (:\n")
    status, out, err = run_main_job("debug", *(([] if "--python" in args else ["--python", debug_python()])
                                   + [arg.format(program=program) for arg in args] + [program]))
    assert status == 2
    assert message.format(program=program) in err and "Traceback" not in err
    assert len([line for line in err.splitlines() if not line.startswith("usage:")]) == 1, err


def test_scope_names_reads_back_a_small_project(tmp_path, capsys):
    (tmp_path / "m.py").write_text(
        "class A:\n"
        "    def f(self): pass\n"
        "    def f(self, x): return g(x, (1, 2), 'a,b', lambda p, q: p)\n"
        "def g(*a): return 1.5\n")
    assert vorn_demo.main(["scope-names", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith("files 1, skipped 0, scopes named 4 (classes 1, defs 3)")
    assert out.pop(1) == "scope names agree with ast's in 1 of 1 files"
    assert out[1] == "every scope name reads back: parent, leaf, suffixes, indexes, removal, instance names"
    assert out[2] == "deepest scope: A|0|.f|0| (2 parts)"
    assert out[3].startswith("most definitions of one name in one scope: 2 (f|1| in ")
    assert out[4] == "def records 3: 3 read back with every parameter as the parser has it; none differs"
    assert out[5] == "call argument lists 1: 0 (0.00%) split into the parser's argument count"
    assert out[6].startswith("  1 differ (lambdas)") and out[6].endswith("-> 5 pieces, 4 arguments")
    assert out[7] == "string literals 1 read back by value (1 without the parser), numbers 3; 0 differ"


def test_scope_names_builds_def_records_as_the_scanners_write_them(tmp_path, capsys):
    (tmp_path / "m.py").write_text(
        "import abc\n"
        "class C:\n"
        "    @abc.abstractmethod\n"
        "    @property\n"
        "    def f(self, x: 'int' = 3,  # the count\n"
        "          *args, y, **kw) -> dict[str, int]:\n"
        "        pass\n"
        "def g(a, b, /, c=(1, ')'), *, d): return a\n")
    assert vorn_demo.main(["scope-names", str(tmp_path)]) == 0
    out = capsys.readouterr().out.splitlines()
    assert "def records 2: 2 read back with every parameter as the parser has it; none differs" in out


def test_scope_names_reports_a_def_record_that_does_not_read_back(tmp_path, capsys):
    # A decorator holding "@" outside brackets splits in two when read back.
    (tmp_path / "m.py").write_text("@a @ b\ndef f(): pass\n")
    assert vorn_demo.main(["scope-names", str(tmp_path)]) == 1
    out = capsys.readouterr().out.splitlines()
    at = out.index("def records 1: 0 read back with every parameter as the parser has it; record differ 1")
    assert out[at + 1].endswith("m.py:2 record: :df|0|() @a @ b")


def test_scope_names_skips_a_file_that_does_not_parse(tmp_path, capsys):
    (tmp_path / "good.py").write_text("def f(): pass\n")
    (tmp_path / "bad.py").write_text("def (:\n")
    (tmp_path / "worse.py").write_text("class K:\n    def g(self):\n        print 'x'\n")
    assert vorn_demo.main(["scope-names", str(tmp_path)]) == 0
    out, err = capsys.readouterr()
    lines = out.splitlines()
    # The scopes are named in every file; ast's cross-check and what comes
    # from its trees are left out where it cannot parse, told once.
    assert lines[0].startswith("files 3, skipped 0, scopes named 3 (classes 1, defs 2) ")
    assert lines[1] == "scope names agree with ast's in 1 of 1 files (2 files named without the cross-check)"
    assert lines[2].startswith("ast of Python %d.%d cannot parse 2 files: their def records, argument lists and "
                               "literals, which come from its trees, are left out (e.g. bad.py:1: " % sys.version_info[:2])
    assert err == ""


def test_records_of_a_small_project_read_back(tmp_path, capsys):
    (tmp_path / "m.py").write_text(
        "import os.path as p\n"
        "from . import sibling\n"
        "class A(object):\n"
        "    def f(self, x):\n"
        "        self.y = x.real\n"
        "def g(*a): return 1.5\n")
    (tmp_path / "bad.py").write_text("def (:\n")
    assert vorn_demo.main(["records", str(tmp_path)]) == 0
    out, err = capsys.readouterr()
    lines = out.splitlines()
    # Scopes: the module, A, A.f and g. Names: p, sibling, A, g; f; self, x; a; A's instance attribute y.
    assert lines[0] == "files 1, skipped 0, scopes 4, names 9"
    assert lines[1].startswith("ast of Python %d.%d cannot parse 1 files: " % sys.version_info[:2])
    assert lines[-1] == "read back equal: 4 of 4"
    assert err == ""


def test_the_launchers_option_is_no_usage_error(tmp_path, capsys):
    (tmp_path / "m.py").write_text("x = 1\n")
    assert vorn_demo.main(["--verbose", "text-measures", "--verbose", str(tmp_path), "--verbose"]) == 0
    assert capsys.readouterr().out.startswith("files 1, skipped 0,")


@pytest.mark.parametrize("name", PROJECT_COMMANDS + ["record-cache"])
def test_a_file_name_that_is_not_utf8_is_read_as_any_other(name, tmp_path, capsys):
    (tmp_path / "good.py").write_text("x = 1\n")
    with open(os.path.join(os.fsencode(str(tmp_path)), b"bad\xff.py"), "wb") as f:
        f.write(b"class C:\n    def m(self):\n        return 1\n")
    assert vorn_demo.main([name, str(tmp_path)]) == 0
    out, err = capsys.readouterr()
    assert err == ""
    if name == "record-cache":
        assert out.startswith("stored 4 records of 2 files") and "0 left waiting" in out and "4 of 4 equal" in out
    else:
        assert out.startswith("files 2, skipped 0,")
