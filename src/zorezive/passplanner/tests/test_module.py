"""The module's set-up: records, priorities, bindings and import order."""
import subprocess
import sys
import textwrap

from zorezive import passplanner as pp


def test_priorities_and_records():
    assert (pp.kTypingModulePriority, pp.kInteractivePriority, pp.kBackgroundPriority) == (0, 1, 2)
    assert pp.CScanItem._fields == ("loc", "scope_name", "scan_name", "priority")
    assert pp.CSingleQueueStatus._fields == ("scan_name", "priority", "file_count")
    assert pp.CScanStatus._fields == ("queue_status_list", "waiting_count")
    assert pp.CSingleQueueStatus.__module__ == pp.CScanStatus.__module__ == "zorezive.passplanner"
    assert not hasattr(pp, "kMinSecondsBetweenScans")
    item = pp.CScanItem("l", "s", ":p", 1)
    assert (item.loc, item.scope_name, item.scan_name, item.priority) == ("l", "s", ":p", 1)


def test_imports_and_shared_functions_are_the_home_modules_objects():
    from guiutils import vgtk
    from zorezive import _quickpath, namefacts, nestsweep, textkit, treeprobe
    assert pp.vgtk is vgtk and pp.nestsweep is nestsweep and pp.textkit is textkit
    for name in ("textcache", "mime", "inferencer", "prefs", "singleton", "config", "bisect", "itertools"):
        assert hasattr(pp, name), name
    assert pp.GetNowTime is _quickpath.GetNowTime
    assert pp.IsTopLevelModuleScope is namefacts.IsTopLevelModuleScope
    assert pp.OrdAt is textkit.OrdAt
    assert pp.FinishedWithNode is treeprobe.FinishedWithNode


def test_rebinding_a_priority_changes_nothing_inside(cache, loop, files):
    saved = pp.kBackgroundPriority
    pp.kBackgroundPriority = 7
    try:
        queue = pp._CScanQueue(cache)
        queue.SetScansToOrder({":p": 0})
        queue.AddScanPairs([(files[0], "*")], ":p")
        assert queue.First().priority == 2
        queue.destroy()
    finally:
        pp.kBackgroundPriority = saved


def _child(code, *flags):
    return subprocess.run([sys.executable, *flags, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_import_fails_and_leaves_nothing_when_a_bound_module_is_missing():
    for missing in ("zorezive.nestsweep", "zorezive.typesolver", "zorezive.sprout", "zorezive.recencymap"):
        done = _child(f"""
            import sys, importlib.abc
            class Block(importlib.abc.MetaPathFinder):
                def find_spec(self, name, path, target=None):
                    if name == {missing!r}:
                        raise ImportError("blocked " + name)
            sys.meta_path.insert(0, Block())
            try:
                import zorezive.passplanner
            except ImportError as exc:
                print("failed", "zorezive.passplanner" in sys.modules)
            """)
        assert done.stdout.strip() == "failed False", (missing, done.stdout, done.stderr)


def test_import_fails_when_a_script_module_is_missing():
    done = _child("""
        import sys
        sys.modules["vornbase.mime"] = None
        try:
            import zorezive.passplanner
        except ImportError:
            print("failed", "zorezive.passplanner" in sys.modules)
        """)
    assert done.stdout.strip() == "failed False", done.stderr


def test_scan_without_order_is_printed_only_with_assertions_on():
    code = """
        from zorezive import passplanner as pp
        from zorezive.analysismgr import CLocationDataCache
        q = pp._CScanQueue(CLocationDataCache())
        q._GetSingleQueue(":x", 2)
        print("made")
        """
    on = _child(code)
    off = _child(code, "-O")
    assert on.stdout == "Scan without order: :x\nmade\n", on.stderr
    assert off.stdout == "made\n", off.stderr


def test_objects_used_before_init_raise(cache):
    queue = pp._CScanQueue.__new__(pp._CScanQueue)
    for call in (queue.First, queue.Clear, lambda: queue.AddScanPairs([], ":p"), queue.GetWaitingCount,
                 lambda: queue.PrintScanQueues(), lambda: queue.Empty()):
        try:
            call()
        except RuntimeError:
            pass
        else:
            raise AssertionError("used before __init__")
    single = pp._CSingleScanQueue.__new__(pp._CSingleScanQueue)
    assert len(single.fOrderedDict) == 0
