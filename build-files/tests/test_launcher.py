"""The launcher run for real from installation homes laid out in tmp_path."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

LAUNCHER = os.path.join(os.environ["VORN_BUILD_DIR"], "build-files", "launcher")
RUNTIME_DIR = "bin/__os__/linux/runtime-python%d.%d" % sys.version_info[:2]
FAILURE = ("Vorn Pro could not start because VORNHOME could not be found.  "
           "Please report this error to ")

# Stands in for the script layer: reports what the interpreter was given.
PROBE = """\
import json, sys
f = sys.flags
print(json.dumps({"argv": sys.argv, "prefix": sys.prefix, "path": sys.path,
                  "flags": [f.optimize, f.no_site, f.ignore_environment, f.no_user_site]}))
sys.exit(7)
"""


def make_home(folder):
    os.makedirs(os.path.join(folder, "bootstrap"), exist_ok=True)
    with open(os.path.join(folder, "LICENSE.txt"), "w") as f:
        f.write("license\n")
    with open(os.path.join(folder, "bootstrap", "vorn.py"), "w") as f:
        f.write(PROBE)
    return str(folder)


def install_launcher(folder):
    os.makedirs(folder, exist_ok=True)
    target = os.path.join(folder, "launcher")
    shutil.copy2(LAUNCHER, target)
    return target


def run(args, executable=None, env=None):
    return subprocess.run(args, executable=executable, env=env, capture_output=True)


def report(proc):
    """The probe's report (last line of standard output) and the lines before it."""
    lines = proc.stdout.decode("utf-8", "surrogateescape").splitlines()
    assert proc.returncode == 7, proc.stderr.decode()
    return json.loads(lines[-1]), lines[:-1]


def test_bootstrap_gets_fixed_options_home_and_user_arguments(tmp_path):
    home = make_home(tmp_path / "home")
    launcher = install_launcher(tmp_path / "home" / "build-files")
    env = dict(os.environ, PYTHONPATH="/no/such/pythonpath", PYTHONOPTIMIZE="")
    proc = run([launcher, "a", "b c"], env=env)
    probe, log = report(proc)
    assert probe["argv"] == [os.path.join(home, "bootstrap/vorn.py"), "--use-vornhome", home, "a", "b c"]
    assert probe["flags"] == [1, 1, 1, 1]
    assert "/no/such/pythonpath" not in probe["path"]
    assert log == [] and proc.stderr == b""


def _files(*folders):
    return {folder: ("LICENSE.txt", "bootstrap/vorn.py") for folder in folders}


# (layout of marker files per folder, launcher folder, expected home or None)
HOME_SEARCH = {
    "build tree": (_files("."), "build-files", "."),
    "bundle": (_files("App/Contents/Resources"), "App/Contents/MacOS", "App/Contents/Resources"),
    "plain folder": (_files("bin"), "bin", "bin"),
    "valid folder named MacOS wins": (_files("MacOS", "Resources"), "MacOS", "MacOS"),
    "valid build-files wins": (_files(".", "build-files"), "build-files", "build-files"),
    "names are case-sensitive": (_files(".", "Resources"), "Build-files", None),
    "bundle name is exact": (_files("Resources"), "macos", None),
    "invalid parent of build-files": (_files("other"), "build-files", None),
    "license only": ({".": ("LICENSE.txt",)}, "build-files", None),
    "bootstrap only": ({".": ("bootstrap/vorn.py",)}, "build-files", None),
}


@pytest.mark.parametrize("layout,exe_dir,expected", HOME_SEARCH.values(), ids=HOME_SEARCH.keys())
def test_home_search(tmp_path, layout, exe_dir, expected):
    for folder, names in layout.items():
        make_home(tmp_path / folder)
        for name in {"LICENSE.txt", "bootstrap/vorn.py"} - set(names):
            os.remove(tmp_path / folder / name)
    proc = run([install_launcher(tmp_path / exe_dir), "x"])
    if expected is None:
        assert proc.returncode == 255
        assert proc.stderr.decode().startswith(FAILURE)
        assert proc.stdout == b""
    else:
        probe, _ = report(proc)
        assert probe["argv"][2] == os.path.normpath(str(tmp_path / expected))


@pytest.mark.parametrize("marker", ["LICENSE.txt", "bootstrap/vorn.py"])
def test_marker_must_be_regular_file(tmp_path, marker):
    make_home(tmp_path)
    os.remove(tmp_path / marker)
    os.makedirs(tmp_path / marker)
    proc = run([install_launcher(tmp_path / "build-files")])
    assert proc.returncode == 255
    assert proc.stderr.decode().startswith(FAILURE)


@pytest.mark.parametrize("target,found", [("real-license", True), ("no-such-file", False)])
def test_marker_through_symbolic_link(tmp_path, target, found):
    make_home(tmp_path)
    os.replace(tmp_path / "LICENSE.txt", tmp_path / "real-license")
    os.symlink(tmp_path / target, tmp_path / "LICENSE.txt")
    proc = run([install_launcher(tmp_path / "build-files")])
    assert (proc.returncode == 7) == found
    assert (proc.returncode == 255) == (not found)


def test_started_through_symbolic_link_searches_from_real_location(tmp_path):
    home = make_home(tmp_path / "home")
    launcher = install_launcher(tmp_path / "home" / "build-files")
    # The link sits in a folder that would be a valid home itself.
    make_home(tmp_path / "elsewhere")
    os.symlink(launcher, tmp_path / "elsewhere" / "vorn")
    probe, _ = report(run([str(tmp_path / "elsewhere" / "vorn")]))
    assert probe["argv"][2] == home


@pytest.mark.parametrize("length", [99, 100, 101, 400, 3000])
def test_long_executable_path(tmp_path, length):
    base = str(tmp_path)
    pad = length - len(base) - len("/build-files/launcher") - 1
    assert pad > 0
    folder = base + "/" + "/".join("d" * 200 for _ in range(pad // 201)) + "/" + "e" * (pad % 201 or 1)
    home = make_home(os.path.normpath(folder))
    launcher = install_launcher(os.path.join(home, "build-files"))
    probe, _ = report(run([launcher]))
    assert probe["argv"][2] == home


def test_verbose_logs_each_step_and_is_passed_on(tmp_path):
    home = make_home(tmp_path / "App" / "Contents" / "Resources")
    macos = tmp_path / "App" / "Contents" / "MacOS"
    probe, log = report(run([install_launcher(macos), "a", "--verbose", "b"]))
    assert probe["argv"][3:] == ["a", "--verbose", "b"]
    assert log == [
        "dirname_of_executable = %s" % macos,
        "pathname = %s" % macos, "after = /MacOS",
        "pathname = %s" % macos, "after = /MacOS",
        "maybe_dirname = %s" % home,
        "VORNHOME IS %s" % home,
        "vorn_home = %s" % home,
        "script_name = %s/bootstrap/vorn.py" % home,
        "python home = %s/%s" % (home, RUNTIME_DIR),
    ]


def test_verbose_as_program_name(tmp_path):
    home = make_home(tmp_path)
    launcher = install_launcher(tmp_path / "build-files")
    probe, log = report(run(["--verbose", "x"], executable=launcher))
    assert probe["argv"][3:] == ["x"]
    assert "VORNHOME IS %s" % home in log


def test_verbose_failure_shows_the_report(tmp_path):
    proc = run([install_launcher(tmp_path / "build-files"), "--verbose"])
    assert proc.returncode == 255
    out = proc.stdout.decode().splitlines()
    assert out[-1].startswith("Displaying MessageBox: " + FAILURE)
    assert proc.stderr.decode() == out[-1][len("Displaying MessageBox: "):] + "\n"


def test_interpreter_home_is_the_installation_runtime(tmp_path):
    home = make_home(tmp_path)
    runtime = os.path.join(home, RUNTIME_DIR)
    os.makedirs(os.path.join(runtime, "lib"))
    stdlib = os.path.dirname(os.__file__)
    os.symlink(stdlib, os.path.join(runtime, "lib", os.path.basename(stdlib)))
    probe, _ = report(run([install_launcher(tmp_path / "build-files")]))
    assert probe["prefix"] == runtime


def test_arguments_decoded_in_the_users_locale(tmp_path):
    make_home(tmp_path)
    launcher = install_launcher(tmp_path / "build-files")
    env = dict(os.environ, LC_ALL="C.UTF-8")
    probe, _ = report(run([launcher, "naïve", b"\xff"], env=env))
    assert probe["argv"][3:] == ["naïve", os.fsdecode(b"\xff")]


def test_build_tree_home_runs_the_main_job():
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    proc = run([LAUNCHER, "--verbose", "--help"], env=env)
    out = proc.stdout.decode()
    assert proc.returncode == 0, proc.stderr.decode()
    home = os.path.dirname(os.path.dirname(LAUNCHER))
    assert "python home = %s/%s\n" % (home, RUNTIME_DIR) in out
    assert "usage:" in out


# Stands in for the script layer: writes where its standard descriptors lead.
DESCRIPTORS_PROBE = """\
import os, sys
with open(sys.argv[3], "w") as report:
    report.write(" ".join(os.readlink(path) if os.path.exists(path) else "closed"
                          for path in ("/proc/self/fd/%d" % fd for fd in (0, 1, 2))))
"""


@pytest.mark.parametrize("closed", [(2,), (1, 2), (0, 1, 2)])
def test_standard_descriptors_started_closed_lead_to_the_null_device(tmp_path, closed):
    # Left closed, the first file opened (the system log's socket) would
    # take the number and receive what the program writes to that stream.
    home = make_home(tmp_path)
    with open(os.path.join(home, "bootstrap", "vorn.py"), "w") as f:
        f.write(DESCRIPTORS_PROBE)
    launcher = install_launcher(tmp_path / "build-files")
    report = tmp_path / "report"

    def close_them():
        for fd in closed:
            os.close(fd)
    subprocess.run([launcher, str(report)], preexec_fn=close_them, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    targets = report.read_text().split()
    assert [targets[fd] for fd in closed] == ["/dev/null"] * len(closed), targets


def launcher_writing_to_a_full_pipe(args, env):
    """The launcher started with its standard output a pipe that nothing
    reads and that is full: its first line (--verbose's first step, before
    the interpreter) waits there. Returns it once it waits in that write."""
    reader, writer = os.pipe()
    os.set_blocking(writer, False)
    try:
        while True:
            os.write(writer, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(writer, True)
    proc = subprocess.Popen(args, stdout=writer, stderr=subprocess.PIPE, env=env,
                            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    os.close(writer)
    # /proc/PID/syscall: the number of the call it waits in (write: 1) and
    # its descriptor; every wait ends, the launcher's own or the guard's.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and proc.poll() is None:
        with open("/proc/%d/syscall" % proc.pid) as call:
            if call.read().startswith("1 0x1 "):
                break
        time.sleep(0.01)
    return proc, reader


def test_ctrl_c_before_the_interpreter_starts_gives_the_line(tmp_path):
    # The first steps (finding the home) are the command's as any other.
    home = make_home(tmp_path)
    launcher = install_launcher(tmp_path / "build-files")
    proc, reader = launcher_writing_to_a_full_pipe([launcher, "--verbose"], dict(os.environ, VORN_MAIN_NAME="vorn"))
    try:
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=60)
    finally:
        os.close(reader)
    assert (proc.returncode, err) == (130, b"vorn: interrupted\n")
