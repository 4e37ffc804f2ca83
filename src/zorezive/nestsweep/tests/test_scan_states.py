"""The scan states, the scanner type and base, and what the module
publishes and keeps to itself."""
import pytest

from vornbase.destroyable import CDestroyable
from zorezive import _quickpath
from zorezive import nestsweep as ns

STATES = [("kReadyToScan", "ready-to-scan"), ("kWaitingForData", "waiting-for-data"),
          ("kFinishedScanning", "finished"), ("kTimedOut", "timed-out"), ("kScanAbandoned", "scan-abandoned")]


@pytest.mark.parametrize("attr, text", STATES)
def test_states_print_as_their_names_and_are_exported(attr, text):
    state = getattr(ns, attr)
    assert isinstance(state, ns.CNamedConstant)
    assert repr(state) == str(state) == state.fName == text
    # The exported native entry is the very object of the module attribute.
    capsule = ns.__vorn_exports__[attr]
    assert type(capsule).__name__ == "PyCapsule"


def test_a_constant_of_the_same_name_is_another_state():
    other = ns.CNamedConstant("finished")
    assert other != ns.kFinishedScanning and other is not ns.kFinishedScanning
    assert ns.kFinishedScanning == ns.kFinishedScanning
    assert len({ns.kReadyToScan, ns.kWaitingForData, ns.kFinishedScanning, ns.kTimedOut, ns.kScanAbandoned}) == 5


@pytest.mark.parametrize("name", ["_kNoValue", "_kNoValueLogical", "_gStackItemFreeList", "kExtraTime"])
def test_the_markers_are_not_module_attributes(name):
    with pytest.raises(AttributeError):
        getattr(ns, name)


def test_module_attributes_in_place():
    assert ns.CNestBlockStore.kCacheSize == 500
    assert issubclass(ns.CScanner, CDestroyable) and issubclass(ns._CScannerBase, ns.CScanner)
    for name in ("_CScopeStackItem", "_CPerFileInfo", "_CScopeBodyFinder", "_NewStackItem", "_DelStackItem",
                 "IsScopeDef", "ParentScope", "FindDecoratorLogicals", "IsAsyncDef", "LogicalContainsLineno"):
        assert hasattr(ns, name), name
    assert issubclass(ns.CNestBlockStore, CDestroyable)


def test_a_new_scanner_is_ready_and_constructing_emits_nothing():
    ns._CScannerBase()  # the first construction registers the class's signals
    seen = []
    connection = ns._CScannerBase.class_connect("scan-state-changed", seen.append)
    try:
        scanner = ns._CScannerBase()
        assert scanner.fScanState is ns.kReadyToScan and scanner._fScanCalled is False
        assert seen == []
    finally:
        ns._CScannerBase.class_disconnect(connection)


def test_set_scan_state_announces_each_change_once():
    scanner = ns._CScannerBase()
    seen = []
    scanner.connect("scan-state-changed", lambda s: seen.append((s, s.fScanState)))
    scanner._SetScanState(ns.kReadyToScan)
    assert seen == []
    scanner._SetScanState(ns.kWaitingForData)
    assert seen == [(scanner, ns.kWaitingForData)]
    scanner._SetScanState(ns.kWaitingForData)
    assert len(seen) == 1
    # A handler that changes the state again: the nested change is announced inside.
    scanner.connect("scan-state-changed", lambda s: s._SetScanState(ns.kFinishedScanning))
    scanner._SetScanState(ns.kReadyToScan)
    assert [state for _, state in seen] == [ns.kWaitingForData, ns.kReadyToScan, ns.kFinishedScanning]
    assert scanner.fScanState is ns.kFinishedScanning


def test_a_destroyed_scanner_still_stores_its_state():
    scanner = ns._CScannerBase()
    seen = []
    scanner.connect("scan-state-changed", seen.append)
    scanner.destroy()
    scanner._SetScanState(ns.kScanAbandoned)
    assert scanner.fScanState is ns.kScanAbandoned and seen == []


@pytest.mark.parametrize("cls", [ns.CScanner, ns._CScannerBase])
def test_scan_of_the_bases_is_not_implemented(cls):
    with pytest.raises(NotImplementedError) as caught:
        cls().Scan(1.0)
    assert str(caught.value) == ""
    with pytest.raises(TypeError):
        cls().Scan("soon")


def test_loggers():
    default = ns._CScannerBase()._fLog
    assert isinstance(default, _quickpath.CLogger) and default.fOutputFile is None
    mine = _quickpath.CLogger("mine")
    assert ns._CScannerBase(mine)._fLog is mine
    assert ns._CScannerBase(log=mine)._fLog is mine
    assert ns._CScannerBase(None)._fLog is not None


@pytest.mark.parametrize("field", ["fScanState", "_fScanCalled", "_fLog"])
def test_fields_are_read_only(field):
    scanner = ns._CScannerBase()
    getattr(scanner, field)
    with pytest.raises(AttributeError):
        setattr(scanner, field, ns.kFinishedScanning)


def test_a_scanner_used_before_init_raises_or_answers_never_crashes():
    scanner = ns._CScannerBase.__new__(ns._CScannerBase)
    assert scanner.fScanState is None and scanner._fLog is None
    scanner._SetScanState(ns.kWaitingForData)  # nothing to announce to yet
    assert scanner.fScanState is ns.kWaitingForData


def test_constructor_arguments():
    with pytest.raises(TypeError):
        ns._CScannerBase(None, 2)
    with pytest.raises(TypeError):
        ns._CScannerBase(logger=None)


def test_a_script_scanner_is_driven_through_the_table():
    # Scan and _SetScanState of a script subclass are what a native caller
    # reaches; the probe module calls the table as passplanner will.
    from vorntest import nestsweepprobe as probe

    class Counting(ns._CScannerBase):
        def __init__(self):
            ns._CScannerBase.__init__(self)
            self.calls = []

        def Scan(self, end_time):
            self.calls.append(end_time)
            self._SetScanState(ns.kFinishedScanning)
            return self.fScanState

    scanner = Counting()
    assert probe.ScanThroughTable(scanner, 7) is ns.kFinishedScanning
    assert scanner.calls == [7.0] and type(scanner.calls[0]) is float
    with pytest.raises(NotImplementedError):
        probe.ScanThroughTable(ns._CScannerBase(), 1.0)

    class Confused(ns.CScanner):
        def Scan(self, end_time):
            return "finished"

    with pytest.raises(TypeError, match="scan state"):
        probe.ScanThroughTable(Confused(), 1.0)
    assert probe.States() == (ns.kReadyToScan, ns.kWaitingForData, ns.kFinishedScanning, ns.kTimedOut,
                              ns.kScanAbandoned)

    class Recording(ns._CScannerBase):
        def _SetScanState(self, state):
            self.asked = state

    rec = Recording()
    assert probe.SetStateThroughTable(rec, ns.kWaitingForData) is None
    assert rec.asked is ns.kWaitingForData and rec.fScanState is ns.kReadyToScan


def test_import_fails_naming_a_missing_bound_function():
    import subprocess
    import sys
    code = (
        "import sys, types\n"
        "import zorezive.typesolver, zorezive.nestblockstore, zorezive.utils, guiutils.vgtk, singleton\n"
        "real = sys.modules['zorezive.namefacts']\n"
        "fake = types.ModuleType(real.__name__)\n"
        "fake.__dict__.update(real.__dict__)\n"
        "fake.__vorn_exports__ = {k: v for k, v in real.__vorn_exports__.items() if k != 'BuildArgInfo'}\n"
        "sys.modules[real.__name__] = fake\n"
        "try:\n"
        "    import zorezive.nestsweep\n"
        "except ImportError as exc:\n"
        "    print('ImportError', 'BuildArgInfo' in str(exc))\n")
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout == "ImportError True\n"
