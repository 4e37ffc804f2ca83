"""What scripts see of the module's callables and fields: private methods
under their mangled names with messages that name them as the class writes
them, parameters with defaults taken by name, flags that read as bools, and
fields read before __init__ ran."""
import inspect

import pytest

from zorezive import nestrecord as nr


@pytest.mark.parametrize("cls, attr, written, params", [
    (nr.CInfoCache, "_CInfoCache__DiscardNestRecord", "__DiscardNestRecord",
     ["per_file", "scope_names", "invalidate_dependents", "may_drop_entry"]),
    (nr.CInfoCache, "_CInfoCache__GetDiskMTime", "__GetDiskMTime", ["loc"]),
    (nr.CInfoCache, "_CInfoCache__CB_ExternalChanges", "__CB_ExternalChanges", ["s_mgr", "locs_changed"]),
    (nr.CScopeDependantCache, "_CScopeDependantCache__CB_NestRecordModified", "__CB_NestRecordModified",
     ["info_cache", "changed"]),
])
def test_private_methods_answer_under_their_mangled_names(cls, attr, written, params):
    method = vars(cls)[attr]
    assert list(inspect.signature(method).parameters)[1:] == params
    self = cls.__new__(cls) if cls is nr.CInfoCache else nr.CScopeDependantCache("c", 0, False)
    with pytest.raises(TypeError, match=r"^%s\(\) takes exactly %d positional argument" % (written, len(params))):
        getattr(self, attr)()
    with pytest.raises(TypeError, match=r"^%s\(\) got an unexpected keyword argument 'nope'" % written):
        getattr(self, attr)(nope=1)


def test_defaults_shown_in_signatures_are_the_names_taken(locs):
    key = nr.CNestRecordKey(locs.a, "f", None, None, None)
    record = nr.CNestRecord(key, b"", 1.0, False, does_not_exist=True)
    assert str(inspect.signature(nr.CNestRecord.Copy)) == (
        "(self, /, inst_only=False, keep_key=True, from_import_star=False, import_all_set=None)")
    copy = record.Copy(keep_key=False, from_import_star=True, import_all_set={"a"})
    assert (copy.key.scan_name, copy.from_import_star, copy.import_all_set) == (None, True, {"a"})
    record._SetInfoBytes("x", b"1", inst=False)
    assert record.GetInfoBytes("x", default=b"", inst=False) == b"1"


def test_flags_read_and_write_as_bools(locs):
    record = nr.CNestRecord(nr.CNestRecordKey(locs.a, "f", None, None, None), b"", 1.0, True)
    assert (record.incomplete, record.does_not_exist, record.from_import_star) == (True, False, False)
    cache = nr.CScopeDependantCache("c", 0, False)
    assert cache.fModified is False and cache._fEnableValidityChecks is False
    cache._fEnableValidityChecks = True
    assert cache._fEnableValidityChecks is True
    with pytest.raises(TypeError):
        cache._fEnableValidityChecks = 1


@pytest.mark.parametrize("cls, fields", [
    (nr.CInfoCache, ["_fCrossFileData", "_fUsedScopesDict", "_fMergedInfoCache", "fInfoSerializer"]),
    (nr._CCrossFileData, ["_fInfoCache", "_fAllInfoKeys", "_fDependentScans"]),
])
def test_fields_before_init_read_as_none(cls, fields):
    obj = cls.__new__(cls)
    assert [getattr(obj, f) for f in fields] == [None] * len(fields)
    if cls is nr.CInfoCache:
        assert obj._DbgGetPerFileDict() is None and obj._DbgGetCrossFileData() is None


def test_critical_log_names_a_keyword_it_does_not_take(capsys):
    with pytest.raises(TypeError, match="unexpected keyword argument 'level'"):
        nr.CriticalLog("x", level=1)
    with pytest.raises(TypeError, match="takes msg and positional arguments only"):
        nr.CriticalLog("x %s", msg="y")
    with pytest.raises(TypeError, match=r"takes at least 1 positional argument \(0 given\)"):
        nr.CriticalLog()
    assert capsys.readouterr().out == ""
