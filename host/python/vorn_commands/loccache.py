"""The location cache at work for the interpreter at hand: where builtins,
typing and types are, what each of the project's files is as a module
(import name, standard library or site-packages, primary location), the
packages' module lists, and display names of a few meanings."""
import collections
import os
import time

from vorn_commands import ProjectFiles, command, relative


def _short(loc):
    return loc.fUrl if loc is not None else "None"


def _display(meaning, cache):
    scoped, kind = meaning.disable_GetDisplayName(True, cache)
    name = scoped.name if not scoped.scope_name else "%s.%s" % (scoped.scope_name, scoped.name)
    return "%s (%s) in %s" % (name or "<module>", chr(kind), os.path.basename(scoped.loc.fUrl) if scoped.loc else None)


def _survey(cache, project, root):
    """Counts of what the cache says of each file, and the packages seen."""
    from zorezive import analysismgr

    kinds = collections.Counter()
    packages = []
    named, unnamed = [], []
    for path in project.paths():
        loc = analysismgr.LocationForPath(path)
        name = cache.GetImportNameForLoc(loc)
        if name is None:
            kinds["no import name"] += 1
            if len(unnamed) < 3:
                unnamed.append(relative(path, root))
            continue
        if len(named) < 3:
            named.append("%s (%s)" % (name, relative(path, root)))
        kinds["standard library" if cache.IsStdlibModule(loc) else
              "site-packages" if cache.IsSitePackagesModule(loc) else "elsewhere"] += 1
        primary = cache.GetPrimaryLocation(loc)
        kinds["primary is a stub" if primary is not None and cache.IsPyiLocation(primary) else
              "primary is the source" if primary is loc else "other primary"] += 1
        if os.path.basename(path) == "__init__.py":
            packages.append((name, len(cache.GetImportNamesInPackage(loc))))
    return kinds, packages, named, unnamed


@command
def location_cache(args):
    """Shows what the location cache knows of the project's files as modules.
    Builds the analysis manager for the interpreter at hand, the project's
    import folder first on its module path as every analysis of the project
    has it, and shows what its location cache finds: standard modules, the
    project's files as modules (twice, the second time from the cache) and a
    few display names."""
    import analysisstack

    # Display names ask the engine, which reads records through a record
    # cache: the stack's, taken down at the end.
    project = args.project if os.path.isdir(args.project) else os.path.dirname(os.path.abspath(args.project))
    stack = analysisstack.Open(project)
    try:
        return _report(args, stack, _PreScan)
    finally:
        stack.close()


def _PreScan(stack):
    """Has the modules display names read (the builtins and typing) scanned
    under a generous budget: a display name's own inference has the usual
    half second, which a first scan of the builtins stub may exceed."""
    cache = stack.mgr.fLocCache
    ctx = stack.ctx(60.0)
    try:
        for loc in (cache.GetBuiltinLoc(), cache.GetTypingLoc(), cache.GetTypingPyiLoc()):
            if loc is not None:
                stack.engine.GetNestRecord(loc, "", ctx)
    finally:
        ctx.Done()


def _report(args, stack, pre_scan):
    from zorezive import analysismgr, namefacts as nf

    mgr = stack.mgr
    cache = mgr.fLocCache
    config = mgr.fAnalysisFactory.fPyConfig
    print("interpreter %s, version %s" % (config.executable, ".".join(map(str, cache.GetPythonVersionTriple()))))
    print("stubs: %s" % analysismgr.kStubDir)
    print("builtins: %s" % _short(cache.GetBuiltinLoc()))
    print("typing: %s (stub %s)" % (_short(cache.GetTypingLoc()), _short(cache.GetTypingPyiLoc())))
    print("types: %s" % _short(cache.GetTypesLoc()))

    project = ProjectFiles(args.project)
    start = time.perf_counter()
    kinds, packages, named, unnamed = _survey(cache, project, args.project)
    first = time.perf_counter() - start
    start = time.perf_counter()
    _survey(cache, project, args.project)
    again = time.perf_counter() - start
    files = kinds["no import name"] + kinds["standard library"] + kinds["site-packages"] + kinds["elsewhere"]
    print("files %d: %s" % (files, ", ".join("%s %d" % (k, v) for k, v in sorted(kinds.items()))))
    if named:
        print("  import names, e.g. %s" % ", ".join(named))
    if unnamed:
        print("  without an import name, e.g. %s" % ", ".join(unnamed))
    packages.sort(key=lambda p: -p[1])
    largest = ", ".join("%s (%d)" % p for p in packages[:4])
    print("packages %d%s" % (len(packages), ", the largest: " + largest if packages else ""))
    print("asked the factory in %.2f s, the cache in %.3f s" % (first, again))

    if not cache.FetchSingleResolveds():
        print("string meanings: not available (builtins or typing not found)")
        return 0
    pre_scan(stack)
    meanings = [cache.fStrSingleResolved, cache.fAnyStrSingleResolved]
    decoder = cache.GetPrimaryLocForImportName("json.decoder")
    typing = cache.GetTypingLoc()
    if decoder is not None:
        meanings.append(nf.CreateSingleResolvedForClass(decoder, "JSONDecoder|0|"))
        meanings.append(nf.SingleResolvedInfo(b":mJSONDecoder|0|.decode|0|(self, s)", decoder, "JSONDecoder|0|",
                                              None))
    meanings.append(nf.SingleResolvedInfo(b":cDict|0|[str,List[int]]", typing, "", None))
    meanings.append(nf.SingleResolvedInfo(b":yType[Mapping[str, AnyStr]]", typing, "", None))
    print("display names:")
    for meaning in meanings:
        print("  %s -> %s" % (meaning.ibytes.decode(), _display(meaning, cache)))
    return 0


location_cache.reads_any_bytes = True
