"""VGuiIdleCallbackSupport destroyed by its own callbacks or removal reports,
and at exit in reference cycles, and the interrupt a callback raises, handed
on whatever SIGINT's disposition.
Each scenario runs in a child process (where a use of freed memory may
crash), and under valgrind as well where the machine has it."""
import pytest

PRELUDE = """
import gc, signal, sys, traceback, weakref
import qtbridge
from PyQt5 import QtCore, sip
app = qtbridge.VGuiApplication.CreateInstance(["test"])

def spin(ms):
    loop = QtCore.QEventLoop()
    QtCore.QTimer.singleShot(ms, loop.quit)
    loop.exec_()
"""


# Each scenario drops the service's last reference (or sip.deletes it) in a
# callback, in the removal report a pass makes, or in the report of a
# RemoveCallback called from Python. Afterwards nothing of the service is
# called, everything it held is released, and the event loop runs on.
DESTROYED_BY_ITS_OWN_CODE = """
def scenario(how, where):
    log = []
    holder = []
    def destroy():
        if how == "drop":
            holder.clear()
        else:
            sip.delete(holder[0])
    def on_remove(i):
        log.append("removed %d" % i)
        if where != "callback":
            destroy()
    def first():
        log.append("first")
        if where == "callback":
            destroy()
        return where == "RemoveCallback"
    def second():
        log.append("second")
        return True
    holder.append(qtbridge.VGuiIdleCallbackSupport(on_remove))
    holder[0].AddCallback(first, 0)
    holder[0].AddCallback(second, 0)
    refs = [weakref.ref(f) for f in (first, second, on_remove)]
    del first, second, on_remove
    spin(50)
    if where == "RemoveCallback":
        held = holder[0]  # the call itself holds the wrapper: only sip.delete ends it
        print(held.RemoveCallback(1))
        del held
    calls = len(log)
    spin(50)
    gc.collect()
    print(how, where, list(dict.fromkeys(log)), len(log) == calls, [ref() is None for ref in refs])

for how in ("drop", "sip.delete"):
    for where in ("callback", "report"):
        scenario(how, where)
scenario("sip.delete", "RemoveCallback")
print("loop runs on")
"""

EXPECTED = [
    "drop callback ['first'] True [True, True, True]",
    "drop report ['first', 'removed 1'] True [True, True, True]",
    "sip.delete callback ['first'] True [True, True, True]",
    "sip.delete report ['first', 'removed 1'] True [True, True, True]",
    "True",
    "sip.delete RemoveCallback ['first', 'second', 'removed 1'] True [True, True, True]",
    "loop runs on",
]


@pytest.mark.parametrize("runner", ["qt_child", "valgrind_child"], ids=["plain", "valgrind"])
def test_service_destroyed_by_its_own_callback_or_report(request, runner):
    child = request.getfixturevalue(runner)(PRELUDE + DESTROYED_BY_ITS_OWN_CODE, prelude=False)
    assert child.returncode == 0 and "Invalid" not in child.stderr, child
    assert child.lines == EXPECTED, child


# Services alive in reference cycles until the interpreter exits (as the
# planner's gc.freeze() keeps them): PyQt5's exit clean-up deletes each while
# it walks sip's wrappers, and nothing the destructor does may free the
# wrapper under that walk.
IN_CYCLES_AT_EXIT = """
class Owner:
    def __init__(self):
        self.svc = qtbridge.VGuiIdleCallbackSupport(self.removed)
    def removed(self, i):
        pass
Owner()
held = qtbridge.VGuiIdleCallbackSupport(lambda i: None)
held.AddCallback(lambda: held.GetBlocked(), 0)
del held
spin(20)
print("exiting")
"""


def test_services_in_cycles_at_exit_leave_the_wrapper_walk_whole(valgrind_child):
    child = valgrind_child(PRELUDE + IN_CYCLES_AT_EXIT, prelude=False)
    assert child.lines == ["exiting"], child


# A callback raises KeyboardInterrupt under each disposition of SIGINT: the
# very exception comes out of exec_(), once, and no handler is called.
INTERRUPTED = """
handled = []
signal.signal(signal.SIGINT, {disposition})
raised = KeyboardInterrupt("from the callback")
def interrupted():
    raise raised
svc = qtbridge.VGuiIdleCallbackSupport(lambda i: None)
svc.AddCallback(interrupted, 0)
QtCore.QTimer.singleShot(3000, app.quit)  # the loop's end when the interrupt is lost
try:
    app.exec_()
    print("no interrupt")
except KeyboardInterrupt as error:
    frames = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    print("interrupt", error is raised, "interrupted" in frames)
for _ in range(3):
    spin(20)
print("handler called", len(handled))
"""


@pytest.mark.parametrize("disposition", [
    "signal.SIG_IGN", "lambda *args: handled.append(args)", "signal.default_int_handler"],
    ids=["ignored", "own-handler", "default"])
def test_interrupt_in_a_callback_is_raised_once_as_itself(clean_child, disposition):
    child = clean_child(PRELUDE + INTERRUPTED.format(disposition=disposition), prelude=False)
    assert child.lines == ["interrupt True True", "handler called 0"]
