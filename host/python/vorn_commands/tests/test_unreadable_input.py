"""Input a command cannot read is told, never taken as empty: a folder or a
file the user names, in one line with status 2; a subfolder of the project,
in a line that names it while the rest goes on. Run as a user whom the
permissions bind (an unprivileged one in the child when the tests run as
root)."""
import os
import pwd
import shutil
import subprocess
import tempfile

import pytest

from conftest import LAUNCHER, said

kDenied = "cannot be read: Permission denied"

# (arguments, status, the line on standard error); "{...}" are the layout's paths.
CASES = [
    (["text-measures", "{closed}"], 2, "scripts/main text-measures: {closed}: %s" % kDenied),
    (["lookup", "{secret}"], 2, "scripts/main lookup: {secret}: %s" % kDenied),
    (["values", "{secret}"], 2, "scripts/main values: {secret}: %s" % kDenied),
    (["complete", "{secret}", "", "x"], 2, "scripts/main complete: {secret}: %s" % kDenied),
    (["class-details", "{secret}"], 2, "scripts/main class-details: {secret}: %s" % kDenied),
    # The subfolder is passed over, the project's other files read.
    (["text-measures", "{project}"], 0, "skipped {project}/hidden: %s" % kDenied),
    (["index", "--db", "{db}", "--no-follow-imports", "{project}"], 0, "skipped {project}/hidden: %s" % kDenied),
]


@pytest.fixture
def unprivileged():
    """The user the commands run as, one the permissions bind: None for this
    process's own, else the entry of an unprivileged one."""
    if os.geteuid() != 0:
        return None
    try:
        return pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("running as root with no unprivileged user to run the command as")


def _run_as(user):
    """The child's preexec_fn that makes it user (None: no change)."""
    if user is None:
        return None

    def drop():
        os.setgroups([])
        os.setgid(user.pw_gid)
        os.setuid(user.pw_uid)
    return drop


@pytest.fixture
def layout(scanned_basics, unprivileged):
    """A project with a subfolder that cannot be listed, a folder and a file
    that cannot be read, and a database the user can write, in a folder the
    user can reach (the test's own temporary folder is root's alone)."""
    top = tempfile.mkdtemp(prefix="vorn-unreadable-")
    os.chmod(top, 0o777)
    paths = {name: os.path.join(top, name) for name in ("project", "closed", "secret", "db")}
    paths["secret"] += ".py"
    paths["db"] += ".db"
    hidden = os.path.join(paths["project"], "hidden")
    for folder in (paths["project"], hidden, paths["closed"]):
        os.mkdir(folder)
    for path, text in ((os.path.join(paths["project"], "a.py"), "import os\nA = 1\n"),
                       (os.path.join(hidden, "h.py"), "H = 2\n"), (os.path.join(paths["closed"], "c.py"), "C = 3\n"),
                       (paths["secret"], "SECRET = 4\n")):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o644)
    scanned_basics.copy(paths["db"])
    if unprivileged is not None:
        os.chown(paths["db"], unprivileged.pw_uid, unprivileged.pw_gid)
    os.chmod(paths["project"], 0o755)
    for unreadable in (hidden, paths["closed"], paths["secret"]):
        os.chmod(unreadable, 0)
    try:
        yield paths
    finally:
        for unreadable in (hidden, paths["closed"], paths["secret"]):
            os.chmod(unreadable, 0o700)
        shutil.rmtree(top)


@pytest.mark.parametrize("args, status, line", CASES, ids=[" ".join(case[0][:1] + case[0][-1:]) for case in CASES])
def test_what_cannot_be_read_is_told(layout, unprivileged, args, status, line):
    env = dict(os.environ, HOME=os.path.dirname(layout["project"]))
    done = subprocess.run([LAUNCHER] + [arg.format(**layout) for arg in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, preexec_fn=_run_as(unprivileged), env=env, timeout=600)
    # Progress lines aside, which a busy machine shows.
    assert (done.returncode, said(done.stderr, args[0])) == (status, [line.format(**layout)]), (
        done.stdout, done.stderr)
    if status == 0:
        # The rest of the project was read: its one readable file.
        assert done.stdout.startswith("files 1,") or "end: 1 files queued," in done.stdout, done.stdout
