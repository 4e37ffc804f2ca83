"""The Qt bridge at work, offscreen: idle callbacks by priority (one of them
running a nested event loop) and key events through a filter by type."""
import os
import subprocess
import sys
import tempfile

from vorn_commands import command


def _pyqt5_folder():
    """The folder holding PyQt5 as the runtime interpreter sees it with its
    site folders, or None."""
    try:
        # Isolated: the current folder (which may be gone) is not on its path.
        probe = "import os, PyQt5; print(os.path.dirname(PyQt5.__path__[0]))"
        found = subprocess.run([sys.executable, "-I", "-c", probe], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               universal_newlines=True)
    except OSError:
        return None
    return found.stdout.strip() if found.returncode == 0 else None


def _load_qt():
    """(QtCore, QtGui, QtWidgets, qtbridge), or None when PyQt5 is missing.
    Debian's PyQt5 is in the system's site folders, which an interpreter
    started without site processing (as the launcher starts it) does not see."""
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    if not os.environ.get("XDG_RUNTIME_DIR"):
        os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="vorn-runtime-")
    try:
        import PyQt5  # noqa: F401
    except ImportError:
        folder = _pyqt5_folder()
        if folder and folder not in sys.path:
            sys.path.append(folder)
    try:
        from PyQt5 import QtCore, QtGui, QtWidgets
        import qtbridge
    except ImportError as exc:
        print("qt-idle: the Qt bridge is not available here (%s)" % exc)
        return None
    return QtCore, QtGui, QtWidgets, qtbridge


def _run_idle_callbacks(QtCore, app, qtbridge):
    """Three callbacks at priorities 1 and 5; the first opens a nested event
    loop in its second call, inside which the others keep running."""
    state = {"analyse": 0, "status": 0, "nested": None, "left": 3}

    def on_remove(idle_id):
        print("removed idle %d" % idle_id)
        state["left"] -= 1
        if state["left"] == 0:
            app.quit()

    def where():
        return " (in the nested loop)" if state["nested"] is not None else ""

    def analyse():
        state["analyse"] += 1
        print("analyse %d%s" % (state["analyse"], where()))
        if state["analyse"] == 2:
            state["nested"] = QtCore.QEventLoop()
            print("analyse 2: opens a nested event loop")
            state["nested"].exec_()
            state["nested"] = None
            print("analyse 2: nested event loop done")
        return state["analyse"] < 3

    def status():
        state["status"] += 1
        print("status %d%s" % (state["status"], where()))
        if state["nested"] is not None and state["status"] == 2:
            state["nested"].quit()
        return state["analyse"] < 3

    def flush():
        print("flush%s" % where())
        return False

    service = qtbridge.VGuiIdleCallbackSupport(on_remove)
    ids = [service.AddCallback(analyse, 1), service.AddCallback(status, 5), service.AddCallback(flush, 5)]
    print("idle callbacks %s: analyse at priority 1, status and flush at priority 5" % ids)
    QtCore.QTimer.singleShot(10000, app.quit)  # a safety net, never reached
    app.exec_()
    return state["left"] == 0


def _filter_key_events(QtCore, QtGui, QtWidgets, qtbridge):
    """Key presses on a line edit go to a target's eventFilter first; the
    target swallows "x" and lets everything else through."""
    class KeyTarget(QtCore.QObject):
        def eventFilter(self, watched, event):
            swallow = event.text() == "x"
            print("target sees key press %r: %s" % (event.text(), "swallowed" if swallow else "passed on"))
            return swallow

    target = KeyTarget()
    editor = QtWidgets.QLineEdit()
    key_filter = qtbridge.VGuiByTypeEventFilter.CreateInstance(target, editor)
    key_filter.SetValidEventTypes([QtCore.QEvent.KeyPress])
    editor.installEventFilter(key_filter)
    for text, key in (("x", QtCore.Qt.Key_X), ("y", QtCore.Qt.Key_Y)):
        event = QtGui.QKeyEvent(QtCore.QEvent.KeyPress, key, QtCore.Qt.NoModifier, text)
        QtWidgets.QApplication.sendEvent(editor, event)
    mouse = QtGui.QMouseEvent(QtCore.QEvent.MouseButtonPress, QtCore.QPointF(2, 2), QtCore.Qt.LeftButton,
                              QtCore.Qt.LeftButton, QtCore.Qt.NoModifier)
    QtWidgets.QApplication.sendEvent(editor, mouse)
    print("line edit text: %r (the mouse press went straight to it)" % editor.text())
    return editor.text() == "y"


@command
def qt_idle(args):
    """Runs the Qt bridge offscreen, idle callbacks and key events. Three idle callbacks at two priorities
    (one through a nested event loop), then key events through a filter by
    type, printing each call in order."""
    qt = _load_qt()
    if qt is None:
        return 1
    QtCore, QtGui, QtWidgets, qtbridge = qt
    app = qtbridge.VGuiApplication.CreateInstance(["vorn"])
    ok = _run_idle_callbacks(QtCore, app, qtbridge)
    ok = _filter_key_events(QtCore, QtGui, QtWidgets, qtbridge) and ok
    return 0 if ok else 1


qt_idle.takes_project = False
