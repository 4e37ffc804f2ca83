"""The location-cache command on the standard library's json package."""
import os
import sysconfig

import vorn_demo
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
