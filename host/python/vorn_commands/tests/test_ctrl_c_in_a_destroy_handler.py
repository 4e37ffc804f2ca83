"""A Ctrl-C that lands in a "destroy" handler: the object's other handlers
still run, and the command ends as after any Ctrl-C, with status 130.

The command runs as a user runs it, through the launcher, from an
installation home laid out beside the build whose main job also connects,
before it starts, two class-level "destroy" handlers: the first gets the
Ctrl-C, the second notes that it ran."""
import os
import shutil
import subprocess

from conftest import build_dir

HOST = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

HANDLERS = """

# Added by the test: the run's first "destroy" emission gets a Ctrl-C in
# the first of these handlers.
import vornbase.destroyable as _destroyable

_interrupted = []


def _ctrl_c(obj):
    if not _interrupted:
        _interrupted.append(obj)
        raise KeyboardInterrupt()


def _note_the_next_handler_ran(obj):
    if _interrupted and obj is _interrupted[0]:
        with open(%(marks)r, "a") as marks:
            marks.write("ran after the Ctrl-C: %%s\\n" %% type(obj).__name__)


_destroyable.CDestroyable.class_connect("destroy", _ctrl_c)
_destroyable.CDestroyable.class_connect("destroy", _note_the_next_handler_ran)
"""


def installation_with_handlers(home, marks):
    """A home the launcher accepts: the build's runtime, modules and
    bootstrap, and the script layer with the handlers added to the main
    job. Returns the launcher installed in it."""
    build = build_dir()
    (home / "bootstrap").mkdir(parents=True)
    shutil.copy(os.path.join(build, "LICENSE.txt"), home / "LICENSE.txt")
    shutil.copy(os.path.join(build, "bootstrap", "vorn.py"), home / "bootstrap" / "vorn.py")
    for name in ("bin", "python"):
        os.symlink(os.path.join(build, name), home / name)
    scripts = home / "host-python"
    scripts.mkdir()
    for name in os.listdir(HOST):
        if name != "vorn_demo.py":
            os.symlink(os.path.join(HOST, name), scripts / name)
    with open(os.path.join(HOST, "vorn_demo.py")) as main:
        (scripts / "vorn_demo.py").write_text(main.read() + HANDLERS % {"marks": str(marks)})
    (home / "build-files").mkdir()
    launcher = home / "build-files" / "launcher"
    shutil.copy2(os.path.join(build, "build-files", "launcher"), launcher)
    return launcher


def test_the_other_destroy_handlers_run_and_the_command_ends_with_130(tmp_path):
    marks = tmp_path / "marks.txt"
    launcher = installation_with_handlers(tmp_path / "home", marks)
    project = tmp_path / "project"
    project.mkdir()
    (project / "a.py").write_text("x = 1\n")
    run = subprocess.run([str(launcher), "file-cache", str(project)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True, timeout=120)
    assert run.returncode == 130, (run.stdout, run.stderr)
    assert run.stderr.endswith(": interrupted\n") and len(run.stderr.splitlines()) == 1, run.stderr
    # The command's own destroy was the one interrupted: nothing after it ran.
    assert "watcher handlers before destroy" in run.stdout and "after destroy" not in run.stdout, run.stdout
    assert marks.read_text() == "ran after the Ctrl-C: FileCache\n"
