"""Imports and classes across files, from memory and from the database."""
import pytest

from recordfixtures import Record


def Hold(cache, *records):
    for record in records:
        cache._GetPerFile(record.loc, True).StoreNestRecord(record)
        cache._GetPerFile(record.loc, False).primary_info_dict[record.for_scope] = record


@pytest.fixture
def asked(db, monkeypatch):
    """The database's cross-file queries, as the cache asks them."""
    asked = []
    for name in ("GetAllImports", "GetAllClasses"):
        original = getattr(type(db), name)
        monkeypatch.setattr(type(db), name,
                            lambda self, locs, scan, name=name, original=original:
                            asked.append((name, list(locs), scan)) or original(self, locs, scan))
    return asked


def Store(db, loc, scope, classes=b"", imports=b""):
    """One primary row of loc stored at 1000.0 with these equivalents."""
    row = (loc, scope, ":p", loc, scope, None, classes, imports, Record(loc, scope).GetSerializedData(), -1)
    module = (loc, "", ":p", loc, "", None, b"", b"", Record(loc, "").GetSerializedData(), -1)
    assert db.SaveDataForFile(loc, [module, row] if scope else [row], ":p", 1000.0)


def test_imports_are_walked_from_the_module_into_its_functions_and_classes(cache, locs, asked):
    Hold(cache,
         Record(locs.a, "", {"os": b":pos", "f": b":df()", "C": b":cC", "D": b":cD(object)"}),
         Record(locs.a, "f", {"sys": b":psys;:n1", "p": b":fos.path"}),
         Record(locs.a, "C", {"json": b":pjson"}),        # no "(": the walk does not enter C
         Record(locs.a, "D", {"re": b":pre"}))
    assert cache.GetAllImports([locs.a]) == [(locs.a, "", b":pos"), (locs.a, "f", b":psys"),
                                             (locs.a, "f", b":fos.path"), (locs.a, "D", b":pre")]
    assert asked == []


def test_imports_of_files_not_held_come_from_the_database(cache, locs, db, asked):
    Store(db, locs.b, "", imports=b":pos;:pre")
    assert cache.GetAllImports([]) == [] and asked == []
    assert [item[-1] for item in cache.GetAllImports([locs.b])] == [b":pos", b":pre"]
    assert asked == [("GetAllImports", [locs.b], ":p")] and locs.b not in cache._fPerFileDict


def test_classes_in_memory_come_from_their_parents_records(cache, locs, asked):
    Hold(cache,
         Record(locs.a, "", {"C": b":cC(object)", "D": b":cD;:n1", "E": b":n2"}),
         Record(locs.a, "C"), Record(locs.a, "D"), Record(locs.a, "E"), Record(locs.a, "C:"))
    found = cache.GetAllClasses([locs.a])
    assert sorted(found) == [(locs.a, b":cC(object)"), (locs.a, b":cD")]
    assert asked == []


def test_classes_of_a_file_partly_in_memory_are_asked_too_and_made_distinct(cache, locs, db, asked):
    module = Record(locs.a, "", {"C": b":cC(object)", "G": b":cG"})
    rows = [(locs.a, "", ":p", locs.a, "", None, b":cC(object);:cG", b"", module.GetSerializedData(), -1)]
    rows += [(locs.a, n, ":p", locs.a, n, None, b"", b"", Record(locs.a, n).GetSerializedData(), -1) for n in "CG"]
    assert db.SaveDataForFile(locs.a, rows, ":p", 1000.0)
    Store(db, locs.b, "", classes=b":cE")
    cache._fMaxForAllScopeRead = 2                     # a is read in pieces
    cache.GetNestRecord(locs.a, "C", False)             # reads C and the module scope, not G
    assert cache._GetPerFile(locs.a, False).GetScopeNamesNotInMemory() == {"G"}
    found = cache.GetAllClasses([locs.a, locs.b])
    assert asked == [("GetAllClasses", [locs.a, locs.b], ":p")]
    assert found == [(locs.a, b":cC(object)"), (locs.a, b":cG"), (locs.b, b":cE")]


def test_the_private_queries_take_an_entry(cache, locs):
    entry = cache._GetPerFile(locs.a, True)
    assert cache._CInfoCache__GetAllInMemoryImports(entry) == []
    assert cache._CInfoCache__GetAllInMemoryClasses(entry) == []
    with pytest.raises(TypeError):
        cache._CInfoCache__GetAllInMemoryImports(locs.a)
