"""The scan queue on a project: every .py file queued for its whole-file
primary scan in the background, a few of them shown as documents (so that
they move to the interactive priority), then the queue's dump and the order
in which it serves them."""
import collections
import os

from vorn_commands import ProjectFiles, command

kShown = 20
kDumpLimit = 10
# The documents shown when the project is the standard library.
kStdlibDocuments = ("os.py", os.path.join("json", "__init__.py"))


def _documents(root, locs_by_path):
    """The paths shown as documents: os.py and json/__init__.py when the
    project has both, else its first three files."""
    wanted = [os.path.join(root, name) for name in kStdlibDocuments]
    if all(path in locs_by_path for path in wanted):
        return wanted
    return list(locs_by_path)[:3]


@command
def queue(args):
    """Queues a whole-file primary scan of every .py file of the project,
    makes a few files visible documents and shows what the queue serves."""
    from edit.editor import CSourceEditor
    from guiutils.guimgr import CGuiMgr
    from singleton import GetSingletons
    from vornbase import location
    from zorezive import analysismgr, passplanner as pp

    primary, derived = analysismgr.kScanNames
    project = os.path.abspath(args.project)
    root = os.path.dirname(project) if os.path.isfile(project) else project
    files = ProjectFiles(project)
    locs_by_path = {path: analysismgr.LocationForPath(path) for path in files.paths()}
    registry = GetSingletons()
    previous_gui = registry.fGuiMgr
    data_cache = analysismgr.CLocationDataCache()
    scan_queue = pp._CScanQueue(data_cache)
    gui = CGuiMgr()
    try:
        scan_queue.SetScansToOrder({primary: 0, derived: 1})
        scan_queue.AddScanPairs([(loc, "*") for loc in locs_by_path.values()], primary, pp.kBackgroundPriority)
        print("files %d, skipped %d, queued for %s at priority %d"
              % (len(locs_by_path), files.skipped, primary, pp.kBackgroundPriority))
        registry.fGuiMgr = gui
        shown = _documents(root, locs_by_path)
        editors = [CSourceEditor(locs_by_path[path]) for path in shown]
        gui.SetDocuments(editors, active=editors[0] if editors else None)
        print("documents: %s" % (", ".join(os.path.relpath(path, root) for path in shown) or "none"))
        scan_queue.PrintScanQueues(lambda line: print(line, end=""), kDumpLimit)
        served = collections.Counter()
        print("served first:")
        while True:
            item = scan_queue.First()
            if item.loc is None:
                break
            if sum(served.values()) < kShown:
                path = location.PathForLocation(item.loc)
                print("  %d %s %s" % (item.priority, os.path.relpath(path, root), item.scope_name))
            served[item.priority] += 1
            scan_queue.ScanCompleted(item)
        print("served by priority: %s" % (", ".join("%d: %d" % kv for kv in sorted(served.items())) or "none"))
        return 0 if scan_queue.Empty() else 1
    finally:
        scan_queue.destroy()
        if registry.fGuiMgr is gui:
            registry.fGuiMgr = previous_gui
        gui.destroy()
        data_cache.destroy()


queue.reads_any_bytes = True
