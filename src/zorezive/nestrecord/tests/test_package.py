"""The implicit package record: a package's modules and packages as names
imported from the package itself."""
import pytest

from zorezive import namefacts as nf
from zorezive import nestrecord as nr

BUILDER = getattr(nf, "gInfoBytesBuilder", None)


@pytest.mark.skipif(BUILDER is not None, reason="the info-bytes builder is built")
def test_needs_the_info_bytes_builder(locs):
    with pytest.raises(NotImplementedError, match="CreateImplicitPackageInfo is not built yet"):
        nr.CreateImplicitPackageInfo(locs.a, ["x"])


@pytest.mark.skipif(BUILDER is None, reason="the info-bytes builder is not built yet")
def test_each_name_is_imported_from_the_package(locs):
    record = nr.CreateImplicitPackageInfo(locs.a, ["sub", b"mod", "sub", "pkg"])
    assert record.type_equivs == {"sub": b":n-1;:f. sub", "mod": b":n-1;:f. mod", "pkg": b":n-1;:f. pkg"}
    assert record.key == nr.CNestRecordKey(locs.a, "", None, locs.a, "<dir>")
    assert (record.scope_ibytes, record.disk_mtime, record.incomplete, record.does_not_exist) == (
        b"", -1.0, False, False)
    assert nr.CreateImplicitPackageInfo(init_loc=locs.a, name_list=[]).type_equivs == {}
    with pytest.raises(TypeError):
        nr.CreateImplicitPackageInfo(locs.a)
