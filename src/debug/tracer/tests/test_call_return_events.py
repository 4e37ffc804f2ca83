"""Call and return events of code that cannot stop take a short road through
the dispatcher, with answers cached per code object. These cases check that
the short road gives the answers and bookkeeping of the full one: fresh
answers for fresh code objects, breakpoint changes seen at once, and every
event counted."""
import pytest

from test_tracing_core import python, run_case  # noqa: F401  (python: the interpreter fixture)


def test_breakpoint_changes_reach_code_that_already_ran(python, tmp_path):
    result = run_case(python, tmp_path, '''
        def work():
            total = 0
            total += 1
            return total
        line = first_line(work) + 2
        init()
        # A breakpoint elsewhere makes the tracer decide per code object.
        stepcore.set_break(HERE, "", 1, 1, 0, None, 0)
        stepcore.start_trace()
        work(); work()
        before = len(events)
        stepcore.set_break(HERE, "", line, 1, 0, None, 0)
        work()
        with_bp = len(events) - before
        stepcore.clear_breaks(HERE, line)
        work()
        stepcore.stop_trace()
        done(before=before, with_bp=with_bp, after=len(events) - before - with_bp,
             stop=events[before:before + 1], line=line)
    ''')
    assert result["before"] == 0
    assert result["with_bp"] == 1 and result["stop"] == [["line", "work", result["line"]]]
    assert result["after"] == 0


def test_fresh_code_objects_get_their_own_answers(python, tmp_path):
    # The same text under two file names: freed code objects of one file make
    # room for new ones of the other at the same addresses.
    source = "def work():\n    x = 1\n    return x\n"
    for name in ("plain.py", "marked.py"):
        (tmp_path / name).write_text(source)
    result = run_case(python, tmp_path, '''
        import gc
        folder = os.path.dirname(HERE)
        text = open(os.path.join(folder, "plain.py")).read()
        stops = []
        def line_cb(frame):
            stops.append((frame.f_code.co_filename, frame.f_lineno))
        init()
        stepcore.set_break(os.path.join(folder, "marked.py"), "", 2, 1, 0, None, 0)
        stepcore.start_trace()
        runs = []
        for i in range(1200):
            name = ("marked.py", "plain.py")[i % 3 != 0]
            space = {}
            exec(compile(text, os.path.join(folder, name), "exec"), space)
            space["work"]()
            runs.append(name)
            del space
            gc.collect() if i % 200 == 0 else None
        stepcore.stop_trace()
        files = sorted(set(os.path.basename(e[0]) for e in stops))
        done(stops=len(stops), marked=runs.count("marked.py"), files=files)
    ''')
    assert result == {"stops": result["marked"], "marked": 400, "files": ["marked.py"]}


def test_every_event_is_counted_on_either_road(python, tmp_path):
    # The count of dispatched events shows in the log of stop_trace; with
    # the core log off the short road is taken, with it on the full one.
    result = run_case(python, tmp_path, '''
        class Log(object):
            def __init__(self):
                self.lines = []
            def write(self, text):
                self.lines.append(text)
            def flush(self):
                pass
        def leaf(n):
            return n
        def work():
            return sum(leaf(n) for n in range(20))
        log = Log()
        stepcore.init(0.0, 2, thread_hooks, lambda name, unused: None, lambda: None, line_cb,
                      return_cb, exception_cb, quit_cb, None, builtins.__import__, log, {})
        stepcore.set_break(HERE, "", 1, 1, 0, None, 0)
        counts = []
        for mask in (0, 4):
            stepcore.set_dprintf_mask(mask)
            stepcore.start_trace()
            work()
            stepcore.set_dprintf_mask(4)
            del log.lines[:]
            stepcore.stop_trace()
            counts += [int(l.split()[3]) for l in log.lines if l.startswith("STOP TRACE AFTER")]
        done(counts=counts)
    ''')
    quiet, logged = result["counts"]
    # At least the calls and returns of work, leaf and the generator.
    assert quiet == logged and quiet >= 2 + 40 + 42


@pytest.mark.parametrize("next_event, expected", [
    # The call of code without breakpoints: the call fails, the callee runs no line.
    ("call", ["stopped", []]),
    # The return of the stopped frame: it returns no value.
    ("return", ["caller", []]),
])
def test_exception_set_in_a_callback_comes_at_the_next_event(python, tmp_path, next_event, expected):
    result = run_case(python, tmp_path, '''
        import traceback
        def plain():
            return 1
        def stopped():
            value = plain()
            return value
        def caller():
            got = []
            try:
                got.append(stopped())
                got.append("after")
            except ValueError:
                return [traceback.extract_tb(sys.exc_info()[2])[-1][2], got]
            return ["no exception", got]
        def line_cb(frame):
            stepcore.raise_exception(stepcore.get_current_tstate_id(), ValueError("now"))
            stepcore.continue_run()
        init()
        line = first_line(stopped) + (1 if "%s" == "call" else 2)
        stepcore.set_break(HERE, "", line, 1, 0, None, 0)
        stepcore.start_trace()
        outcome = caller()
        stepcore.stop_trace()
        done(outcome=outcome)
    ''' % next_event)
    assert result == {"outcome": expected}


@pytest.mark.parametrize("declared", [False, True])
def test_forked_child_frames_get_the_trace_function_only_after_fork_ok(python, tmp_path, declared):
    # A breakpoint in target gives its frames the tracer's trace function,
    # in a child process only once the child is declared.
    result = run_case(python, tmp_path, '''
        def target():
            return sys._getframe().f_trace is not None
        init()
        stepcore.set_break(HERE, "", first_line(target) + 1, 1, 0, None, 0)
        stepcore.start_trace()
        target()
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            if %s:
                stepcore.fork_ok()
            os.write(write_end, b"1" if target() else b"0")
            os._exit(0)
        os.waitpid(pid, 0)
        traced_in_child = os.read(read_end, 1) == b"1"
        stepcore.stop_trace()
        done(traced_in_child=traced_in_child)
    ''' % declared)
    assert result == {"traced_in_child": declared}
