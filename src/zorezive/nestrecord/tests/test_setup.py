"""The module set-up: constants, the shared empty set, the verification
flag, the record cache's classes and the small module functions."""
import logging
import os
import subprocess
import sys

import pytest

from vornbase.destroyable import CDestroyable
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr


def test_constants():
    assert [getattr(nr, "kSerializedRecord%sIndex" % n) for n in (
        "ScanName", "ScannedLocation", "ScopeScanned", "SerializedData", "ScopesSeen", "Incomplete")] == list(range(6))
    assert (nr.kFileDoesNotExistMtime, nr.kFileModifiedInMemoryMtime, nr.kClassInstSuffix) == (0.0, -1.0, ":")
    assert probe.empty_frozenset() == frozenset() and type(probe.empty_frozenset()) is frozenset


@pytest.mark.parametrize("mtime, valid", [(0.0, True), (1.5, True), (1e9, True), (-1.0, False), (1.0, False),
                                          (0.5, False), (-0.5, False)])
def test_valid_on_disk_mtime(mtime, valid):
    assert probe.valid_on_disk_mtime(mtime) is valid


@pytest.mark.parametrize("folder, verify", [("bin", False), ("src", True)])
def test_verify_flag_follows_where_the_main_loop_module_lies(tmp_path, folder, verify):
    # A main-loop module of its own under tmp/<folder>/guiutils, ahead on the path.
    package = tmp_path / folder / "guiutils"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    (package / "vgtk.py").write_text("from vornbase.destroyable import NoArgCallback\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path / folder)] + sys.path))
    code = "from vorntest import nestrecordprobe as p; print(p.verify_scopes_written())"
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True).stdout
    assert out.strip() == str(verify)
    assert probe.verify_scopes_written() is True  # the tests run from the source tree


def test_record_cache_classes_exist_with_their_class_attributes():
    assert issubclass(nr.CInfoCache, CDestroyable) and issubclass(nr._CCrossFileData, CDestroyable)
    assert (nr.CInfoCache.kMaxInfoCount, nr.CInfoCache.kMaxForAllScopeRead) == (20000, 50)
    assert nr.CInfoCache.kSignals == ["scopes-modified", "needs-scan-added"]
    assert nr.CInfoCache._CB_OnIdle.__wrapped__.__name__ == "_CB_OnIdle"




def test_the_wrapped_idle_callback_logs_what_it_raises(caplog):
    class Cache(nr.CInfoCache):
        def __init__(self):
            CDestroyable.__init__(self, nr.CInfoCache.kSignals)

    with caplog.at_level(logging.ERROR, logger="vorn.callutils"):
        assert Cache()._CB_OnIdle() is None
    assert "CInfoCache.__init__ was not called" in caplog.text


def test_add_to_changed_dict(locs):
    changed = {}
    nr._AddToChangedDict(changed, locs.a, "f")
    nr._AddToChangedDict(changed, locs.a, "*")
    nr._AddToChangedDict(changed, locs.b, "")
    assert changed == {locs.a: {"f", "*"}, locs.b: {""}}
    with pytest.raises(AssertionError):
        nr._AddToChangedDict(changed, locs.a, b"g")
    with pytest.raises(TypeError):
        nr._AddToChangedDict({locs.a: ["f"]}, locs.a, "g")
    changed = {locs.a: None}
    nr._AddToChangedDict(changed, locs.a, "f")  # a None value counts as no set
    assert changed == {locs.a: {"f"}}
    with pytest.raises(TypeError, match="unhashable"):
        nr._AddToChangedDict({}, [], "f")


def test_critical_log(capsys):
    nr.CriticalLog("lost %d records of %s", 3, "a.py")
    nr.CriticalLog("100% plain")
    nr.CriticalLog("scope %r", "f")
    nr.CriticalLog(msg="by name")
    assert capsys.readouterr().out == "lost 3 records of a.py\n100% plain\nscope 'f'\nby name\n"
