"""The implicit package record: a package's modules and packages as names
imported from the package itself."""
import pytest

from zorezive import nestrecord as nr


def test_each_name_is_imported_from_the_package(locs):
    record = nr.CreateImplicitPackageInfo(locs.a, ["sub", b"mod", "sub", "pkg"])
    assert record.type_equivs == {"sub": b":n-1;:f. sub", "mod": b":n-1;:f. mod", "pkg": b":n-1;:f. pkg"}
    assert list(record.type_equivs) == ["sub", "mod", "pkg"]
    assert record.key == nr.CNestRecordKey(locs.a, "", None, locs.a, "<dir>")
    assert (record.scope_ibytes, record.disk_mtime, record.incomplete, record.does_not_exist) == (
        b"", -1.0, False, False)
    assert record.scope_kind == ord("M")


def test_no_names_and_bad_arguments(locs):
    assert nr.CreateImplicitPackageInfo(init_loc=locs.a, name_list=iter([])).type_equivs == {}
    with pytest.raises(TypeError):
        nr.CreateImplicitPackageInfo(locs.a)
    # A name that is not text: textkit's AsStr refuses it (ValueError, or
    # AssertionError while assertions run).
    with pytest.raises((ValueError, AssertionError)):
        nr.CreateImplicitPackageInfo(locs.a, [3])
