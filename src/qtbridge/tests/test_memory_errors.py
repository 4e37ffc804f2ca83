"""The methods written by hand in the bindings raise MemoryError where C++
runs out of memory, in place of ending the process (each case runs in a
child process, under a limit on its address space)."""
import pytest

LIMITED = """
import resource
def limit_memory(extra_mb):
    with open("/proc/self/statm") as statm:
        used = int(statm.read().split()[0]) * resource.getpagesize()
    resource.setrlimit(resource.RLIMIT_AS, (used + extra_mb * 2**20, resource.RLIM_INFINITY))
"""


def test_application_from_a_sequence_too_long_for_memory(qt_child):
    child = qt_child("""
        class Endless:
            def __len__(self):
                return 2**31 - 2
            def __getitem__(self, index):
                return "arg"
        limit_memory(512)
        try:
            qtbridge.VGuiApplication.CreateInstance(Endless())
        except MemoryError:
            out("MemoryError")
        out(type(qtbridge.VGuiApplication.CreateInstance(["test"])).__name__)
    """, app=False, setup=LIMITED)
    assert child.returncode == 0, child
    assert child.lines == ["MemoryError", "VGuiApplication"]


def test_event_types_too_many_for_memory_leave_the_old_ones(qt_child):
    child = qt_child("""
        target = QtCore.QObject()
        watched = QtCore.QObject()
        seen = []
        target.eventFilter = lambda obj, event: seen.append(event.type()) or False
        event_filter = qtbridge.VGuiByTypeEventFilter(target)
        event_filter.SetValidEventTypes([QtCore.QEvent.User])
        watched.installEventFilter(event_filter)
        limit_memory(256)
        try:
            event_filter.SetValidEventTypes(range(2**31 - 1))
        except MemoryError:
            out("MemoryError")
        QtCore.QCoreApplication.sendEvent(watched, QtCore.QEvent(QtCore.QEvent.User))
        QtCore.QCoreApplication.sendEvent(watched, QtCore.QEvent(QtCore.QEvent.Type(QtCore.QEvent.User + 1)))
        out(seen == [QtCore.QEvent.User])
    """, setup=LIMITED)
    assert child.returncode == 0, child
    assert child.lines == ["MemoryError", "True"]
