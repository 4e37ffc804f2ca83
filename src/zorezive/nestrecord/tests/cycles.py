"""Reference cycles through the instances of zorezive.nestrecord's classes,
one maker per object field a script can reach (see the every-module checks
in src/common/tests/test_every_module.py).

Each maker builds its cycle from an instance through one field and back,
with the canary hanging from it, and keeps no reference to either. Fields
no cycle can pass through: text (exact str: the key's text fields, a
file's scans done), bytes, the frozen sets made natively, the serializer's
write buffer (it holds no objects) and reader (it reads exact bytes), and
the record cache's main-loop tags and location cache (objects of the main
loop and of namefacts)."""
import contextlib
import tempfile
import types

import singleton
from vornbase import location
from zorezive import nestrecord as nr


class Holder:
    """An object a cycle runs through: it holds what it is given."""

    def __init__(self, *refs):
        self.refs = refs


class Loc(location.CResourceLocation):
    """A location that can hold objects (the interned ones cannot)."""

    def __init__(self, name="cycle.py", *refs):
        location.CResourceLocation.__init__(self, "file:///cycles/" + name)
        self.refs = refs


class HeldBytes(bytes):
    """Bytes that can hold objects."""


def new_key(for_loc=None, scanned_loc=None):
    return nr.CNestRecordKey(for_loc or Loc(), "f", ":p" if scanned_loc else None, scanned_loc,
                             "g" if scanned_loc else None)


def new_record(key=None, disk_mtime=1000.0):
    return nr.CNestRecord(key or new_key(), b"", disk_mtime, False)


# ---- CNestRecordKey: for_loc and scanned_loc (the text fields are exact str) ----

def key_through_for_loc(canary):
    loc = Loc()
    loc.refs = (new_key(for_loc=loc), canary)


def key_through_scanned_loc(canary):
    loc = Loc()
    loc.refs = (new_key(scanned_loc=loc), canary)


# ---- CNestRecord ----

def record_through_key(canary):
    loc = Loc()
    loc.refs = (new_record(new_key(for_loc=loc)), canary)  # key.for_loc and the record's loc


def record_through_scanned_loc(canary):
    loc = Loc()
    loc.refs = (new_record(new_key(scanned_loc=loc)), canary)


def record_through_disk_mtime(canary):
    mtime = Holder()
    mtime.refs = (new_record(disk_mtime=mtime), canary)


def record_through_writable(field):
    def make(canary):
        record = new_record()
        setattr(record, field, {"back": (record, canary)})
    make.__name__ = "record_through_" + field
    return make


def record_through_merged_info_list(canary):
    record, merged = new_record(), new_record()
    merged.specialized_cls_name = (record, canary)
    record.Merge(merged, False)


def record_through_merged_keys(canary):
    # primary.merged_keys holds the other record's key, whose location holds
    # the primary.
    loc = Loc("other.py")
    primary = new_record()
    loc.refs = (primary, canary)
    nr.MergeNestRecordSeq(primary, [new_record(new_key(for_loc=loc))], [])


def record_through_import_all_set(canary):
    record = new_record()
    copy = record.Copy(import_all_set={Holder()})
    next(iter(copy.import_all_set)).refs = (copy, canary)


def record_through_serialized_data(canary):
    record = new_record()
    serializer = types.SimpleNamespace(WriteNestRecord=lambda r: HeldBytes(b"blob"))
    registry = singleton.GetSingletons()
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = types.SimpleNamespace(fInfoCache=types.SimpleNamespace(fInfoSerializer=serializer))
    try:
        blob = record.GetSerializedData()
    finally:
        registry.fAnalysisMgr = saved
    blob.refs = (record, canary)


# ---- CNestRecordSerializer: the token table (the reader reads exact bytes only) ----

def tokens_hold(serializer, refs):
    """The serializer's token table gets a token that holds refs."""
    from vorntest import nestrecordprobe as probe
    token = HeldBytes(b"t")
    token.refs = refs
    probe.get_token_index(serializer, token)


def serializer_through_tokens(canary):
    serializer = nr.CNestRecordSerializer()
    tokens_hold(serializer, (serializer, canary))


# ---- CScopeDependantCache ----

def new_dependant_cache():
    return nr.CScopeDependantCache("cycles", 10, False)


def dependant_cache_through_cache(canary):
    cache = new_dependant_cache()
    cache.AddToCache("key", (cache, canary), [])


def dependant_cache_through_keys_for_loc(canary):
    cache = new_dependant_cache()
    key = Holder()
    cache.AddToCache(key, None, [(Loc(), "f")])
    key.refs = (cache, canary)
    cache.Trim(10)  # the key stays in both the cache and the reverse index


def dependant_cache_through_class_conn_list(canary):
    cache = new_dependant_cache()
    cache._CScopeDependantCache__fClassConnList.append((cache, canary))


def dependant_cache_through_log_if_in_key_repr(canary):
    cache = new_dependant_cache()
    cache.fLogIfInKeyRepr = Holder(cache, canary)


# ---- CInfoCache: a real cache, destroyed (its signal connections undone) ----

@contextlib.contextmanager
def destroyed_cache():
    """A record cache over a database of its own, with the registry's
    managers set for it and put back, destroyed before the cycle is made."""
    from analysisdb import CAnalysisDb
    from vornutils.cachemgr import CCacheMgr
    from vornutils.savable import CSavableMgr
    registry = singleton.GetSingletons()
    saved = (registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr)
    with tempfile.TemporaryDirectory() as folder:
        db = CAnalysisDb(folder + "/analysis.db")
        ana_mgr = types.SimpleNamespace(fAnalysisDb=db, fInfoCache=None)
        registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = ana_mgr, CSavableMgr(), CCacheMgr()
        try:
            cache = nr.CInfoCache(ana_mgr, None)
        finally:
            registry.fAnalysisMgr, registry.fSavableMgr, registry.fCacheMgr = saved
        cache.destroy()
        db.destroy()
        ana_mgr.fAnalysisDb = None
        yield cache


def info_cache_through(back):
    """A maker whose cycle runs from the cache through back(cache, canary)."""
    def make(canary):
        with destroyed_cache() as cache:
            back(cache, canary)
    return make


def _named(name, make):
    make.__name__ = "info_cache_through_" + name
    return make


INFO_CACHE_MAKERS = [
    _named("ana_mgr", info_cache_through(lambda c, canary: setattr(
        c._CInfoCache__fAnaMgr, "refs", (c, canary)))),
    _named("scan_names", info_cache_through(lambda c, canary: c.fScanNames.append((c, canary)))),
    _named("savable_mgr", info_cache_through(lambda c, canary: setattr(c.fSavableMgr, "refs", (c, canary)))),
    _named("cache_mgr", info_cache_through(lambda c, canary: setattr(c.fCacheMgr, "refs", (c, canary)))),
    _named("per_file_dict", info_cache_through(lambda c, canary: c._fPerFileDict.update(back=(c, canary)))),
    _named("cross_file_data", info_cache_through(  # its _fInfoCache is the cache
        lambda c, canary: c._fCrossFileData._fAllInfoKeys.add(Holder(canary)))),
    _named("used_scopes", info_cache_through(lambda c, canary: c._fUsedScopesDict.Set("back", (c, canary)))),
    _named("merged_info_cache", info_cache_through(
        lambda c, canary: c._fMergedInfoCache.AddToCache("back", (c, canary), []))),
    _named("secondary_files", info_cache_through(
        lambda c, canary: c._CInfoCache__fSecondaryFiles.update(back=(c, canary)))),
    _named("reverse_secondary_files", info_cache_through(
        lambda c, canary: c._fReverseSecondaryFiles["back"].add(Holder(c, canary)))),
    _named("info_serializer", info_cache_through(lambda c, canary: tokens_hold(c.fInfoSerializer, (c, canary)))),
    _named("log", info_cache_through(lambda c, canary: c.fLog.SetOutputFile(Holder(c, canary)))),
]


# ---- _CCrossFileData: a cache of its own, each container, the dependent scans ----

class SkippedInitCache(nr.CInfoCache):
    """A record cache whose CInfoCache.__init__ never ran: an owner for the
    cross-file data and per-file entries made here."""

    def __init__(self, cross=None):
        self.cross = cross

    @property
    def _fCrossFileData(self):
        return self.cross


CROSS_FILE_CONTAINERS = ["_fAllInfoKeys", "_fInfoKeysByScannedLoc", "_fInfoKeysByForLoc", "_fAllNeedsScanInfoKeys",
                         "_fNeedsScanInfoKeyByScannedLoc", "_fNeedsScanInfoKeyByForLoc", "_fAllInDatabaseInfoKeys",
                         "_fInDatabaseInfoKeysByForLoc", "_fAllToWriteInfoKeys", "_fToWriteInfoKeysByForLoc",
                         "_fAllCouldNotWriteInfoKeys", "_fExistingNestRecord"]


def hold_in(container, refs):
    """Puts Holder(*refs) into a set or dict."""
    if isinstance(container, dict):
        container["back"] = Holder(*refs)
    else:
        container.add(Holder(*refs))


def cross_file_through_container(field):
    def make(canary):
        data = nr._CCrossFileData(None)
        hold_in(getattr(data, field), (data, canary))
    make.__name__ = "cross_file_through_" + field.lstrip("_")
    return make


def cross_file_through_info_cache(canary):
    cache = SkippedInitCache()
    cache.cross = nr._CCrossFileData(cache)
    cache.canary = canary


def cross_file_through_dependent_scans(canary):
    data = nr._CCrossFileData(None)
    data._fDependentScans.AddToCache("back", (data, canary), [])


# ---- _CPerFileEntry ----

def new_entry(loc=None):
    cache = SkippedInitCache(nr._CCrossFileData(None))
    return nr._CPerFileEntry(cache, loc if loc is not None else Loc(), 1000.0)


def entry_through_info_cache(canary):
    entry = new_entry()
    entry.fInfoCache.refs = (entry, canary)


def entry_through_loc(canary):
    loc = Holder()
    loc.refs = (new_entry(loc), canary)


def entry_through_container(field):
    def make(canary):
        entry = new_entry()
        hold_in(getattr(entry, field), (entry, canary))
    make.__name__ = "entry_through_" + field
    return make


def entry_through_cross_file_data(canary):
    entry = new_entry()
    entry._fCrossFileData._fAllInfoKeys.add(Holder(entry, canary))


CYCLES = {
    "zorezive.nestrecord.CNestRecordKey": [key_through_for_loc, key_through_scanned_loc],
    "zorezive.nestrecord.CNestRecord": [
        record_through_key, record_through_scanned_loc, record_through_disk_mtime,
        *[record_through_writable(f) for f in ("type_equivs", "_domains", "inst_type_equivs", "_inst_domains",
                                               "specialized_cls_name", "scope_seen_dict")],
        record_through_merged_info_list, record_through_merged_keys, record_through_import_all_set,
        record_through_serialized_data],
    "zorezive.nestrecord.CNestRecordSerializer": [serializer_through_tokens],
    "zorezive.nestrecord.CScopeDependantCache": [
        dependant_cache_through_cache, dependant_cache_through_keys_for_loc, dependant_cache_through_class_conn_list,
        dependant_cache_through_log_if_in_key_repr],
    "zorezive.nestrecord.CInfoCache": INFO_CACHE_MAKERS,
    "zorezive.nestrecord._CCrossFileData": [
        cross_file_through_info_cache, cross_file_through_dependent_scans,
        *[cross_file_through_container(f) for f in CROSS_FILE_CONTAINERS]],
    "zorezive.nestrecord._CPerFileEntry": [
        entry_through_info_cache, entry_through_loc, entry_through_cross_file_data,
        *[entry_through_container(f) for f in ("primary_info_dict", "serialized_data_dict", "fRemovedKeys")]],
}
