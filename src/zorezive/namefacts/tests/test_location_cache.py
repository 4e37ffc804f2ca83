"""CLocationCache: answers asked of the analysis factory once, kept until it
emits "import-resolution-changed", each map bounded on a long run."""
import pytest

from vornbase import location
from zorezive import analysismgr, manager, namefacts as nf
from vorntest import namefactsprobe as probe


def loc(url):
    return location.CreateFromUrl(url)


class CModule:
    def __init__(self, loc, name):
        self.fLocation = loc
        self.fLocalName = name


class CPyConfig:
    def __init__(self, triple):
        self.version_triple = triple


class CFakeFactory(manager.CAnalysisFactory):
    """Answers set by the test; counts what the cache asks."""

    def __init__(self):
        manager.CAnalysisFactory.__init__(self)
        self.builtins = None
        self.locs = {}
        self.typing = []
        self.fPyConfig = CPyConfig(None)
        self.asked = []
        self.import_names = {}
        self.dir_listing = ({"a", "b", "__init__"}, {"sub"})

    def FindBuiltinMod(self):
        self.asked.append("FindBuiltinMod")
        return self.builtins

    def GetAllLocsForName(self, name, importing_loc, stubs_only):
        self.asked.append(("GetAllLocsForName", name))
        return self.locs.get(name, [])

    def GetTypingLocations(self):
        self.asked.append("GetTypingLocations")
        return self.typing

    def IsStdlibModule(self, loc):
        self.asked.append(("IsStdlibModule", loc))
        return 1

    def IsSitePackagesModule(self, loc):
        return 0

    def GetImportNameForLocation(self, loc):
        self.asked.append(("GetImportNameForLocation", loc))
        return self.import_names.get(loc, loc.fUrl.rsplit("/", 1)[-1].split(".")[0])

    def GetPrimaryLocation(self, loc):
        return None

    def GetSecondaryLocations(self, primary_loc):
        return (loc("file:/s/one.py"),)

    def ListAllModuleNamesInDir(self, dir_loc):
        self.asked.append(("ListAllModuleNamesInDir", dir_loc))
        return self.dir_listing


class CMgr:
    def __init__(self, factory):
        self.fAnalysisFactory = factory


@pytest.fixture
def factory():
    return CFakeFactory()


@pytest.fixture
def cache(factory):
    return nf.CLocationCache(CMgr(factory))


BUILTINS = loc("file:/stubs/builtins.pyi")
BUILTINS_SRC = loc("file:/lib/builtins.py")
TYPING = [loc("file:/lib/typing.py"), loc("file:/stubs/typing.pyi")]


def find_standard_modules(factory, triple=(3, 9, 1)):
    factory.builtins = CModule(BUILTINS, "builtins")
    factory.locs["builtins"] = [BUILTINS_SRC]
    factory.typing = TYPING
    factory.fPyConfig = CPyConfig(triple)


def test_before_the_factory_finds_builtins_nothing_is_answered_or_kept(cache, factory):
    assert cache.GetBuiltinLoc() is None and probe.loc_cache_builtin_loc(cache) is None
    assert not cache.IsBuiltinLoc(BUILTINS)
    assert cache.GetBuiltinTypeInstanceSingleResolved("str") is None
    assert cache.FetchSingleResolveds() is False
    assert cache.fAllStringSingleResolveds == set() and cache.fStrSingleResolved is None
    find_standard_modules(factory)
    assert cache.GetBuiltinLoc() is BUILTINS and probe.loc_cache_builtin_loc(cache) is BUILTINS
    # the main location counts although the factory did not list it
    assert cache.IsBuiltinLoc(BUILTINS) and cache.IsBuiltinLoc(BUILTINS_SRC)
    assert cache.FetchSingleResolveds() is True


@pytest.mark.parametrize("triple, any_str, basestring", [
    ((3, 9, 1), "TypeVar|0|['AnyStr',bytes,str]", False),
    (None, "TypeVar|0|['AnyStr',bytes,str]", False),
    ((2, 7, 18), "TypeVar|0|['AnyStr',str,unicode]", True),
])
def test_string_meanings_follow_the_interpreter_version(cache, factory, triple, any_str, basestring):
    find_standard_modules(factory, triple)
    assert cache.FetchSingleResolveds() is True
    assert cache.GetPythonMajorVersion() == (triple[0] if triple else 0) == probe.loc_cache_major(cache)
    any_str_meaning = cache.fAnyStrSingleResolved
    assert any_str_meaning.scope_name == any_str and any_str_meaning.ibytes == b":i"
    assert any_str_meaning.loc is TYPING[0]
    assert {m.ibytes for m in cache.fAllStringSingleResolveds} == {b":tbytes|0|:", b":tstr|0|:", b":tunicode|0|:"}
    assert all(m.loc is BUILTINS and m.scope_name == "" for m in cache.fAllStringSingleResolveds)
    if basestring:
        assert cache.fBaseStringSingleResolved.scope_name == "basestring|0|"
    else:
        assert cache.fBaseStringSingleResolved is None


def test_import_resolution_changed_empties_every_answer_in_place(cache, factory):
    find_standard_modules(factory)
    assert cache.FetchSingleResolveds()
    strings = cache.fAllStringSingleResolveds
    names = cache._fImportNameForLoc
    a = loc("file:/p/a.py")
    assert cache.GetImportNameForLoc(a) == "a" and cache.IsPyiLocation(TYPING[1])
    factory.ImportResolutionChanged()
    assert strings == set() and cache.fAllStringSingleResolveds is strings
    assert names == {} and cache._fImportNameForLoc is names
    assert cache.fStrSingleResolved is None and cache._fPythonVersionTriple is None
    factory.asked.clear()
    factory.import_names[a] = "pkg.a"
    assert cache.GetImportNameForLoc(a) == "pkg.a"
    assert cache.GetBuiltinLoc() is BUILTINS and factory.asked.count("FindBuiltinMod") == 1


def test_destroy_ends_the_link_to_the_factory(cache, factory):
    a = loc("file:/p/a.py")
    cache.GetImportNameForLoc(a)
    probe.loc_cache_destroy(cache)
    factory.ImportResolutionChanged()
    assert a in cache._fImportNameForLoc


def test_a_cleared_cache_holds_none_where_importers_read(cache, factory):
    """The collector's clear leaves None in every field (importers read them
    in place): later calls raise instead of reading a null field."""
    find_standard_modules(factory)
    assert cache.FetchSingleResolveds() and probe.loc_cache_builtin_loc(cache) is BUILTINS
    probe.clear(cache)
    assert (cache._fImportNameForLoc, cache.fStrSingleResolved, cache.fAllStringSingleResolveds) == (None, None, None)
    with pytest.raises(AttributeError, match="FindBuiltinMod"):
        probe.loc_cache_builtin_loc(cache)
    with pytest.raises(AttributeError, match="GetTypingLocations"):
        probe.loc_cache_is_typing_loc(cache, TYPING[0])
    assert probe.loc_cache_destroy(cache) is None


def test_typing_locations_and_their_stubs(cache, factory):
    assert cache.GetTypingLoc() is None and cache.GetTypingPyiLoc() is None
    assert not cache.IsTypingLoc(TYPING[0]) and not cache.IsTypingPyiLoc(TYPING[1])
    factory.typing = [TYPING[0]]
    cache._CB_ImportResolutionChanged()
    assert cache.GetTypingLoc() is TYPING[0] and cache.IsTypingLoc(TYPING[0])
    assert cache.GetTypingPyiLoc() is None and not cache.IsTypingPyiLoc(TYPING[0])
    factory.typing = TYPING
    cache._CB_ImportResolutionChanged()
    assert cache.GetTypingPyiLoc() is TYPING[1] and cache.IsTypingPyiLoc(TYPING[1])
    assert probe.loc_cache_is_typing_loc(cache, TYPING[1]) == 1
    assert probe.loc_cache_is_typing_loc(cache, BUILTINS) == 0


def test_types_module_is_its_first_location(cache, factory):
    assert cache.GetTypesLoc() is None and not cache.IsTypesLoc(BUILTINS)
    types = [loc("file:/stubs/types.pyi"), loc("file:/lib/types.py")]
    factory.locs["types"] = types
    assert cache.GetTypesLoc() is types[0] and cache.IsTypesLoc(types[1])


@pytest.mark.parametrize("url, is_init", [
    ("file:/p/pkg/__init__.py", True),
    ("file:/p/pkg/__init__.pyi", True),
    ("file:/p/pkg/__init__.", True),
    ("file:/p/pkg/mod.py", False),
    ("file:/p/pkg/__init__", False),
    ("file:/p/pkg/x__init__.py", False),
    ("__init__.py", False),
    ("file:/p/pkg.d/__init__", False),
])
def test_names_in_package_only_for_an_init_file(cache, factory, url, is_init):
    names = cache.GetImportNamesInPackage(loc(url))
    assert sorted(names) == (["a", "b", "sub"] if is_init else [])
    assert cache._fImportNamesInPackageCache[loc(url)] is names
    assert cache.GetImportNamesInPackage(loc(url)) is names


def test_implicit_package_info_needs_names(cache, factory):
    assert cache.GetImplicitPackageInfo(loc("file:/p/pkg/mod.py")) is None
    factory.dir_listing = ({"__init__"}, set())
    assert cache.GetImplicitPackageInfo(loc("file:/p/only/__init__.py")) is None
    assert cache._fImplicitPackageInfoCache == {}


@pytest.mark.parametrize("triple, error", [([3, 9], TypeError), ((), IndexError), (("3",), TypeError)])
def test_a_bad_version_triple_fails_and_is_not_kept(cache, factory, triple, error):
    factory.fPyConfig = CPyConfig(triple)
    with pytest.raises(error):
        cache.GetPythonMajorVersion()
    if isinstance(triple, list):
        assert cache._fPythonVersionTriple is None


@pytest.mark.parametrize("listing", [({"a"},), ({"a"}, set(), set())])
def test_a_dir_listing_of_another_length_fails(cache, factory, listing):
    factory.dir_listing = listing
    init = loc("file:/p/pkg/__init__.py")
    with pytest.raises(ValueError):
        cache.GetImportNamesInPackage(init)
    assert init not in cache._fImportNamesInPackageCache


def test_per_location_answers(cache, factory):
    a, b = loc("file:/p/a.py"), loc("file:/p/b.py")
    assert cache.ArePrimaryLocsEquivalent(a, b)  # neither has one: None is None
    assert cache.GetSecondaryLocations(a) == [loc("file:/s/one.py")]
    assert type(cache._fSecondaryLocationsCache[a]) is list
    assert cache.IsStdlibModule(a) is True and cache.IsStdlibModule(a) is True
    assert factory.asked.count(("IsStdlibModule", a)) == 1
    assert cache.IsSitePackagesModule(a) is False
    # a None answer is not kept: asked again
    factory.import_names[b] = None
    assert cache.GetImportNameForLoc(b) is None and cache.GetImportNameForLoc(b) is None
    assert factory.asked.count(("GetImportNameForLocation", b)) == 2
    assert cache.GetPrimaryLocForImportName("nowhere") is None
    assert "nowhere" not in cache._fPrimaryLocForImportName
    factory.locs["json"] = [loc("file:/stubs/json/__init__.pyi")]
    assert cache.GetPrimaryLocForImportName("json") is factory.locs["json"][0]


def test_builtin_type_meanings_are_kept_by_indexed_name(cache, factory):
    find_standard_modules(factory)
    meaning = cache.GetBuiltinTypeInstanceSingleResolved("bytes")
    assert cache.GetBuiltinTypeInstanceSingleResolved(b"bytes|0|") is meaning
    assert meaning.ibytes == b":tbytes|0|:" and meaning.loc is BUILTINS and meaning.scope_name == ""
    assert cache.FetchSingleResolveds()
    assert meaning == cache.fBytesSingleResolved and meaning is not cache.fBytesSingleResolved


def test_maps_drop_the_least_recently_used_past_their_bound(cache, factory):
    locs = [loc("file:/many/m%d.py" % i) for i in range(10001)]
    for one in locs[:10000]:
        cache.GetImportNameForLoc(one)
    cache.GetImportNameForLoc(locs[0])  # used again: now the youngest
    cache.GetImportNameForLoc(locs[10000])
    names = cache._fImportNameForLoc
    assert len(names) == 10000 and locs[0] in names and locs[1] not in names
    factory.asked.clear()
    assert cache.GetImportNameForLoc(locs[1]) == "m1"  # dropped: asked again
    assert factory.asked == [("GetImportNameForLocation", locs[1])]
    assert len(names) == 10000 and locs[2] not in names


def test_construction_needs_an_analysis_manager():
    with pytest.raises(TypeError):
        nf.CLocationCache()
    with pytest.raises(AttributeError):
        nf.CLocationCache(object())


# ---- against the standard library of the interpreter at hand ----

@pytest.fixture(scope="module")
def stdlib_cache():
    factory = analysismgr.CStdlibAnalysisFactory(analysismgr.CPyConfig())
    return nf.CLocationCache(CMgr(factory)), factory


STDLIB = __import__("sysconfig").get_paths()["stdlib"]


# A module's source is its primary location and its stub a secondary one; a
# module with a stub only (os.path is posixpath's) has the stub.
@pytest.mark.parametrize("name, first", [
    ("os", STDLIB + "/os.py"), ("os.path", analysismgr.kStubDir + "/os/path.pyi"),
    ("json.decoder", STDLIB + "/json/decoder.py"), ("typing", STDLIB + "/typing.py")])
def test_the_factory_finds_standard_modules(stdlib_cache, name, first):
    cache, factory = stdlib_cache
    primary = cache.GetPrimaryLocForImportName(name)
    assert primary.fUrl == "file:" + first
    assert cache.GetImportNameForLoc(primary) == name
    assert cache.IsStdlibModule(primary) and not cache.IsSitePackagesModule(primary)
    for secondary in cache.GetSecondaryLocations(primary):
        assert cache.GetImportNameForLoc(secondary) == name and cache.IsStdlibModule(secondary)
        assert cache.ArePrimaryLocsEquivalent(primary, secondary)


def test_builtins_typing_and_json_package_from_real_files(stdlib_cache):
    cache, factory = stdlib_cache
    assert cache.GetBuiltinLoc().fUrl == "file:" + analysismgr.kStubDir + "/builtins.pyi"
    assert cache.GetTypingPyiLoc().fUrl == "file:" + analysismgr.kStubDir + "/typing.pyi"
    assert cache.IsTypingLoc(cache.GetPrimaryLocForImportName("typing"))
    json_init = [one for one in factory.GetAllLocsForName("json") if one.fUrl.endswith("__init__.py")][0]
    assert {"decoder", "encoder", "scanner", "tool"} <= set(cache.GetImportNamesInPackage(json_init))
    assert "__init__" not in cache.GetImportNamesInPackage(json_init)
    import sys
    assert cache.GetPythonVersionTriple() == tuple(sys.version_info[:3])


def test_implicit_package_info_is_made_by_nestrecord_and_kept(cache, factory, monkeypatch):
    import types
    import zorezive
    made = []

    def create(init_loc, names):
        made.append((init_loc, sorted(names)))
        return ("record", init_loc)

    init = loc("file:/p/pkg/__init__.py")
    monkeypatch.delattr(zorezive, "nestrecord", raising=False)
    with pytest.raises(AttributeError):
        cache.GetImplicitPackageInfo(init)
    assert cache._fImplicitPackageInfoCache == {}
    monkeypatch.setattr(zorezive, "nestrecord", types.SimpleNamespace(CreateImplicitPackageInfo=create),
                        raising=False)
    record = cache.GetImplicitPackageInfo(init)
    assert record == ("record", init) and cache.GetImplicitPackageInfo(init) is record
    assert made == [(init, ["a", "b", "sub"])]


@pytest.mark.parametrize("stored", [object(), 5, ("a",)])
def test_implicit_package_info_refuses_stored_names_replaced_by_a_non_list(cache, stored):
    init = loc("file:/p/pkg/__init__.py")
    cache._fImportNamesInPackageCache[init] = stored
    with pytest.raises(TypeError, match="Expected list"):
        cache.GetImplicitPackageInfo(init)
    assert cache._fImplicitPackageInfoCache == {}


def test_implicit_package_record_of_the_json_package(stdlib_cache):
    nestrecord = pytest.importorskip("zorezive.nestrecord")
    cache, factory = stdlib_cache
    json_init = [one for one in factory.GetAllLocsForName("json") if one.fUrl.endswith("__init__.py")][0]
    record = cache.GetImplicitPackageInfo(json_init)
    assert isinstance(record, nestrecord.CNestRecord) and cache.GetImplicitPackageInfo(json_init) is record
    assert record.type_equivs["decoder"] == b":n-1;:f. decoder"
    assert set(record.type_equivs) == set(cache.GetImportNamesInPackage(json_init))
