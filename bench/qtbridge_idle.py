"""qtbridge against the same work written in Python with PyQt5, offscreen:

- idle dispatch: ten callbacks at three priorities run for one second by
  VGuiIdleCallbackSupport, against a zero-interval QTimer whose handler walks
  a priority list by the same rule (each timer event calls the callbacks of
  the first priority that has any, in registration order);
- key events through VGuiByTypeEventFilter to a target's eventFilter, against
  a Python QObject.eventFilter that tests a set of types and forwards; mouse
  events, which neither shows the target, are timed too.

Prints callbacks and events per second, and ours / baseline (higher is
better for us)."""

import os
import time

import _paths  # noqa: F401
from _bench import report as bench_report

os.environ["QT_QPA_PLATFORM"] = "offscreen"

import qtbridge  # noqa: E402  (loads PyQt5)
from PyQt5 import QtCore, QtGui, QtWidgets  # noqa: E402

SECONDS = 1.0
PRIORITIES = [0] * 4 + [1] * 3 + [2] * 3  # ten callbacks
EVENTS = 200_000


class PyIdleDispatch:
    """The baseline: a priority list walked from one zero-interval timer."""

    def __init__(self):
        self.lists = {}  # priority -> [callable]
        self.timer = QtCore.QTimer()
        self.timer.setInterval(0)
        self.timer.timeout.connect(self.dispatch)

    def add(self, callback, priority):
        self.lists.setdefault(priority, []).append(callback)
        self.timer.start()

    def dispatch(self):
        for priority in sorted(self.lists):
            callbacks = self.lists[priority]
            for callback in list(callbacks):
                if not callback():
                    callbacks.remove(callback)
            if not callbacks:
                del self.lists[priority]
            return


def idle_calls_per_second(app, add):
    calls = [0]

    def callback():
        calls[0] += 1
        return True

    for priority in PRIORITIES:
        add(callback, priority)
    QtCore.QTimer.singleShot(int(SECONDS * 1000), app.quit)
    start = time.perf_counter()
    app.exec_()
    return calls[0] / (time.perf_counter() - start)


class Target(QtCore.QObject):
    def eventFilter(self, watched, event):
        return False


class PyByTypeFilter(QtCore.QObject):
    def __init__(self, target, types):
        super().__init__()
        self.target, self.types = target, frozenset(types)

    def eventFilter(self, watched, event):
        if event.type() in self.types:
            return self.target.eventFilter(watched, event)
        return False


def events_per_second(watched, event):
    send = QtWidgets.QApplication.sendEvent
    start = time.perf_counter()
    for _ in range(EVENTS):
        send(watched, event)
    return EVENTS / (time.perf_counter() - start)


def report(name, unit, ours, baseline):
    bench_report("qtbridge_idle " + name, ours, baseline, places=0, ratio_places=2, unit=unit + "/s")


def main():
    app = qtbridge.VGuiApplication.CreateInstance(["bench"])

    service = qtbridge.VGuiIdleCallbackSupport(lambda idle_id: None)
    ours = idle_calls_per_second(app, service.AddCallback)
    baseline_dispatch = PyIdleDispatch()
    baseline = idle_calls_per_second(app, baseline_dispatch.add)
    report("idle dispatch", "callbacks", ours, baseline)
    del service, baseline_dispatch

    key = QtGui.QKeyEvent(QtCore.QEvent.KeyPress, QtCore.Qt.Key_A, QtCore.Qt.NoModifier, "a")
    mouse = QtGui.QMouseEvent(QtCore.QEvent.MouseButtonPress, QtCore.QPointF(1, 1), QtCore.Qt.LeftButton,
                              QtCore.Qt.LeftButton, QtCore.Qt.NoModifier)
    types = [QtCore.QEvent.KeyPress, QtCore.QEvent.KeyRelease]
    target = Target()
    results = {}
    for name, make in (("ours", lambda: qtbridge.VGuiByTypeEventFilter(target)),
                       ("baseline", lambda: PyByTypeFilter(target, types))):
        watched = QtCore.QObject()
        event_filter = make()
        if name == "ours":
            event_filter.SetValidEventTypes(types)
        watched.installEventFilter(event_filter)
        results[name] = (events_per_second(watched, key), events_per_second(watched, mouse))
    report("key events to the target", "events", results["ours"][0], results["baseline"][0])
    report("mouse events passed by", "events", results["ours"][1], results["baseline"][1])


if __name__ == "__main__":
    main()
