"""The location-cache command on the standard library's json package."""
import os
import re
import subprocess
import sysconfig

import vorn_demo
from conftest import LAUNCHER
from zorezive import analysismgr


def test_location_cache_reports_standard_modules_and_display_names(capsys):
    project = os.path.join(sysconfig.get_paths()["stdlib"], "json")
    assert vorn_demo.main(["location-cache", project]) == 0
    out = capsys.readouterr().out.splitlines()
    assert out[2] == "builtins: file:%s/builtins.pyi" % analysismgr.kStubDir
    typing_source = os.path.join(sysconfig.get_paths()["stdlib"], "typing.py")
    assert out[3] == "typing: file:%s (stub file:%s/typing.pyi)" % (typing_source, analysismgr.kStubDir)
    files = [line for line in out if line.startswith("files ")][0]
    count = len([n for n in os.listdir(project) if n.endswith(".py")])
    assert files.startswith("files %d: " % count) and "standard library %d" % count in files
    assert [line for line in out if line.startswith("packages 1, the largest: json (")]
    shown = out[out.index("display names:") + 1:]
    assert shown[0] == "  :tstr|0|: -> str (t) in builtins.pyi"
    # A module's source is its primary location, its stub a secondary one.
    # The engine reads the quoted name as what it is, a string.
    assert shown[1] == "  :i -> TypeVar[str, bytes, str] (i) in typing.py"
    assert "-> JSONDecoder (c) in decoder.py" in shown[2]
    assert shown[3].endswith("-> JSONDecoder.decode (m) in decoder.py")
    # The engine reads typing's List as the builtin list it aliases.
    assert shown[4] == "  :cDict|0|[str,List[int]] -> Dict[str, list[int]] (c) in typing.py"
    assert shown[5] == "  :yType[Mapping[str, AnyStr]] -> Mapping[str, AnyStr] (c) in typing.py"


def test_under_the_launcher_the_projects_files_get_their_import_names(tmp_path):
    # The launcher's interpreter has its home inside the build: its standard
    # library (the default PROJECT) is a link to the folder the interpreter
    # reports; a package anywhere is imported from the folder above it.
    for name in ("pkg/__init__.py", "pkg/a.py", "pkg/sub/__init__.py", "pkg/sub/b.py"):
        (tmp_path / name).parent.mkdir(exist_ok=True)
        (tmp_path / name).write_text("x = 1\n")
    small = subprocess.run([LAUNCHER, "location-cache", str(tmp_path / "pkg")], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, universal_newlines=True, timeout=300)
    assert small.returncode == 0, small.stderr
    out = small.stdout.splitlines()
    assert "files 4: elsewhere 4, primary is the source 4" in out, out
    assert "  import names, e.g. pkg (__init__.py), pkg.a (a.py), pkg.sub (sub/__init__.py)" in out, out
    assert "packages 2, the largest: pkg (2), pkg.sub (1)" in out, out
    stdlib = subprocess.run([LAUNCHER, "location-cache"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            universal_newlines=True, timeout=300)
    assert stdlib.returncode == 0, stdlib.stderr
    files = [line for line in stdlib.stdout.splitlines() if line.startswith("files ")][0]
    count, kinds = re.fullmatch(r"files (\d+): (.*)", files).groups()
    kinds = dict(kind.rsplit(" ", 1) for kind in kinds.split(", "))
    assert int(kinds["standard library"]) > 0.9 * int(count), files
    packages = [line for line in stdlib.stdout.splitlines() if line.startswith("packages ")][0]
    assert int(re.match(r"packages (\d+), the largest: \w", packages).group(1)) >= 10, packages
