"""Loading qtbridge: PyQt5 first, every name exported, the key constants, and
clean failures when PyQt5's sip or QtCore is not what the module needs."""
import json
import os

import pytest

# Apple's virtual key codes, AppKit's modifier masks and event types, and
# IOKit's left-option mask.
KEY_CONSTANTS = {
    "MackVK_Return": 0x24, "MackVK_Tab": 0x30, "MackVK_Space": 0x31, "MackVK_Delete": 0x33,
    "MackVK_Escape": 0x35, "MackVK_Command": 0x37, "MackVK_Shift": 0x38, "MackVK_CapsLock": 0x39,
    "MackVK_Option": 0x3A, "MackVK_Control": 0x3B, "MackVK_RightShift": 0x3C, "MackVK_RightOption": 0x3D,
    "MackVK_RightControl": 0x3E, "MackVK_Function": 0x3F, "MackVK_F17": 0x40, "MackVK_VolumeUp": 0x48,
    "MackVK_VolumeDown": 0x49, "MackVK_Mute": 0x4A, "MackVK_F18": 0x4F, "MackVK_F19": 0x50,
    "MackVK_F20": 0x5A, "MackVK_F5": 0x60, "MackVK_F6": 0x61, "MackVK_F7": 0x62, "MackVK_F3": 0x63,
    "MackVK_F8": 0x64, "MackVK_F9": 0x65, "MackVK_F11": 0x67, "MackVK_F13": 0x69, "MackVK_F16": 0x6A,
    "MackVK_F14": 0x6B, "MackVK_F10": 0x6D, "MackVK_F12": 0x6F, "MackVK_F15": 0x71, "MackVK_Help": 0x72,
    "MackVK_Home": 0x73, "MackVK_PageUp": 0x74, "MackVK_ForwardDelete": 0x75, "MackVK_F4": 0x76,
    "MackVK_End": 0x77, "MackVK_F2": 0x78, "MackVK_PageDown": 0x79, "MackVK_F1": 0x7A,
    "MackVK_LeftArrow": 0x7B, "MackVK_RightArrow": 0x7C, "MackVK_DownArrow": 0x7D, "MackVK_UpArrow": 0x7E,
    "MacNSAlphaShiftKeyMask": 1 << 16, "MacNSShiftKeyMask": 1 << 17, "MacNSControlKeyMask": 1 << 18,
    "MacNSAlternateKeyMask": 1 << 19, "MacNSCommandKeyMask": 1 << 20, "MacNSNumericPadKeyMask": 1 << 21,
    "MacNSHelpKeyMask": 1 << 22,
    "MacNSKeyDown": 10, "MacNSKeyUp": 11, "MacNSFlagsChanged": 12,
    "MacNX_DEVICELALTKEYMASK": 0x20,
}

EXPORTED = ["EnsureInvalidateOnDelete", "GetWrappedDescendents", "MacModifierFlags", "MacNSEventRef",
            "VGuiApplication", "VGuiByTypeEventFilter", "VGuiIdleCallbackSupport"]


@pytest.fixture(scope="module")
def module_view(tmp_path_factory, built_modules):
    """What a fresh child sees on importing qtbridge, before anything else."""
    import subprocess
    import sys
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env.update(PYTHONPATH=built_modules, QT_QPA_PLATFORM="offscreen")
    code = """if True:
        import json, sys
        before = sorted(m for m in sys.modules if m.startswith("PyQt5"))
        import qtbridge
        members = {n: v for n, v in vars(qtbridge).items() if isinstance(v, qtbridge.MacModifierFlags)}
        print(json.dumps({
            "before": before,
            "after": sorted(m for m in sys.modules if m.startswith("PyQt5")),
            "names": sorted(n for n in vars(qtbridge) if not n.startswith("_")),
            "members": {n: int(v) for n, v in members.items()},
            "int_members": all(isinstance(v, int) for v in members.values()),
        }))
    """
    proc = subprocess.run([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=120)
    assert proc.returncode == 0 and proc.stderr == "", proc.stderr
    return json.loads(proc.stdout)


def test_import_loads_pyqt5_first_and_exports_every_name(module_view):
    assert module_view["before"] == []
    assert {"PyQt5.sip", "PyQt5.QtCore", "PyQt5.QtGui", "PyQt5.QtWidgets"} <= set(module_view["after"])
    assert set(EXPORTED) <= set(module_view["names"])
    assert set(module_view["names"]) - set(EXPORTED) == set(KEY_CONSTANTS)


@pytest.mark.parametrize("name,value", sorted(KEY_CONSTANTS.items()))
def test_key_constant(module_view, name, value):
    assert module_view["members"][name] == value


def test_every_constant_is_an_int_member_of_the_enumeration(module_view):
    assert len(module_view["members"]) == 58
    assert module_view["int_members"]


@pytest.fixture
def fake_pyqt5(tmp_path):
    """A PyQt5 package of its own: returns a function that fills it."""
    package = tmp_path / "fake" / "PyQt5"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")

    def make(sip=None, modules=("QtCore", "QtGui", "QtWidgets")):
        if sip is None:  # the real sip module, in the fake package
            import PyQt5.sip
            os.symlink(PyQt5.sip.__file__, package / os.path.basename(PyQt5.sip.__file__))
        else:
            (package / "sip.py").write_text(sip)
        for name in modules:
            (package / (name + ".py")).write_text("")
        return package.parent

    return make


def test_sip_without_its_programming_interface_fails_the_import(qt_child, fake_pyqt5):
    folder = fake_pyqt5(sip="setdeleted = None\n")
    child = qt_child("""
        try:
            import qtbridge
        except AttributeError as exc:
            print(exc)
    """, prelude=False, path=[folder])
    assert child.returncode == 0, child
    assert child.lines == ["PyQt5.sip._C_API is missing or has the wrong type"]


def test_qtcore_without_metacast_is_an_import_error_not_an_abort(qt_child, fake_pyqt5):
    folder = fake_pyqt5()
    child = qt_child("""
        try:
            import qtbridge
        except ImportError as exc:
            print(type(exc).__name__, exc)
        print("still running")
    """, prelude=False, path=[folder])
    assert child.returncode == 0, child
    assert child.lines == ["ImportError Unable to import qtcore_qt_metacast", "still running"]


def test_instances_made_without_init_raise_and_are_collected(clean_child):
    child = clean_child("""
        calls = [(qtbridge.MacNSEventRef, lambda obj: obj.keyCode()),
                 (qtbridge.VGuiApplication, lambda obj: obj.SetFileOpenCallback(print)),
                 (qtbridge.VGuiByTypeEventFilter, lambda obj: obj.SetValidEventTypes([1])),
                 (qtbridge.VGuiIdleCallbackSupport, lambda obj: obj.AddCallback(print, 0))]
        for cls, call in calls:
            obj = cls.__new__(cls)
            try:
                call(obj)
            except RuntimeError as exc:
                out(exc)
            obj.itself = obj
            alive = weakref.ref(obj)
            del obj
            gc.collect()
            out(alive() is None)
    """, app=False)
    names = ["MacNSEventRef", "VGuiApplication", "VGuiByTypeEventFilter", "VGuiIdleCallbackSupport"]
    assert child.lines == [line for name in names
                           for line in ("super-class __init__() of type %s was never called" % name, "True")]


def test_none_is_refused_where_a_method_takes_an_event(clean_child):
    # Each reads the event it is given: None is refused before that.
    child = clean_child("""
        app = qtbridge.VGuiApplication()
        calls = [lambda: app.event(None),
                 lambda: qtbridge.VGuiIdleCallbackSupport(None).timerEvent(None),
                 lambda: qtbridge.VGuiByTypeEventFilter(QtCore.QObject()).eventFilter(QtCore.QObject(), None)]
        for call in calls:
            try:
                call()
            except TypeError:
                out("TypeError")
        out(type(app.event(QtCore.QEvent(QtCore.QEvent.User))).__name__)  # a real event goes on
    """, app=False)
    assert child.lines == ["TypeError"] * 3 + ["bool"]
