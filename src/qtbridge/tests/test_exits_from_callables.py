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

IN_THE_LOOP = """
raised = {error}
def raising(*args):
    raise raised
{install}
{send}
QtCore.QTimer.singleShot(3000, app.quit)  # the loop's end when the exception is lost
try:
    try:
        out("exec_ returned", app.exec_())
    finally:
        out("finally ran")
except (KeyboardInterrupt, SystemExit) as error:
    frames = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    out(type(error).__name__, error is raised, "raising" in frames)
"""

# A Ctrl-C in the key callback or an idle callable has tests of its own
# (test_native_keys.py, test_idle.py).
CASES = [(callable_name, error) for callable_name in CALLABLES
         for error in ("KeyboardInterrupt('stop')", "SystemExit(3)")
         if not (error.startswith("KeyboardInterrupt") and callable_name in ("key", "idle"))]


@pytest.mark.parametrize("callable_name, error", CASES,
                         ids=["%s-%s" % (name, error.split("(")[0]) for name, error in CASES])
def test_exit_in_a_callable_comes_out_of_exec(clean_child, callable_name, error):
    install, send = CALLABLES[callable_name]
    child = clean_child(IN_THE_LOOP.format(error=error, install=install, send=send),
                        setup="import functools, traceback\n")
    assert child.lines == ["finally ran", "%s True True" % error.split("(")[0]], child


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
    assert child.lines == ["%s True" % error.split("(")[0], "removed True"], child
