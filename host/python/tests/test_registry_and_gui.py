"""The registry's "changed", the GUI manager and the source editor stand-ins."""
from edit.editor import CSourceEditor
from guiutils.guimgr import CGuiMgr
from singleton import CSingletons, GetSingletons
from vornbase import location


def test_registry_announces_each_manager_set():
    registry = CSingletons()
    heard = []
    registry.connect("changed", lambda reg, name: heard.append((reg, name)))
    assert registry.fGuiMgr is None and registry.fAnalysisMgr is None
    registry.fGuiMgr = "gui"
    registry.fPrefMgr = None
    assert heard == [(registry, "fGuiMgr"), (registry, "fPrefMgr")]
    assert registry.fGuiMgr == "gui"
    assert GetSingletons() is GetSingletons() and isinstance(GetSingletons(), CSingletons)
    try:
        registry.fOther = 1
    except AttributeError:
        pass
    else:
        raise AssertionError("the registry has only its slots")
    registry.destroy()


def test_gui_manager_documents():
    a, b = location.CreateFromUrl("file:///g/a.py"), location.CreateFromUrl("file:///g/b.py")
    gui = CGuiMgr()
    heard = []
    gui.connect("active-document-changed", lambda mgr: heard.append(mgr.GetActiveDocument()))
    ed_a, ed_b = CSourceEditor(a), CSourceEditor(b)
    help_page = object()
    gui.SetDocuments([ed_a, help_page, ed_b], active=ed_b, visible=[ed_b, help_page])
    assert heard == [ed_b] and ed_b.fCache.fLocation is b
    assert gui.GetDocuments() == [b]
    assert gui.GetDocuments(visible_only=False) == [a, b]
    assert gui.GetDocuments(visible_only=False, include_help=True) == [a, None, b]
    gui.destroy()
