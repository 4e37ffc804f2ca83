"""Reference cycles through each collectable class of zorezive.nestsweep,
one per field a script can reach (see src/common/tests/test_every_module.py)."""
from cycletools import through_class
from zorezive import nestsweep as ns


def _through_a_handler(cls, *args):
    # The CDestroyable part: its handler map.
    def make(canary):
        obj = cls(*args)
        obj.connect("destroy", lambda *_: (obj, canary))

    make.__name__ = f"{cls.__name__}_through_a_handler"
    return make


def scanner_through_its_logger(canary):
    class Log:
        pass

    log = Log()
    log.scanner = ns._CScannerBase(log)
    log.canary = canary


def _item_list(name):
    # Not released: a released item lives on the free list for good.
    def make(canary):
        item = ns._CScopeStackItem()
        getattr(item, name).append((item, canary))

    make.__name__ = f"item_through_{name}"
    return make


def item_through_scope_name(canary):
    class Name(str):
        pass

    item = ns._CScopeStackItem()
    name = Name("f")
    name.held = (item, canary)
    item.scope_name = name


def _finder_list(name):
    def make(canary):
        finder = ns._CScopeBodyFinder([], -1, False)
        getattr(finder, name).append((finder, canary))

    make.__name__ = f"finder_through_{name}"
    return make


def finder_through_logical_list(canary):
    lines = [canary]
    lines.append(ns._CScopeBodyFinder(lines, -1, False))


def store_through_its_cache(canary):
    store = ns.CNestBlockStore()
    # A watching cache is held by the class signals it follows until it is
    # destroyed; destroyed, it still holds what is added afterwards.
    store._fScopeDependantCache.destroy()
    store.SetScopeBodyInCache("loc", "", [store, canary])


class _Loc:
    fUrl = "file:///p/a.py"


def _per_file(loc):
    """A per-file state made under a manager of no services."""
    import types

    from singleton import GetSingletons
    registry = GetSingletons()
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = types.SimpleNamespace(fInfoCache=None, fLogicalAnalyzer=None, fPyiLogicalAnalyzer=None,
                                                  fPrimaryScanName=":p", fNestBlockStore=None)
    try:
        return ns._CPerFileInfo(loc)
    finally:
        registry.fAnalysisMgr = saved


def per_file_through_a_handler(canary):
    info = _per_file(_Loc())
    info.connect("destroy", lambda *_: (info, canary))


def per_file_through_its_location(canary):
    loc = _Loc()
    loc.held = (_per_file(loc), canary)


def per_file_through_its_scan_name(canary):
    import types

    from singleton import GetSingletons
    registry = GetSingletons()
    saved = registry.fAnalysisMgr
    name = type("Name", (), {})()
    registry.fAnalysisMgr = types.SimpleNamespace(fInfoCache=None, fLogicalAnalyzer=None, fPyiLogicalAnalyzer=None,
                                                  fPrimaryScanName=name, fNestBlockStore=None)
    try:
        name.held = (ns._CPerFileInfo(_Loc()), canary)
    finally:
        registry.fAnalysisMgr = saved


def _single(loc, item=None):
    return ns.CSingleScopePrimaryScanner(loc, "", per_file_info=_per_file(loc), stack_item=item)


def single_through_a_handler(canary):
    scanner = _single(_Loc())
    scanner.connect("destroy", lambda *_: (scanner, canary))


def single_through_its_location(canary):
    loc = _Loc()
    loc.held = (_single(loc), canary)


def single_through_its_stack_item(canary):
    item = ns._CScopeStackItem()
    item.body.append((_single(_Loc(), item), canary))


def _whole(loc):
    """A whole-file scanner made under a manager of no services."""
    import types

    from singleton import GetSingletons
    registry = GetSingletons()
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = types.SimpleNamespace(fInfoCache=None, fLogicalAnalyzer=None, fPyiLogicalAnalyzer=None,
                                                  fPrimaryScanName=":p", fNestBlockStore=None)
    try:
        return ns.CWholeFilePrimaryScanner(loc)
    finally:
        registry.fAnalysisMgr = saved


def whole_through_a_handler(canary):
    scanner = _whole(_Loc())
    scanner.connect("destroy", lambda *_: (scanner, canary))


def whole_through_its_location(canary):
    loc = _Loc()
    loc.held = (_whole(loc), canary)


def constant_through_its_name(canary):
    constant = ns.CNamedConstant(None)
    constant.fName = (constant, canary)


_gStack = []


def _secondary_mgr(held=None):
    """A manager over the harness's record cache and engine (one harness for
    the process); held, when given, is its derived scan name's payload."""
    import tempfile
    import types

    import analysisstack
    if not _gStack:
        _gStack.append(analysisstack.Open(tempfile.mkdtemp(prefix="vorn-cycles-")))
    stack = _gStack[0]
    name = type("Name", (str,), {})("derived")
    name.held = held
    return types.SimpleNamespace(fInfoCache=stack.mgr.fInfoCache, fTypeSolver=stack.mgr.fTypeSolver,
                                 fPrefMgr={"analyze-function-calls": True}, fDerivedScanName=name,
                                 fAnalysisFactory=stack.mgr.fAnalysisFactory), stack


def shared_through_its_manager(canary):
    mgr, _ = _secondary_mgr()
    mgr.held = (ns._CSharedObjectsForSecondaryScanners(mgr), canary)


def shared_through_its_scan_name(canary):
    mgr, _ = _secondary_mgr()
    shared = ns._CSharedObjectsForSecondaryScanners(mgr)
    mgr.fDerivedScanName.held = (shared, canary)


def _secondary():
    from zorezive import nestrecord as nr
    mgr, stack = _secondary_mgr()
    loc = stack.loc("a.py")
    record = nr.CNestRecord(nr.CNestRecordKey(loc, "", ":p", loc, ""), b"", 0.0, False)
    return ns.CSingleScopeSecondaryScanner(record, None, None, mgr)


def secondary_through_a_handler(canary):
    scanner = _secondary()
    scanner.connect("destroy", lambda *_: (scanner, canary))


def secondary_through_its_derived_records(canary):
    scanner = _secondary()
    scanner.fDerivedInfoDict["x"] = (scanner, canary)


def secondary_through_its_pairs(canary):
    scanner = _secondary()
    scanner._fItemsToScan.append((scanner, canary))


def secondary_through_its_logger(canary):
    class Log:
        pass

    log = Log()
    from zorezive import nestrecord as nr
    mgr, stack = _secondary_mgr()
    loc = stack.loc("a.py")
    record = nr.CNestRecord(nr.CNestRecordKey(loc, "", ":p", loc, ""), b"", 0.0, False)
    log.held = (ns.CSingleScopeSecondaryScanner(record, log, None, mgr), canary)


def _whole_secondary(loc):
    from singleton import GetSingletons
    mgr, _ = _secondary_mgr()
    registry = GetSingletons()
    saved = registry.fAnalysisMgr
    registry.fAnalysisMgr = mgr
    try:
        return ns.CWholeFileSecondaryScanner(loc, None)
    finally:
        registry.fAnalysisMgr = saved


def whole_secondary_through_a_handler(canary):
    scanner = _whole_secondary(_Loc())
    scanner.connect("destroy", lambda *_: (scanner, canary))


def whole_secondary_through_its_location(canary):
    loc = _Loc()
    loc.held = (_whole_secondary(loc), canary)


CYCLES = {
    "zorezive.nestsweep.CScanner": [_through_a_handler(ns.CScanner)],
    "zorezive.nestsweep._CScannerBase": [_through_a_handler(ns._CScannerBase), scanner_through_its_logger],
    "zorezive.nestsweep._CScopeStackItem": [_item_list("body"), _item_list("decorator_logicals"),
                                            _item_list("child_method_list"), item_through_scope_name],
    "zorezive.nestsweep._CScopeBodyFinder": [_through_a_handler(ns._CScopeBodyFinder, [], -1, False),
                                             _finder_list("fCompletedScopeList"), _finder_list("_fScopeStack"),
                                             _finder_list("_fPendingCommentLogicals"), finder_through_logical_list],
    "zorezive.nestsweep.CNestBlockStore": [_through_a_handler(ns.CNestBlockStore), store_through_its_cache],
    "zorezive.nestsweep._CPerFileInfo": [per_file_through_a_handler, per_file_through_its_location,
                                         per_file_through_its_scan_name],
    "zorezive.nestsweep.CSingleScopePrimaryScanner": [single_through_a_handler, single_through_its_location,
                                                       single_through_its_stack_item],
    "zorezive.nestsweep.CWholeFilePrimaryScanner": [whole_through_a_handler, whole_through_its_location],
    "zorezive.nestsweep._CSharedObjectsForSecondaryScanners": [shared_through_its_manager,
                                                                shared_through_its_scan_name],
    "zorezive.nestsweep.CSingleScopeSecondaryScanner": [secondary_through_a_handler,
                                                         secondary_through_its_derived_records,
                                                         secondary_through_its_pairs, secondary_through_its_logger],
    "zorezive.nestsweep.CWholeFileSecondaryScanner": [whole_secondary_through_a_handler,
                                                       whole_secondary_through_its_location],
    "zorezive.nestsweep.CNamedConstant": [constant_through_its_name, through_class(ns.CNamedConstant, "x")],
}
