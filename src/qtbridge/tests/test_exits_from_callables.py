"""A KeyboardInterrupt or SystemExit raised by a callable the bridge calls
from the event loop ends the loops and comes out of exec_() as itself, once:
the program's own `except` and `finally` blocks run and nothing is printed.
Called from Python, the idle service's removal passes its report's on."""
import pytest

# How each callable is installed, and how the loop comes to call it.
CALLABLES = {
    "key": ("app.SetNativeKeyEventCallback(raising)",
            "QtCore.QTimer.singleShot(0, functools.partial(hooks.SendNativeKeyEvent, 10, 53, 0, '', ''))"),
    "file-open": ("app.SetFileOpenCallback(raising)",
                  "QtCore.QTimer.singleShot(0, functools.partial(hooks.SendFileOpenEvent, '/a.py'))"),
    "idle": ("svc = qtbridge.VGuiIdleCallbackSupport(lambda i: None)", "svc.AddCallback(raising, 0)"),
    # The callback's false answer removes it, and the report raises.
    "on-remove": ("svc = qtbridge.VGuiIdleCallbackSupport(raising)", "svc.AddCallback(lambda: False, 0)"),
}

# `runner` adds Python code that runs in the loop's pass (see IN_THE_PASS);
# the last line names what of it ran after the callable raised.
IN_THE_LOOP = """
raised = {error}
after = set()
doomed = None
def raising(*args):
    if doomed is not None:
        doomed.deleteLater()
    after.add("raised")
    raise raised
def ran(what):
    if "raised" in after:
        after.add(what)
{install}
{send}
{runner}
QtCore.QTimer.singleShot(3000, app.quit)  # the loop's end when the exception is lost
try:
    try:
        out("exec_ returned", app.exec_())
    finally:
        out("finally ran")
except (KeyboardInterrupt, SystemExit) as error:
    frames = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    out(type(error).__name__, error is raised, "raising" in frames)
out("ran after it", sorted(after - {{"raised"}}))
"""


def in_the_loop(callable_name, error, runner=""):
    install, send = CALLABLES[callable_name]
    return IN_THE_LOOP.format(error=error, install=install, send=send, runner=runner)


def error_name(error):
    return error.split("(")[0]


# A Ctrl-C in the key callback or an idle callable has tests of its own
# (test_native_keys.py, test_idle.py).
CASES = [(callable_name, error) for callable_name in CALLABLES
         for error in ("KeyboardInterrupt('stop')", "SystemExit(3)")
         if not (error.startswith("KeyboardInterrupt") and callable_name in ("key", "idle"))]


@pytest.mark.parametrize("callable_name, error", CASES,
                         ids=["%s-%s" % (name, error_name(error)) for name, error in CASES])
def test_exit_in_a_callable_comes_out_of_exec(clean_child, callable_name, error):
    child = clean_child(in_the_loop(callable_name, error), setup="import functools, traceback\n")
    assert child.lines == ["finally ran", "%s True True" % error_name(error), "ran after it []"], child


@pytest.mark.parametrize("error", ["KeyboardInterrupt('stop')", "SystemExit(3)"])
def test_exit_in_the_report_of_a_removal_asked_from_python_comes_out_of_the_call(clean_child, error):
    child = clean_child("""
        raised = {error}
        def raising(i):
            raise raised
        svc = qtbridge.VGuiIdleCallbackSupport(raising)
        cb = svc.AddCallback(lambda: True, 0)
        try:
            out("returned", svc.RemoveCallback(cb))
        except (KeyboardInterrupt, SystemExit) as error:
            out(type(error).__name__, error is raised)
        out("removed", not svc.RemoveCallback(cb))
    """.format(error=error))
    assert child.lines == ["%s True" % error_name(error), "removed True"], child


# The exception is handed on while the loop's pass still has Python code to
# run: a slot of a timer due in the same pass, the application's aboutToQuit,
# and the deferred delete of an object the callable dropped, seen by a slot
# on its `destroyed` and by its own event(); with an idle callable raising,
# also the key callback. Raised in that code it would be its own (PyQt5
# aborts on it, or a SystemExit ends the process there); it must wait for
# exec_() to return.
IN_THE_PASS = {
    "timer": "ticker = QtCore.QTimer()\nticker.setInterval(0)\nticker.timeout.connect(lambda: ran('timer'))\n"
             "ticker.start()",
    "aboutToQuit": "app.aboutToQuit.connect(lambda: ran('aboutToQuit'))",
    "destroyed": "doomed = QtCore.QObject()\ndoomed.destroyed.connect(lambda: ran('destroyed'))",
    "event": "class Doomed(QtCore.QObject):\n"
             "    def event(self, event):\n"
             "        if event.type() == QtCore.QEvent.DeferredDelete:\n"
             "            ran('event')\n"
             "        return super().event(event)\n"
             "doomed = Doomed()",
    # A timer of its own: singleShot(0) posts its call, which runs before
    # the timers of the pass.
    "key": "app.SetNativeKeyEventCallback(lambda event: ran('key'))\n"
           "keyer = QtCore.QTimer()\nkeyer.setSingleShot(True)\nkeyer.setInterval(0)\n"
           "keyer.timeout.connect(functools.partial(hooks.SendNativeKeyEvent, 10, 53, 0, '', ''))\nkeyer.start()",
}

PASS_CASES = [(source, runner, error) for source in ("idle", "key") for runner in IN_THE_PASS
              for error in ("KeyboardInterrupt('stop')", "SystemExit(3)") if source != runner]


@pytest.mark.parametrize("source, runner, error", PASS_CASES,
                         ids=["%s-%s-%s" % (source, runner, error_name(error))
                              for source, runner, error in PASS_CASES])
def test_exit_waits_for_the_python_code_of_the_loops_pass(clean_child, source, runner, error):
    child = clean_child(in_the_loop(source, error, IN_THE_PASS[runner]), setup="import functools, traceback\n")
    assert child.lines == ["finally ran", "%s True True" % error_name(error), "ran after it ['%s']" % runner], child


def test_exit_in_a_nested_loop_comes_out_where_that_loop_returns(clean_child):
    # An idle callable runs a loop of its own, with a timer whose slot runs
    # in each of its passes; another callable raises in it. The exception
    # comes out of the inner exec_(), through the first callable, and so out
    # of the application's.
    child = clean_child("""
        raised = KeyboardInterrupt("stop")
        def nesting():
            ticker = QtCore.QTimer()
            ticker.setInterval(0)
            ticker.timeout.connect(lambda: None)
            ticker.start()
            try:
                QtCore.QEventLoop().exec_()
                out("inner loop returned")
            finally:
                out("inner finally ran")
        def raising():
            raise raised
        svc = qtbridge.VGuiIdleCallbackSupport(lambda i: None)
        svc.AddCallback(nesting, 0)
        svc.AddCallback(raising, 1)
        QtCore.QTimer.singleShot(3000, app.quit)  # the loop's end when the exception is lost
        try:
            app.exec_()
        except KeyboardInterrupt as error:
            frames = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
            out("interrupt", error is raised, frames.count("nesting"), frames.count("raising"))
    """, setup="import traceback\n")
    assert child.lines == ["inner finally ran", "interrupt True 1 1"], child


def test_the_programs_own_post_loop_hook_runs_on_and_is_put_back(clean_child):
    # The bridge waits for the loop's end through PyQt5's post-loop hook, a
    # builtin the program may have set itself.
    setup = """
        import builtins, functools, traceback
        def programs_hook():
            out("program's hook")
        builtins.__pyQtPostEventLoopHook__ = programs_hook
    """
    child = clean_child(in_the_loop("idle", "KeyboardInterrupt('stop')") +
                        "out(builtins.__pyQtPostEventLoopHook__ is programs_hook)\n", setup=setup)
    assert child.lines == ["program's hook", "finally ran", "KeyboardInterrupt True True", "ran after it []",
                           "True"], child
