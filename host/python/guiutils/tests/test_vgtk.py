"""The main-loop stand-in: idle calls by priority, timeouts, repeats and
removal, and calls bound to the life of a CDestroyable."""
import pytest

from guiutils import vgtk
from vornbase.destroyable import CDestroyable


@pytest.fixture
def loop():
    loop = vgtk.MainLoop(clock=vgtk.ManualClock())
    previous = vgtk.set_loop(loop)
    yield loop
    vgtk.set_loop(previous)


def test_idle_calls_run_by_priority(loop):
    ran = []
    vgtk.idle_add(ran.append, "low", priority=vgtk.PRIORITY_LOW_IDLE)
    vgtk.idle_add(ran.append, "default")
    vgtk.idle_add(ran.append, "default 2")
    assert loop.pump() == 2 and ran == ["default", "default 2"]
    assert loop.pump() == 1 and ran[-1] == "low"
    assert loop.pump() == 0 and loop.pending() == 0


def test_a_true_answer_repeats_the_call(loop):
    counts = []

    def three_times():
        counts.append(1)
        return len(counts) < 3
    vgtk.idle_add(three_times)
    loop.run()
    assert len(counts) == 3 and loop.pending() == 0


def test_timeouts_wait_for_their_interval(loop):
    ran = []
    vgtk.timeout_add(500, ran.append, "t")
    vgtk.idle_add(ran.append, "idle")
    loop.pump()
    assert ran == ["idle"]
    loop.clock.advance(0.4)
    assert loop.pump() == 0
    loop.clock.advance(0.1)
    assert loop.pump() == 1 and ran == ["idle", "t"]


def test_run_moves_a_manual_clock_to_the_next_timeout(loop):
    ran = []
    vgtk.timeout_add(1000, lambda: ran.append(loop.clock()))
    loop.run()
    assert ran == [1.0]


def test_removed_calls_do_not_run(loop):
    ran = []
    idle = vgtk.idle_add(ran.append, "idle")
    timeout = vgtk.timeout_add(0, ran.append, "timeout")
    assert vgtk.idle_remove(idle) and vgtk.timeout_remove(timeout)
    assert not vgtk.idle_remove(idle)
    loop.run()
    assert ran == []


def test_calls_bound_to_a_life_end_with_it(loop):
    ran = []
    alive = CDestroyable(())
    vgtk.idle_add_while_alive(ran.append, alive, "idle")
    vgtk.timeout_add_while_alive(10, ran.append, alive, "timeout")
    alive.destroy()
    loop.run()
    assert ran == [] and loop.pending() == 0


def test_a_finished_call_lets_go_of_the_life(loop):
    ran = []
    alive = CDestroyable(())
    vgtk.idle_add_while_alive(ran.append, alive, "idle")
    loop.run()
    alive.destroy()  # no handler left to remove an ended call
    assert ran == ["idle"]


def test_argument_adapters():
    assert vgtk.NoArgCallback(lambda: "called")(1, 2) == "called"
    assert vgtk.NoObjCallback(lambda *a: a)("obj", 1, 2) == (1, 2)


def test_a_removed_idle_call_lets_go_of_its_callback():
    import gc
    import weakref
    from guiutils import vgtk as _vgtk

    class Holder:
        def __call__(self):
            return False

    loop = _vgtk.MainLoop(clock=_vgtk.ManualClock())
    holder = Holder()
    alive = weakref.ref(holder)
    tag = loop.idle_add(holder)
    del holder
    loop.remove(tag)
    gc.collect()
    assert alive() is None
    assert loop.pump() == 0


def test_a_raising_callback_is_reported_and_the_loop_goes_on(loop, caplog):
    import logging
    ran = []

    def bad():
        raise KeyError("gone")

    vgtk.idle_add(bad)
    vgtk.idle_add(ran.append, "after", priority=vgtk.PRIORITY_LOW_IDLE)
    vgtk.timeout_add(0, bad)
    with caplog.at_level(logging.ERROR, logger="vorn.reflect"):
        loop.run()
    assert ran == ["after"] and loop.pending() == 0
    assert [r.exc_info[0] for r in caplog.records if r.name == "vorn.reflect"] == [KeyError, KeyError]


def test_the_loop_keeps_each_calls_duration(loop):
    def slow():
        loop.clock.advance(0.25)
        return len(calls) < 2

    calls = []
    vgtk.idle_add(lambda: calls.append(1) or slow())
    loop.run()
    durations = [d for cb, ds in loop.call_durations.items() for d in ds]
    assert durations == [0.25, 0.25]
