"""VGuiIdleCallbackSupport: callbacks by priority on the idle event loop,
their removal and its reports, nested event loops, and the service's end."""
import pytest

IDLE = """
log = []
removed = []
svc = qtbridge.VGuiIdleCallbackSupport(removed.append)
"""


def test_ids_count_up_and_are_never_reused(clean_child):
    child = clean_child("""
        ids = [svc.AddCallback(lambda: True, 0), svc.AddCallback(lambda: True, 0), svc.AddCallback(lambda: True, 3)]
        out(ids)
        out(svc.RemoveCallback(2), svc.RemoveCallback(2), svc.RemoveCallback(99), removed)
        out(svc.AddCallback(lambda: True, 0))
    """, setup=IDLE)
    assert child.lines == ["[1, 2, 3]", "True False False [2]", "4"]


def test_only_the_first_priority_with_a_runnable_callback_is_called(clean_child):
    child = clean_child("""
        def p5():
            log.append(5)
            return log.count(5) < 10
        def p10():
            log.append(10)
            return log.count(10) < 3
        svc.AddCallback(p10, 10)
        svc.AddCallback(p5, 5)
        spin(lambda: log.count(10) == 3)
        out(log)
    """, setup=IDLE)
    assert child.lines == [str([5] * 10 + [10] * 3)]


def test_registration_order_and_callbacks_added_during_a_pass_wait_for_the_next(clean_child):
    child = clean_child("""
        def a():
            log.append("a")
            if log == ["a"]:
                svc.AddCallback(c, 0)
            return True
        def b():
            log.append("b")
            return True
        def c():
            log.append("c")
            return True
        svc.AddCallback(a, 0)
        svc.AddCallback(b, 0)
        spin(lambda: len(log) >= 5)
        out(log[:5])
    """, setup=IDLE)
    assert child.lines == ["['a', 'b', 'a', 'b', 'c']"]


def test_finished_and_failing_callbacks_are_removed_and_reported_once(qt_child):
    child = qt_child("""
        hits = []
        def finished():
            hits.append("none")
        def raises():
            hits.append("raise")
            raise ValueError("idle failed")
        class NoTruth:
            def __bool__(self):
                raise KeyError("no truth")
        ids = [svc.AddCallback(finished, 0), svc.AddCallback(42, 0), svc.AddCallback(raises, 0),
               svc.AddCallback(NoTruth, 0), svc.AddCallback(lambda: hits.append("false") or False, 1)]
        spin(lambda: len(removed) == 5)
        spin(timeout_ms=50)
        out(hits, removed == ids, [svc.RemoveCallback(i) for i in ids])
    """, setup=IDLE)
    assert child.returncode == 0, child
    assert child.lines == ["['none', 'raise', 'false'] True [False, False, False, False, False]"]
    for error in ("TypeError: 'int' object is not callable", "ValueError: idle failed", "KeyError: 'no truth'"):
        assert error in child.stderr


# The removal's report is a builtin, or Python code that runs while the
# interrupt waits to be raised.
@pytest.mark.parametrize("setup", [IDLE, IDLE.replace("(removed.append)", "(lambda i: removed.append(i))")],
                         ids=["builtin-report", "python-report"])
def test_an_interrupt_in_a_callback_ends_the_event_loop_and_is_raised_where_it_returns(qt_child, setup):
    child = qt_child("""
        def interrupted():
            log.append("interrupted")
            raise KeyboardInterrupt
        svc.AddCallback(interrupted, 0)
        svc.AddCallback(lambda: log.append("next") or True, 0)
        QtCore.QTimer.singleShot(3000, app.quit)  # the loop's end when the interrupt is lost
        try:
            app.exec_()
            out("loop ended, no interrupt", log[:3])
        except KeyboardInterrupt:
            out("interrupt raised", log, removed)
    """, setup=setup)
    assert child.returncode == 0 and child.stderr == "", child
    assert child.lines == ["interrupt raised ['interrupted'] [1]"]


def test_failing_on_remove_callable_is_printed_and_the_removal_completes(qt_child):
    child = qt_child("""
        def on_remove(i):
            raise RuntimeError("report of %d failed" % i)
        svc = qtbridge.VGuiIdleCallbackSupport(on_remove)
        done = svc.AddCallback(lambda: log.append("done") or False, 0)
        spin(lambda: log)
        kept = svc.AddCallback(lambda: True, 0)
        out(svc.RemoveCallback(done), svc.RemoveCallback(kept), svc.RemoveCallback(kept))
    """, setup=IDLE)
    assert child.returncode == 0, child
    assert child.lines == ["False True False"]
    assert "RuntimeError: report of 1 failed" in child.stderr and "RuntimeError: report of 2 failed" in child.stderr


def test_callback_that_removes_itself_is_reported_at_once_and_lives_through_its_call(clean_child):
    # The service holds the only reference to the partial: without its own
    # hold during the call, the removal frees it in the middle of the call.
    child = clean_child("""
        import functools
        seen = {}
        def body():
            seen["removed"] = svc.RemoveCallback(seen["id"])
            seen["reported"] = list(removed)
            seen["alive"] = seen["ref"]() is not None
            return True
        callback = functools.partial(body)
        seen["ref"] = weakref.ref(callback)
        seen["id"] = svc.AddCallback(callback, 0)
        del callback
        spin(lambda: "alive" in seen)
        spin(timeout_ms=50)
        gc.collect()
        out(seen["removed"], seen["reported"], seen["alive"], seen["ref"]() is None, removed)
    """, setup=IDLE)
    assert child.lines == ["True [1] True True [1]"]


def test_nested_event_loop_in_a_callback_keeps_the_others_running(clean_child):
    child = clean_child("""
        count = {"modal": 0, "other": 0}
        def modal():
            count["modal"] += 1
            log.append("modal %d" % count["modal"])
            if count["modal"] == 1:
                loop = QtCore.QEventLoop()
                count["loop"] = loop
                loop.exec_()
                log.append("modal returned")
            return count["modal"] < 3
        def other():
            count["other"] += 1
            log.append("other")
            if count["other"] == 3:
                count["loop"].quit()
            return True
        modal_id = svc.AddCallback(modal, 5)
        svc.AddCallback(other, 10)
        spin(lambda: modal_id in removed)
        out(log[:7])
    """, setup=IDLE)
    assert child.lines == [str(["modal 1", "other", "other", "other", "modal returned", "modal 2", "modal 3"])]


def test_blocked_service_calls_nothing_until_cleared(clean_child):
    child = clean_child("""
        svc.AddCallback(lambda: log.append(1) or True, 0)
        svc.SetBlocked(True)
        spin(timeout_ms=100)
        out(svc.GetBlocked(), len(log))
        svc.SetBlocked(False)
        out(spin(lambda: log), svc.GetBlocked())
    """, setup=IDLE)
    assert child.lines == ["True 0", "True False"]


def test_debug_logging_writes_each_call_and_its_answer(qt_child):
    child = qt_child("""
        class Named:
            def __init__(self, name, answers):
                self.name, self.answers = name, answers
            def __repr__(self):
                return "<%s>" % self.name
            def __call__(self):
                answer = self.answers.pop(0)
                if answer == "raise":
                    raise ValueError(self.name)
                return answer
        svc.SetEnableDebugLogging(True)
        out(svc.GetEnableDebugLogging())
        svc.AddCallback(Named("yes-then-no", [True, False]), 0)
        svc.AddCallback(Named("boom", ["raise"]), 0)
        spin(lambda: len(removed) == 2)
        svc.SetEnableDebugLogging(False)
        svc.AddCallback(Named("quiet", [False]), 0)
        spin(lambda: len(removed) == 3)
        out(svc.GetEnableDebugLogging())
    """, setup=IDLE)
    assert child.returncode == 0, child
    assert child.lines == ["True",
                           "Calling idle: <yes-then-no>", "Idle returned 1",
                           "Calling idle: <boom>", "Idle returned -1",
                           "Calling idle: <yes-then-no>", "Idle returned 0",
                           "False"]
    assert "ValueError: boom" in child.stderr


def test_timers_stop_with_the_last_callback_and_start_again(clean_child):
    child = clean_child("""
        class Counting(qtbridge.VGuiIdleCallbackSupport):
            ticks = 0
            def timerEvent(self, event):
                Counting.ticks += 1
                super().timerEvent(event)
        svc = Counting(removed.append)
        first = svc.AddCallback(lambda: True, 0)
        out(spin(lambda: Counting.ticks > 10))
        svc.RemoveCallback(first)
        Counting.ticks = 0
        spin(timeout_ms=100)
        out(Counting.ticks)
        svc.AddCallback(lambda: log.append(1) or False, 0)
        out(spin(lambda: log == [1]), Counting.ticks > 0)
    """, setup=IDLE)
    assert child.lines == ["True", "0", "True True"]


def test_on_remove_callable_that_empties_the_priority_many_times_over(clean_child):
    # Each removal's report removes the last other callback of the same
    # priority while no pass runs over it, so the priority's list goes away
    # under the outer removal, which must still finish with it.
    child = clean_child("""
        partners, inner = {}, []
        def on_remove(i):
            removed.append(i)
            partner = partners.pop(i, None)
            if partner is not None:
                inner.append(svc.RemoveCallback(partner))
        svc = qtbridge.VGuiIdleCallbackSupport(on_remove)
        outer = []
        for n in range(500):
            a = svc.AddCallback(lambda: True, 7)
            partners[a] = svc.AddCallback(lambda: True, 7)
            outer.append(svc.RemoveCallback(a))
        out(all(outer), all(inner), len(inner), len(removed))
        svc.AddCallback(lambda: log.append("still working") or False, 7)
        out(spin(lambda: log), log)
    """, setup=IDLE)
    assert child.lines == ["True True 500 1000", "True ['still working']"]


def test_destroyed_service_releases_what_it_holds_and_reports_nothing(clean_child):
    child = clean_child("""
        class Callable:
            def __call__(self):
                log.append(1)
                return True
        class OnRemove:
            def __call__(self, i):
                removed.append(i)
        held = [Callable(), Callable(), OnRemove()]
        refs = [weakref.ref(obj) for obj in held]
        svc = qtbridge.VGuiIdleCallbackSupport(held[2])
        svc.AddCallback(held[0], 0)
        svc.AddCallback(held[1], 4)
        del held
        spin(lambda: len(log) > 3)
        del svc
        gc.collect()
        calls = len(log)
        spin(timeout_ms=50)
        out([ref() is None for ref in refs], removed, len(log) == calls)
    """, setup=IDLE)
    assert child.lines == ["[True, True, True] [] True"]
