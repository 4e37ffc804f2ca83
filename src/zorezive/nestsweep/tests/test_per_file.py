"""_CPerFileInfo: the manager's services taken once, the analysis looked
up once, the active edit line kept current by its signal."""
import types

import pytest

from zorezive import nestsweep as ns
from zorezive import treeprobe as tp
from zorezive import utils
from zorezive.analysis import CZoReziveAnalysis
from vornbase import location

PY_ANALYZER = tp.CPGenAnalyzerImpl((3, 9, 0))
PYI_ANALYZER = tp.CPGenAnalyzerImpl((3, 9, 0))


@pytest.fixture
def mgr(registry):
    mgr = types.SimpleNamespace(fInfoCache=None, fLogicalAnalyzer=PY_ANALYZER, fPyiLogicalAnalyzer=PYI_ANALYZER,
                                fPrimaryScanName=":p", fNestBlockStore=None)
    registry.fAnalysisMgr = mgr
    return mgr


class Lookups:
    """The script layer's analysis lookup, answering `answer` and counting."""

    def __init__(self, monkeypatch, answer):
        self.asked = 0
        self.answer = answer

        def lookup(loc):
            self.asked += 1
            if isinstance(self.answer, Exception):
                raise self.answer
            return self.answer

        monkeypatch.setattr(utils, "GetAnalysisForLoc", lookup)


def loc(url):
    return location.CreateFromUrl(url)


@pytest.mark.parametrize("url, stub", [("file:///p/a.pyi", True), ("file:///p/a.PYI", True),
                                       ("file:///p/a.PyI", True), ("file:///p/a.py", False),
                                       ("file:///p/apyi", False)])
def test_the_analyzer_follows_the_kind_of_file(mgr, url, stub):
    info = ns._CPerFileInfo(loc(url))
    assert info.fPGenAnalyzer is (PYI_ANALYZER if stub else PY_ANALYZER)
    assert info.fPrimaryScanName == ":p" and info.fInfoCache is None and info.fNestBlockStore is None
    assert info.fMatchedDiskMTime is None and info._fActiveEditLineno == -1


@pytest.mark.parametrize("analyzer", [None, "not an analyzer", object()])
def test_other_analyzers_are_not_kept(mgr, analyzer):
    mgr.fLogicalAnalyzer = analyzer
    assert ns._CPerFileInfo(loc("file:///p/a.py")).fPGenAnalyzer is None


def test_the_manager_is_read_once(mgr):
    info = ns._CPerFileInfo(loc("file:///p/a.py"))
    mgr.fPrimaryScanName = ":x"
    assert info.fPrimaryScanName == ":p"


def test_construction_errors(mgr, loop):
    with pytest.raises(TypeError):
        ns._CPerFileInfo()
    with pytest.raises(TypeError):
        ns._CPerFileInfo(loc("file:///p/a.py"), 2)
    mgr.fInfoCache = "cache"
    with pytest.raises(TypeError, match="fInfoCache"):
        ns._CPerFileInfo(loc("file:///p/a.py"))
    mgr.fInfoCache = None
    mgr.fNestBlockStore = object()
    with pytest.raises(TypeError, match="fNestBlockStore"):
        ns._CPerFileInfo(loc("file:///p/a.py"))
    mgr.fNestBlockStore = ns.CNestBlockStore()
    try:
        assert ns._CPerFileInfo(loc("file:///p/a.py")).fNestBlockStore is mgr.fNestBlockStore
    finally:
        mgr.fNestBlockStore.destroy()
    del mgr.fPrimaryScanName
    with pytest.raises(AttributeError):
        ns._CPerFileInfo(loc("file:///p/a.py"))


def test_without_analysis_one_lookup_and_no_edit(mgr, monkeypatch):
    lookups = Lookups(monkeypatch, None)
    info = ns._CPerFileInfo(loc("file:///p/a.py"))
    assert [info.GetActiveEditLineno() for _ in range(3)] == [-1, -1, -1]
    assert info.GetAnalysis() is None and lookups.asked == 1


def test_a_failed_lookup_is_tried_again(mgr, monkeypatch):
    lookups = Lookups(monkeypatch, RuntimeError("no"))
    info = ns._CPerFileInfo(loc("file:///p/a.py"))
    with pytest.raises(RuntimeError):
        info.GetAnalysis()
    lookups.answer = None
    assert info.GetAnalysis() is None and lookups.asked == 2


def test_the_edit_line_follows_the_signal(mgr, monkeypatch):
    ana = CZoReziveAnalysis(loc("file:///p/a.py"))
    ana.fActiveEditLineno = 12
    lookups = Lookups(monkeypatch, ana)
    info = ns._CPerFileInfo(loc("file:///p/a.py"))
    assert info.GetActiveEditLineno() == 12
    ana.fActiveEditLineno = 99  # not read again: the signal carries changes
    ana.SetActiveEditLineno(40)
    assert info.GetActiveEditLineno() == 40 and lookups.asked == 1
    info.destroy()
    ana.SetActiveEditLineno(7)
    assert info._fActiveEditLineno == 40


def test_an_error_reading_the_edit_line_means_no_edit(mgr, monkeypatch, unraisable):
    # A value that cannot be read means no line is being edited (-1): 0
    # would mark the file's first line as edited and keep it from ever being
    # analysed.
    ana = CZoReziveAnalysis(loc("file:///p/a.py"))
    ana.fActiveEditLineno = "twelve"
    Lookups(monkeypatch, ana)
    info = ns._CPerFileInfo(loc("file:///p/a.py"))
    with unraisable() as seen:
        assert info.GetActiveEditLineno() == -1
    assert len(seen) == 1 and isinstance(seen[0][1], TypeError)
    assert "GetActiveEditLineno" in str(seen[0][0])
    ana.fActiveEditLineno = 2 ** 40
    with unraisable() as seen:
        assert info.GetActiveEditLineno() == -1
    assert isinstance(seen[0][1], OverflowError)


def test_a_bad_line_number_from_the_signal_is_refused(mgr, monkeypatch):
    ana = CZoReziveAnalysis(loc("file:///p/a.py"))
    ana.fActiveEditLineno = 3
    Lookups(monkeypatch, ana)
    info = ns._CPerFileInfo(loc("file:///p/a.py"))
    assert info.GetActiveEditLineno() == 3
    for bad in ("4", 2 ** 33, 4.0):
        with pytest.raises((TypeError, OverflowError)):
            info._CB_ActiveEditLinenoChanged(ana, bad)
    ana.SetActiveEditLineno("five")  # the emission reports it and goes on
    assert info.GetActiveEditLineno() == 3
