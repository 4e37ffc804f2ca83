"""The tracing core driven directly: each case is a small script run with
stepcore in a child process of every interpreter pyenv holds; it prints its
findings as one JSON line."""
import json
import os
import subprocess
import textwrap

import pytest

from test_debugging_run import BUILD, VERSIONS, interpreter

PRELUDE = '''
from __future__ import print_function
import json, os, sys, threading
import stepcore
try:
    import __builtin__ as builtins
except ImportError:
    import builtins

events, actions, quits, imports = [], [], [], []
HERE = os.path.abspath(__file__)

def note(kind, frame, *extra):
    events.append([kind, frame.f_code.co_name, frame.f_lineno] + list(extra))

def act():
    action = actions.pop(0) if actions else "continue_run"
    if isinstance(action, tuple):
        getattr(stepcore, action[0])(*action[1:])
    else:
        getattr(stepcore, action)()

def line_cb(frame):
    note("line", frame)
    act()

def return_cb(frame, value):
    note("return", frame, repr(value))
    act()

def exception_cb(frame, info):
    events.append(["exception", info[0].__name__])
    act()

def quit_cb():
    quits.append(1)

def thread_hooks(install):
    threading.settrace(stepcore.bootstrap_new_thread if install else None)

def init(mode=2, import_cb=None):
    stepcore.init(0.0, mode, thread_hooks, lambda name, unused: None, lambda: None, line_cb,
                  return_cb, exception_cb, quit_cb, import_cb, builtins.__import__, None, {})

def first_line(function):
    return function.__code__.co_firstlineno

def done(**result):
    print("RESULT " + json.dumps(result))
'''


@pytest.fixture(params=VERSIONS)
def python(request):
    return interpreter(request.param)


def run_case(python, tmp_path, body, *args):
    script = tmp_path / "case.py"
    script.write_text(PRELUDE + textwrap.dedent(body))
    env = dict(os.environ, PYTHONPATH=os.path.join(BUILD, "python"), PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.run([python, "-O", str(script)] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, env=env, timeout=60)
    results = [line[7:] for line in proc.stdout.splitlines() if line.startswith("RESULT ")]
    assert proc.returncode == 0 and results, proc.stdout + proc.stderr
    return json.loads(results[-1])


def test_raise_exception_acts_on_the_named_thread(python, tmp_path):
    result = run_case(python, tmp_path, '''
        init()
        ready, out = threading.Event(), {}
        def worker():
            out["id"] = stepcore.get_current_tstate_id()
            ready.set()
            try:
                while True:
                    threading.Event().wait(0.01)
            except ValueError as exc:
                out["caught"] = str(exc)
        stepcore.start_trace()
        thread = threading.Thread(target=worker)
        thread.start()
        ready.wait()
        stepcore.raise_exception(out["id"], ValueError("stop now"))
        thread.join(10)
        stepcore.stop_trace()
        done(caught=out.get("caught"), alive=thread.is_alive())
    ''')
    assert result == {"caught": "stop now", "alive": False}


def test_ignored_exception_locations(python, tmp_path):
    (tmp_path / "linked").symlink_to(tmp_path)
    result = run_case(python, tmp_path, '''
        init()
        linked = os.path.join(os.path.dirname(HERE), "linked", os.path.basename(HERE))
        stepcore.ignore_exception_loc(HERE, (3, 5), 1)
        stepcore.ignore_exception_loc(HERE, 12, 1)
        asked = [stepcore.exception_loc_ignored(HERE, loc) for loc in [(3, 5), (4, 4), 8, 12, (12, 0)]]
        through_link = stepcore.exception_loc_ignored(linked, (3, 5))
        stepcore.ignore_exception_loc(HERE, (3, 5), 1)
        stepcore.ignore_exception_loc(HERE, (3, 5), 0)
        done(asked=asked, through_link=through_link, after_removal=stepcore.exception_loc_ignored(HERE, (3, 5)))
    ''')
    # Locations are compared whole: a pair with the same sum is another place.
    assert result == {"asked": [1, 0, 0, 1, 0], "through_link": 1, "after_removal": 0}


@pytest.mark.parametrize("ignored, expected", [(False, [["exception", "KeyError"]]), (True, [])])
def test_ignored_location_silences_the_callback(python, tmp_path, ignored, expected):
    result = run_case(python, tmp_path, '''
        def f():
            try:
                raise KeyError("k")
            except KeyError:
                return "handled"
        init(mode=1)
        if %s:
            stepcore.ignore_exception_loc(HERE, first_line(f) + 2, 1)
        stepcore.start_trace()
        value = f()
        stepcore.stop_trace()
        done(events=events, value=value)
    ''' % ignored)
    assert result == {"events": expected, "value": "handled"}


def test_condition_keeps_the_programs_pending_exception(python, tmp_path):
    result = run_case(python, tmp_path, '''
        def g():
            try:
                raise ValueError("mine")
            except ValueError:
                x = 1
                return sys.exc_info()[0].__name__
        init()
        stepcore.set_break(HERE, "", first_line(g) + 4, 1, 0, "no_such_name > 1", 0)
        stepcore.start_trace()
        value = g()
        stepcore.stop_trace()
        done(events=events, value=value, line=first_line(g) + 4)
    ''')
    assert result["events"] == [["line", "g", result["line"]]]
    assert result["value"] == "ValueError"


def test_step_over_line_range_runs_through_the_range(python, tmp_path):
    result = run_case(python, tmp_path, '''
        def loop():
            total = 0
            for i in range(3):
                total += i
            return total
        start = first_line(loop)
        init()
        stepcore.set_break(HERE, "", start + 1, 1, 0, None, 0)
        actions.append(("step_over_line_range", start + 2, start + 3))
        stepcore.start_trace()
        loop()
        stepcore.stop_trace()
        done(lines=[e[2] - start for e in events if e[0] == "line"])
    ''')
    assert result == {"lines": [1, 4]}


def test_step_out_to_a_frame_off_the_stack_stops_at_the_next_line(python, tmp_path):
    # The frame given has returned already: no frame is called from it, so
    # the next event of the thread stops, the line after the breakpoint's.
    result = run_case(python, tmp_path, '''
        def finished():
            return sys._getframe()
        def inner():
            return 2
        def work():
            a = 1
            b = inner()
            return a + b
        gone = finished()
        start = first_line(work)
        init()
        stepcore.set_break(HERE, "", start + 1, 1, 1, None, 0)
        actions.append(("step_out_to_frame", gone))
        stepcore.start_trace()
        work()
        stepcore.stop_trace()
        done(stops=[[e[0], e[1], e[2] - start] for e in events])
    ''')
    assert result["stops"] == [["line", "work", 1], ["line", "work", 2]]


def test_breakpointhook_stops_at_the_callers_line(python, tmp_path):
    result = run_case(python, tmp_path, '''
        def h():
            a = 1
            stepcore.breakpointhook()
            b = 2
        init()
        stepcore.start_trace()
        h()
        stepcore.stop_trace()
        done(events=[[e[0], e[1], e[2] - first_line(h)] for e in events])
    ''')
    assert result == {"events": [["line", "h", 2]]}


def test_import_callback_and_new_module_list(python, tmp_path):
    (tmp_path / "mod_a.py").write_text("A = 1\n")
    (tmp_path / "mod_b.py").write_text("B = 2\n")
    result = run_case(python, tmp_path, '''
        seen = []
        def on_import(module):
            if module.__name__.startswith("mod_"):
                seen.append(module.__name__)
            if module.__name__ == "mod_a":
                import mod_b  # imported by the callback itself: not reported
        sys.path.insert(0, os.path.dirname(HERE))
        init(import_cb=on_import)
        stepcore.start_trace()
        import mod_a
        first = [os.path.basename(p) for p in stepcore.get_new_imports() if "mod_" in p]
        import mod_b
        second = stepcore.get_new_imports()
        stepcore.stop_trace()
        done(seen=seen, first=first, second=second)
    ''')
    assert result == {"seen": ["mod_a", "mod_b"], "first": ["mod_a.py"], "second": []}


@pytest.mark.parametrize("autoquit, quits", [(1, 1), (0, 0)])
def test_quit_when_a_bottom_frame_is_left(python, tmp_path, autoquit, quits):
    result = run_case(python, tmp_path, '''
        init()
        stepcore.set_autoquit(%d)
        stepcore.start_trace()
        thread = threading.Thread(target=lambda: None)
        thread.start()
        thread.join()
        stepcore.stop_trace()
        done(quits=len(quits))
    ''' % autoquit)
    assert result == {"quits": quits}


def test_debug_server_lock_is_recursive(python, tmp_path):
    result = run_case(python, tmp_path, '''
        init()
        got = [stepcore.acquire_dbgserver_mutex(), stepcore.acquire_dbgserver_mutex()]
        stepcore.release_dbgserver_mutex()
        held_once = stepcore.dbgserver_mutex_held()
        stepcore.release_dbgserver_mutex()
        done(got=got, held=[held_once, stepcore.dbgserver_mutex_held()])
    ''')
    assert result == {"got": [1, 1], "held": [1, 0]}


def test_reset_keeps_settings_and_empties_threads(python, tmp_path):
    result = run_case(python, tmp_path, '''
        init(mode=5)
        stepcore.set_always_stop_excepts((KeyError,))
        stepcore.start_trace()
        stepcore.stop_trace()
        before = stepcore.get_tracing()
        stepcore.reset()
        try:
            stepcore.get_curr_frame(12345)
            unknown = None
        except IndexError as exc:
            unknown = str(exc)
        done(mode=stepcore.get_exception_mode(), before=before, after=stepcore.get_tracing(),
             always=list(stepcore.get_always_stop_excepts()), unknown=unknown)
    ''')
    assert result == {"mode": 5, "before": 1, "after": 0, "always": [],
                      "unknown": "get_curr_frame called for unknown or terminated thread"}


@pytest.mark.parametrize("seconds, called", [(1.0, True), (0.5, False)])
def test_idle_callback_follows_the_period(python, tmp_path, seconds, called):
    result = run_case(python, tmp_path, '''
        idles = []
        init()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: idles.append(1), line_cb,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, None, {})
        stepcore.set_idle_period(%r)
        def tick(i):
            return i + 1
        stepcore.start_trace()
        for i in range(50):
            tick(i)
        stepcore.stop_trace()
        done(idles=len(idles))
    ''' % seconds)
    # Whole-second ticks: a period below one second turns the callback off.
    assert (result["idles"] > 0) == called


ENGINE = '''
def render(lines):
    out = []
    for index, text in enumerate(lines):
        out.append(run_line(index, text))
    return out

def run_line(index, text):
    shown = helper(text)
    return shown

def helper(text):
    return text.upper()
'''


@pytest.mark.parametrize("scenario, expected", [
    # Stepping into the engine skips its hidden frames and stops where the
    # hook says, at the call of a key frame.
    ("step", [["line", "main", 2], ["line", "run_line", 0]]),
    # A breakpoint on a template line stops in the key frame running it.
    ("break", [["line", "run_line", 1]]),
])
def test_sub_language_hook(python, tmp_path, scenario, expected):
    (tmp_path / "engine.py").write_text(ENGINE)
    result = run_case(python, tmp_path, '''
        sys.path.insert(0, os.path.dirname(HERE))
        import engine
        TEMPLATE = os.path.join(os.path.dirname(HERE), "page.tpl")
        class Hook(object):
            def _GetMarkerFrames(self):
                return [engine.render.__code__]
            def _GetModulePaths(self):
                return [(os.path.join(os.path.dirname(HERE), "engine.py"), 1)]
            def _GetSubLanguageFrames(self):
                return [engine.run_line.__code__]
            def _StopHere(self, frame, code, action):
                # Stepping stops at a key frame's call; breakpoints are
                # looked at where a template line starts.
                starts_line = frame.f_lineno == first_line(engine.run_line) + 1
                return (code == 0 and action == 0) or (code == 1 and action == 1 and starts_line)
            def _TranslateFrame(self, frame, flag):
                return (TEMPLATE, 10 + frame.f_locals["index"])
            def _Eval(self, text, frame):
                return eval(text, frame.f_globals, frame.f_locals)
            def _GetStepOutFrame(self, frame):
                return None
        def main():
            x = 1
            engine.render(["a", "b"])
        init()
        stepcore.register_sub_language_hook(Hook())
        if "%s" == "step":
            stepcore.set_break(HERE, "", first_line(main) + 2, 1, 0, None, 0)
            actions.append("step_into")
        else:
            stepcore.set_break(TEMPLATE, "", 11, 1, 0, None, 0)
        stepcore.start_trace()
        main()
        stepcore.stop_trace()
        starts = {"main": first_line(main), "run_line": first_line(engine.run_line)}
        done(events=[[kind, name, line - starts[name]] for kind, name, line in events])
    ''' % scenario)
    assert result["events"] == expected


def test_second_init_keeps_forwarding_to_the_interpreters_import(python, tmp_path):
    (tmp_path / "mod_c.py").write_text("C = 3\n")
    result = run_case(python, tmp_path, '''
        original = builtins.__import__
        init()
        hook_installed = builtins.__import__ is not original
        init(import_cb=lambda module: imports.append(module.__name__))  # the builtins now hold our hook
        sys.path.insert(0, os.path.dirname(HERE))
        stepcore.start_trace()
        import mod_c
        stepcore.stop_trace()
        done(hook_installed=hook_installed, value=mod_c.C, reported="mod_c" in imports)
    ''')
    assert result == {"hook_installed": True, "value": 3, "reported": True}


@pytest.mark.parametrize("all_threads, other_thread_runs", [(1, False), (0, True)])
def test_other_threads_wait_while_one_is_stopped(python, tmp_path, all_threads, other_thread_runs):
    result = run_case(python, tmp_path, '''
        import time
        counter, stop_worker, progress = [0], [False], []
        def bump():
            counter[0] += 1
        def busy():
            while not stop_worker[0]:
                bump()
        def stopped(frame):
            # While this thread is stopped, the busy thread gets no further
            # than its next call or return, unless other threads are ignored.
            before = counter[0]
            time.sleep(0.3)
            progress.append(counter[0] - before)
            stepcore.continue_run()
        def target():
            here = 1
        init()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: None, stopped,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, None, {})
        stepcore.set_debug_all_threads(%d)
        stepcore.set_break(HERE, "", first_line(target) + 1, 1, 0, None, 0)
        stepcore.start_trace()
        worker = threading.Thread(target=busy)
        worker.start()
        while counter[0] < 100:
            time.sleep(0.01)
        target()
        stop_worker[0] = True
        worker.join()
        stepcore.stop_trace()
        done(progress=progress)
    ''' % all_threads)
    assert len(result["progress"]) == 1
    assert (result["progress"][0] > 1) == other_thread_runs


def test_reset_while_another_thread_waits_for_the_lock(python, tmp_path):
    result = run_case(python, tmp_path, '''
        import time
        counter, stop_worker = [0], [False]
        def bump():
            counter[0] += 1
        def busy():
            while not stop_worker[0]:
                bump()
        def stopped(frame):
            time.sleep(0.2)  # the busy thread now waits for the lock
            stepcore.reset()  # and its record leaves the table meanwhile
        def target():
            here = 1
        init()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: None, stopped,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, None, {})
        stepcore.set_break(HERE, "", first_line(target) + 1, 1, 0, None, 0)
        stepcore.start_trace()
        worker = threading.Thread(target=busy)
        worker.start()
        while counter[0] < 100:
            time.sleep(0.01)
        target()
        before = counter[0]
        time.sleep(0.1)
        stop_worker[0] = True
        worker.join()
        done(worker_ran_on=counter[0] > before, threads=stepcore.get_threads())
    ''')
    assert result == {"worker_ran_on": True, "threads": []}


@pytest.mark.parametrize("mode, catch_info, expected", [
    (2, [], []),
    # The handler in printer prints what it catches: reported where raised.
    (4, [("printer", 1, 0)], [["exception", "ValueError"]]),
    # outer prints what leaves inner: reported as it leaves inner.
    (5, [("inner", 1, 1)], [["exception", "KeyError"]]),
    # Only modes 4 and 5 look at what handlers print.
    (2, [("printer", 1, 0), ("inner", 1, 1)], []),
])
def test_exceptions_that_handlers_print(python, tmp_path, mode, catch_info, expected):
    result = run_case(python, tmp_path, '''
        class CatchInfo(object):
            def __init__(self, co_name, prints, parent):
                self.co_name, self.prints, self.parent = co_name, prints, parent
                self.mod_name = self.containing_class = "*"
        def printer():
            try:
                raise ValueError("shown")
            except ValueError:
                pass
        def inner():
            raise KeyError("k")
        def outer():
            try:
                inner()
            except KeyError:
                pass
        init(mode=%d)
        stepcore.set_exc_catch_info_list([CatchInfo(*args) for args in %r])
        stepcore.start_trace()
        printer()
        outer()
        stepcore.stop_trace()
        done(events=events)
    ''' % (mode, catch_info))
    assert result == {"events": expected}


@pytest.mark.parametrize("declared, stops_in_child", [(False, 0), (True, 1)])
def test_forked_child_is_debugged_only_after_fork_ok(python, tmp_path, declared, stops_in_child):
    result = run_case(python, tmp_path, '''
        def target():
            here = 1
        init()
        stepcore.set_break(HERE, "", first_line(target) + 1, 1, 0, None, 0)
        stepcore.start_trace()
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            if %s:
                stepcore.fork_ok()
            del events[:]
            target()
            os.write(write_end, str(len(events)).encode())
            os._exit(0)
        os.waitpid(pid, 0)
        child_stops = int(os.read(read_end, 16))
        del events[:]
        target()
        stepcore.stop_trace()
        done(child_stops=child_stops, parent_stops=len(events))
    ''' % declared)
    assert result == {"child_stops": stops_in_child, "parent_stops": 1}


def test_core_functions_before_init_fail_cleanly(python, tmp_path):
    result = run_case(python, tmp_path, '''
        f = sys._getframe()
        me = stepcore.get_current_tstate_id()
        calls = [("reset", ()), ("set_autoquit", (0,)), ("set_idle_period", (1.0,)),
                 ("set_debug_thread_cb", (None,)), ("start_trace", ()), ("stop_trace", ()),
                 ("step_into", ()), ("step_over", ()), ("step_over_line", ()), ("step_out", ()),
                 ("step_over_line_range", (1, 2)), ("step_out_to_frame", (None,)), ("continue_run", ()),
                 ("stop", ()), ("get_threads", ()), ("get_curr_frame", (0,)), ("get_thread_name", (0,)),
                 ("is_botframe", (f,)), ("ignore_exception_loc", ("/x.py", 3, 1)),
                 ("exception_loc_ignored", ("/x.py", 3)), ("exiting_on_exception", ()),
                 ("register_sub_language_hook", (object(),)), ("sub_language_get_active_hook", (0,)),
                 ("sub_language_get_frame_category", (0, f)), ("set_use_eval_frame", (0,)),
                 ("acquire_dbgserver_mutex", ()), ("release_dbgserver_mutex", ()),
                 ("raise_exception", (me, None)), ("is_internal_frame", (f,)), ("breakpointhook", ()),
                 ("trace_dispatch", (f, "line", None)), ("bootstrap_new_thread", (f, "call", None)),
                 ("thread_exiting", ()), ("__import__", ("os",)), ("destroy", ())]
        failed = []
        for name, args in calls:
            try:
                getattr(stepcore, name)(*args)
            except Exception as exc:
                failed.append([name, type(exc).__name__])
        done(failed=failed)
    ''')
    assert result == {"failed": [["start_trace", "RuntimeError"], ["get_curr_frame", "IndexError"],
                                 ["__import__", "RuntimeError"]]}


@pytest.mark.parametrize("ignored, expected", [
    (False, [["exception", "KeyError"], ["exception", "KeyError"]]),
    # Passing through outer, the exception is still at inner's raise: file and
    # line both come from the innermost traceback entry.
    (True, []),
])
def test_ignored_location_holds_while_the_exception_propagates(python, tmp_path, ignored, expected):
    result = run_case(python, tmp_path, '''
        def inner():
            raise KeyError("k")
        def outer():
            try:
                inner()
            except KeyError:
                pass
        init(mode=1)
        if %s:
            stepcore.ignore_exception_loc(HERE, first_line(inner) + 1, 1)
        stepcore.start_trace()
        outer()
        stepcore.stop_trace()
        done(events=events)
    ''' % ignored)
    assert result == {"events": expected}


def test_callbacks_running_traced_code_cause_no_nested_stops(python, tmp_path):
    result = run_case(python, tmp_path, '''
        def helper():
            y = 2
        def target():
            x = 1
        def stopped(frame):
            note("line", frame)
            helper()  # has a breakpoint, but runs inside the callback
        init()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: None, stopped,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, None, {})
        stepcore.set_break(HERE, "", first_line(helper) + 1, 1, 0, None, 0)
        stepcore.set_break(HERE, "", first_line(target) + 1, 1, 0, None, 0)
        stepcore.start_trace()
        target()
        helper()
        stepcore.stop_trace()
        done(stops=[name for kind, name, line in events])
    ''')
    assert result == {"stops": ["target", "helper"]}


def test_thread_names(python, tmp_path):
    result = run_case(python, tmp_path, '''
        names = []
        def stopped(frame):
            names.append(stepcore.get_thread_name(stepcore.get_current_tstate_id()))
        def work():
            here = 1
        class Worker(threading.Thread):
            def run(self):
                work()  # named at its first call
        init()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: None, stopped,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, None, {})
        stepcore.set_break(HERE, "", first_line(work) + 1, 1, 0, None, 0)
        stepcore.start_trace()
        for thread in (threading.Thread(target=work), Worker()):
            thread.start()
            thread.join()
        stepcore.stop_trace()
        done(names=names)
    ''')
    # Each thread stops in work(): one started with it as target, one whose
    # run method calls it.
    assert result == {"names": ["work", "Worker.run"]}


def test_new_module_list_follows_module_code(python, tmp_path):
    (tmp_path / "mod_d.py").write_text("D = 4\n")
    result = run_case(python, tmp_path, '''
        import imp
        sys.path.insert(0, os.path.dirname(HERE))
        init()
        stepcore.start_trace()
        stepcore.get_new_imports()
        import mod_d
        imp.reload(mod_d)
        exec("pseudo = 1")  # module-level code of "<string>": not a file
        found = [os.path.basename(p) for p in stepcore.get_new_imports()]
        stepcore.stop_trace()
        done(found=found)
    ''')
    # Loading and reloading both run the module's code.
    assert result == {"found": ["mod_d.py", "mod_d.py"]}


@pytest.mark.parametrize("policy", ["0", "1", "2", "1 << 32", "-(1 << 32)"])
def test_thread_policy_debugs_every_nonzero_answer(python, tmp_path, policy):
    result = run_case(python, tmp_path, '''
        def work():
            x = 1
            return x
        init()
        stepcore.set_break(HERE, "", first_line(work) + 1, 1, 0, None, 0)
        stepcore.set_debug_thread_cb(lambda tid: %s)
        stepcore.start_trace()
        thread = threading.Thread(target=work)
        thread.start()
        thread.join()
        stepcore.stop_trace()
        done(stops=[e[1] for e in events])
    ''' % policy)
    assert result == {"stops": [] if policy == "0" else ["work"]}


def test_import_callback_may_reset_the_tracer(python, tmp_path, monkeypatch):
    # Freed memory is filled, so a record used after the reset shows.
    monkeypatch.setenv("MALLOC_PERTURB_", "165")
    monkeypatch.setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0")
    result = run_case(python, tmp_path, '''
        import os as some_module
        seen = []
        def on_import(module):
            seen.append(module.__name__)
            stepcore.reset()
        init(import_cb=on_import)
        stepcore.register_sub_language_hook(object())
        stepcore.register_module(some_module)
        done(seen=seen)
    ''')
    assert result == {"seen": ["os"]}


# Who raised the exception that ends a stop callback: the program's own
# SIGUSR1 handler (a function, a bound method, a partial), run there because
# the callback sent the signal, or the callback itself. The program's is
# raised in it at the stop's line and tracing goes on (its next run stops
# again); the callback's own error is dropped and ends tracing in the thread.
@pytest.mark.parametrize("raiser, raised, stops", [
    ("function", "Alarm", [1, 1, 2]),
    ("bound method", "Alarm", [1, 1, 2]),
    ("partial", "Alarm", [1, 1, 2]),
    ("the callback", None, [1]),
])
def test_stop_callback_cut_short_by_the_programs_signal_handler(python, tmp_path, raiser, raised, stops):
    result = run_case(python, tmp_path, '''
        import functools, signal
        class Alarm(Exception):
            pass
        def on_usr1(signum, frame):
            raise Alarm()
        class Owner(object):
            def on_usr1(self, signum, frame):
                on_usr1(signum, frame)
        handlers = {"function": on_usr1, "bound method": Owner().on_usr1,
                    "partial": functools.partial(lambda tag, signum, frame: on_usr1(signum, frame), "tag")}
        raiser = sys.argv[1]
        signal.signal(signal.SIGUSR1, handlers.get(raiser, on_usr1))
        first_stop = [True]
        def stopped(frame):
            note("line", frame)
            if first_stop[0]:
                first_stop[0] = False
                if raiser == "the callback":
                    raise ValueError("the debugger's own")
                os.kill(os.getpid(), signal.SIGUSR1)
                for i in range(1000):  # the handler runs here
                    pass
            act()
        def target():
            x = 1
            y = 2
        init()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: None, stopped,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, None, {})
        stepcore.set_break(HERE, "", first_line(target) + 1, 1, 0, None, 0)
        stepcore.set_break(HERE, "", first_line(target) + 2, 1, 0, None, 0)
        stepcore.start_trace()
        raised = None
        for run in range(2):
            try:
                target()
            except Exception as exc:
                raised = type(exc).__name__
        stepcore.stop_trace()
        done(raised=raised, stops=[line - first_line(target) for kind, name, line in events])
    ''', raiser)
    assert result == {"raised": raised, "stops": stops}
