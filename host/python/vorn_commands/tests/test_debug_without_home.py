"""debug finds pyenv's interpreters the same way whatever the environment
holds: without HOME (env -i PATH=...), without PATH (pyenv not found), or
with neither."""
import os
import pwd
import subprocess

import pytest

from conftest import LAUNCHER


def debug_in(env, cwd):
    done = subprocess.run([LAUNCHER, "debug", "prog.py"], env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    return done.returncode, done.stdout, done.stderr


def test_interpreter_found_without_home_or_path(tmp_path):
    if not os.path.isfile(LAUNCHER):
        pytest.skip("the launcher is not built (VORN_BUILD_DIR)")
    (tmp_path / "prog.py").write_text("x = 1\nprint('ran', x)\n")
    home = pwd.getpwuid(os.getuid()).pw_dir
    with_home = debug_in({"PATH": os.environ["PATH"], "HOME": home}, str(tmp_path))
    if with_home[0] != 0:
        pytest.skip("debug finds no interpreter here: %s" % with_home[2].strip())
    assert with_home[1] == "ran 1\n" and "debugging prog.py under " in with_home[2], with_home
    for env in ({"PATH": os.environ["PATH"]}, {"PATH": os.environ["PATH"], "HOME": ""}, {}):
        assert debug_in(env, str(tmp_path)) == with_home, env
