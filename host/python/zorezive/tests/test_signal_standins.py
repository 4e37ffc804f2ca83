"""The source analysis and analysis factory stand-ins: class signals that
reach handlers connected on the class."""
import gc
import logging

import pytest

from vornbase import location
from zorezive import analysis, manager


def test_scope_logicals_modified_carries_the_analysis_and_the_scopes():
    loc = location.CreateFromUrl("file:///p/a.py")
    seen = []
    conn = analysis.CZoReziveAnalysis.class_connect("scope-logicals-modified",
                                                    lambda ana, names: seen.append((ana, names)))
    try:
        ana = analysis.CZoReziveAnalysis(loc)
        ana.ScopeLogicalsModified(["f", "C"])
        assert seen == [(ana, {"f", "C"})] and ana.fLocation is loc
    finally:
        analysis.CZoReziveAnalysis.class_disconnect(conn)


def test_import_resolution_changed_reaches_class_handlers_until_disconnected():
    calls = []
    conn = manager.CAnalysisFactory.class_connect("import-resolution-changed", lambda *args: calls.append(args))
    factory = manager.CAnalysisFactory()
    factory.ImportResolutionChanged()
    manager.CAnalysisFactory.class_disconnect(conn)
    factory.ImportResolutionChanged()
    assert calls == [()]


def test_an_analysis_interrupted_while_it_is_made_goes_quietly(monkeypatch, caplog):
    from zorezive import llinecache

    def Interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(llinecache, "CStanzaCache", Interrupted)
    with pytest.raises(KeyboardInterrupt):
        analysis.CZoReziveAnalysis(location.CreateFromUrl("file:///p/a.py"))
    gc.collect()
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.ERROR] == []
