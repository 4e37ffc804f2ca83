"""Reference cycles through the collectable classes of zorezive.namefacts,
one for each object field a script can reach, for the every-module check
(src/common/tests/test_every_module.py): each maker builds the cycle, puts
the canary in it and keeps no reference."""
from zorezive import manager
from zorezive import namefacts as nf


class Holder:
    """What a field holds: the canary, and the way back to the instance."""

    def __init__(self, canary):
        self.canary = canary
        self.back = None
        self.fUrl = "file:/cycle/typing.pyi"  # read as a location by the cache


class Text(str):
    """A str a field accepts that can still point back."""


def named(name, make):
    make.__name__ = name
    return make


# ---- CSingleResolvedInfo: loc and conditional (ibytes must be bytes, scope_name text) ----

def resolved_loc(canary):
    holder = Holder(canary)
    holder.back = nf.CSingleResolvedInfo(b":i", holder, "", None)


def resolved_conditional(canary):
    holder = Holder(canary)
    holder.back = nf.CSingleResolvedInfo(b":i", None, "", holder)


# ---- CFullyScopedName: loc (scope_name and name are stored as plain str) ----

def full_name_loc(canary):
    holder = Holder(canary)
    holder.back = nf.FullyScopedName(holder, "", "x")


# ---- CDefInfo: every field is stored as given ----

DEF_INFO_FIELDS = ["prefix", "scope_name", "signature", "decorators", "arg_info_list", "return_hint"]


def def_info_maker(index):
    def make(canary):
        holder = Holder(canary)
        fields = [None] * len(DEF_INFO_FIELDS)
        fields[index] = holder
        holder.back = nf.CDefInfo(*fields)
    return named(f"def_info_{DEF_INFO_FIELDS[index]}", make)


# ---- CArgTextInfo: every field; value takes text only, so a str subclass ----

ARG_FIELDS = ["name", "pos_index", "prefix", "type_hint", "value", "pos_only", "kw_only"]


def arg_info_maker(index):
    def make(canary):
        holder = Holder(canary)
        value = Text("x")
        value.holder = holder
        fields = [None, 0, None, None, None, False, False]
        fields[index] = value if ARG_FIELDS[index] == "value" else holder
        holder.back = nf.CArgTextInfo(*fields)
    return named(f"arg_info_{ARG_FIELDS[index]}", make)


def arg_info_replaced(canary):
    holder = Holder(canary)
    holder.back = nf.CArgTextInfo("a", 0)._replace(type_hint=holder)


# ---- CLocationCache ----

class Module:
    def __init__(self, location):
        self.fLocation = location
        self.fLocalName = "builtins"


class PyConfig:
    version_triple = None


class Factory(manager.CAnalysisFactory):
    """Gives `answer` for every question the cache asks."""

    def __init__(self, answer):
        manager.CAnalysisFactory.__init__(self)
        self.answer = answer
        self.fPyConfig = PyConfig()

    def FindBuiltinMod(self):
        return Module(self.answer)

    def GetAllLocsForName(self, name, importing_loc, stubs_only):
        return [self.answer]

    def GetTypingLocations(self):
        return [self.answer]

    def IsStdlibModule(self, loc):
        return True

    def IsSitePackagesModule(self, loc):
        return True


class Mgr:
    def __init__(self, factory):
        self.fAnalysisFactory = factory


def cache_maker(name, fill):
    """A cache over a factory that answers with the holder; fill(cache,
    factory, holder) makes the cache keep the holder in the field named."""
    def make(canary):
        holder = Holder(canary)
        factory = Factory(holder)
        cache = nf.CLocationCache(Mgr(factory))
        fill(cache, factory, holder)
        holder.back = cache
    return named(f"location_cache_{name}", make)


def in_map(member):
    return lambda cache, factory, holder: getattr(cache, member).__setitem__("key", holder)


def version_triple(cache, factory, holder):
    factory.fPyConfig.version_triple = (3, holder)
    cache.GetPythonVersionTriple()


LOCATION_CACHE_MAKERS = [
    # the factory holds the holder: only fAnalysisFactory leads there
    cache_maker("fAnalysisFactory", lambda cache, factory, holder: None),
] + [
    cache_maker(member, in_map(member)) for member in [
        "_fImportNameForLoc", "_fPrimaryLocForImportName", "_fImportNamesInPackageCache",
        "_fImplicitPackageInfoCache", "_fPrimaryLocationCache", "_fSecondaryLocationsCache",
        "_fBuiltinTypeInstanceSingleResolvedCache"]
] + [
    cache_maker("fAllStringSingleResolveds",
                lambda cache, factory, holder: cache.fAllStringSingleResolveds.add(holder)),
    cache_maker("_fPythonVersionTriple", version_triple),
    cache_maker("builtin_locs", lambda cache, factory, holder: cache.GetBuiltinLoc()),
    cache_maker("types_locs", lambda cache, factory, holder: cache.GetTypesLoc()),
    cache_maker("typing_locs", lambda cache, factory, holder: cache.GetTypingPyiLoc()),
    cache_maker("is_pyi_map", lambda cache, factory, holder: cache.IsPyiLocation(holder)),
    cache_maker("is_stdlib_map", lambda cache, factory, holder: cache.IsStdlibModule(holder)),
    cache_maker("is_site_packages_map", lambda cache, factory, holder: cache.IsSitePackagesModule(holder)),
    cache_maker("string_meanings", lambda cache, factory, holder: cache.FetchSingleResolveds()),
]


CYCLES = {
    "zorezive.namefacts.CSingleResolvedInfo": [resolved_loc, resolved_conditional],
    "zorezive.namefacts.CFullyScopedName": [full_name_loc],
    "zorezive.namefacts.CDefInfo": [def_info_maker(i) for i in range(len(DEF_INFO_FIELDS))],
    "zorezive.namefacts.CArgTextInfo": [arg_info_maker(i) for i in range(len(ARG_FIELDS))] + [arg_info_replaced],
    "zorezive.namefacts.CLocationCache": LOCATION_CACHE_MAKERS,
}
