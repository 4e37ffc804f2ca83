import logging

import pytest

from vornbase import destroyable
from vornbase.destroyable import CDestroyable


def test_handler_order_and_extra_arguments(make_class):
    Base = make_class()
    Leaf = make_class(base=Base)
    obj = Leaf()
    calls = []
    obj.connect("changed", lambda *a: calls.append(("a",) + a), 1, 2)
    obj.connect("changed", lambda *a: calls.append(("b",) + a))
    Base.class_connect("changed", lambda *a: calls.append(("c",) + a), "x")
    # A class-level handler of an unrelated class is not called.
    make_class().class_connect("changed", lambda *a: calls.append(("other",) + a))
    assert obj.emit("changed", "v") is False
    assert calls == [("a", "v", 1, 2), ("b", "v"), ("c", "v", "x")]


def test_emit_without_handlers_leaves_stack_alone(make_class, capsys):
    obj = make_class()()
    depth = []
    assert obj.emit("changed") is False
    other = make_class()()
    other.connect("changed", lambda: depth.append(obj.emit("changed")))
    assert other.emit("changed") is False
    assert depth == [False]
    assert capsys.readouterr().out == ""


def test_stop_by_name_ends_the_emission(make_class):
    obj = make_class()()
    calls = []
    obj.connect("changed", lambda: (calls.append(1), obj.emit_stop_by_name("changed")))
    obj.connect("changed", lambda: calls.append(2))
    assert obj.emit("changed") is True
    assert calls == [1]
    obj.emit_stop_by_name("changed")  # nothing is running: no effect
    assert obj.emit("changed") is True


def test_nested_emission_stopped_inside_only(make_class):
    obj = make_class()()
    inner = []
    calls = []

    def first(level):
        calls.append(("first", level))
        if level == "outer":
            inner.append(obj.emit("changed", "inner"))
        else:
            obj.emit_stop_by_name("changed")

    obj.connect("changed", first)
    obj.connect("changed", lambda level: calls.append(("second", level)))
    assert obj.emit("changed", "outer") is False
    assert inner == [True]
    assert calls == [("first", "outer"), ("first", "inner"), ("second", "outer")]


def test_stop_matches_object_and_name(make_class):
    a, b = make_class(("s", "t"))(), make_class(("s",))()
    calls = []
    a.connect("s", lambda: (b.emit_stop_by_name("s"), a.emit_stop_by_name("t")))
    a.connect("s", lambda: calls.append("after"))
    assert a.emit("s") is False
    assert calls == ["after"]


def test_failing_handler_is_logged_and_next_runs(make_class, caplog):
    obj = make_class()()
    calls = []

    def bad(x):
        raise ValueError("boom")

    obj.connect("changed", bad)
    obj.connect("changed", calls.append)
    with caplog.at_level(logging.ERROR):
        assert obj.emit("changed", 5) is False
    assert calls == [5]
    [entry] = caplog.records
    assert entry.getMessage() == "Error during emit(): %r" % repr(bad)
    assert entry.getMessage().startswith("Error during emit(): '")
    assert entry.exc_info[0] is ValueError


def test_system_exit_stays_inside_the_emission(make_class, caplog):
    obj = make_class()()

    def bad():
        raise SystemExit()

    obj.connect("changed", bad)
    with caplog.at_level(logging.ERROR):
        assert obj.emit("changed") is False
    assert caplog.records[0].exc_info[0] is SystemExit


class Interrupt(KeyboardInterrupt):
    """A Ctrl-C told apart from another by its argument."""


def test_a_ctrl_c_in_a_handler_runs_the_rest_then_reaches_the_emitter(make_class, caplog):
    """Every handler runs, another's error is still logged, and the first
    Ctrl-C (not a later one) is raised once the emission is over."""
    Cls = make_class()
    obj = Cls()
    calls = []

    def interrupted(name):
        def handler():
            calls.append(name)
            raise Interrupt(name)
        return handler

    def failing():
        calls.append("failing")
        raise ValueError("a handler's own error")

    obj.connect("changed", interrupted("first"))
    obj.connect("changed", failing)
    obj.connect("changed", interrupted("second"))
    Cls.class_connect("changed", lambda: calls.append("class-level"))
    with caplog.at_level(logging.ERROR), pytest.raises(Interrupt) as raised:
        obj.emit("changed")
    assert raised.value.args == ("first",)
    assert calls == ["first", "failing", "second", "class-level"]
    assert [entry.exc_info[0] for entry in caplog.records] == [ValueError]
    # The emission left the stack: a later stop by name reaches nothing.
    obj.emit_stop_by_name("changed")
    calls.clear()
    with pytest.raises(Interrupt):
        obj.emit("changed")
    assert calls == ["first", "failing", "second", "class-level"]


def test_a_ctrl_c_then_a_stop_by_name_ends_the_emission_there(make_class):
    obj = make_class()()
    calls = []

    def interrupted_and_stopped():
        calls.append(1)
        obj.emit_stop_by_name("changed")
        raise KeyboardInterrupt()

    obj.connect("changed", interrupted_and_stopped)
    obj.connect("changed", lambda: calls.append(2))
    with pytest.raises(KeyboardInterrupt):
        obj.emit("changed")
    assert calls == [1]


def test_connect_bad_signal(make_class):
    obj = make_class()()
    with pytest.raises(TypeError, match="^Bad signal nope passed to connect$"):
        obj.connect("nope", print)
    assert obj.num_catchers("nope") == 0


def test_connect_and_disconnect_during_emission(make_class):
    obj = make_class()()
    calls = []
    late = []

    def first():
        calls.append("first")
        if not late:
            late.append(obj.connect("changed", lambda: calls.append("late")))
        obj.disconnect(victim)

    obj.connect("changed", first)
    victim = obj.connect("changed", lambda: calls.append("victim"))
    obj.emit("changed")
    assert calls == ["first"]
    obj.emit("changed")
    assert calls == ["first", "first", "late"]


def test_disconnect_clears_record_and_key(make_class):
    obj = make_class()()
    record = obj.connect("changed", print, 1)
    assert (record.signal_name, record.proc, record.extra, record.cls) == ("changed", print, (1,), None)
    obj.disconnect(record)
    assert obj.num_catchers("changed") == 0
    assert (record.proc, record.extra, record.cls, record.while_alive) == (None, (), None, None)
    obj.disconnect(record)  # nothing more to do
    with pytest.raises(TypeError):
        obj.disconnect("not a record")


def test_disconnect_by_func_takes_first_only(make_class):
    obj = make_class()()
    calls = []
    obj.connect("changed", calls.append, "one")
    obj.connect("changed", calls.append, "two")
    obj.emit("changed")
    assert calls == ["one", "two"]
    obj.disconnect_by_func(calls.append)
    assert obj.num_catchers("changed") == 1
    obj.emit("changed")
    assert calls == ["one", "two", "two"]


def test_disconnect_by_func_falls_back_to_class_level(make_class):
    Cls = make_class()
    calls = []
    Cls.class_connect("changed", calls.append)
    obj = Cls()
    obj.disconnect_by_func(calls.append)
    obj.emit("changed", 1)
    assert calls == []


def test_signal_sets(make_class):
    Cls = make_class(("a", "b"))
    assert Cls not in destroyable._GetSignalsForCls()
    assert Cls.signals() == frozenset()
    first = Cls()
    assert Cls.signals() is destroyable._GetSignalsForCls()[Cls]
    assert Cls.signals() == {"a", "b", "destroy"}
    # Later instances cannot change the set.
    CDestroyable.__init__(first, ("c",))
    assert Cls.signals() == {"a", "b", "destroy"}
    Cls.add_signal("d")
    first.connect("d", print)
    # A subclass has its own entry.
    Sub = make_class(("e",), base=Cls)
    Sub()
    assert Sub.signals() == {"e", "destroy"}


def test_empty_class_answer_is_shared():
    class Fresh(CDestroyable):
        pass

    class Other(CDestroyable):
        pass

    assert Fresh.signals() is Other.signals()
    assert isinstance(Fresh.signals(), frozenset)


def test_destroyed_object_does_not_emit(make_class):
    Cls = make_class()
    obj = Cls()
    calls = []
    obj.connect("changed", calls.append)
    Cls.class_connect("changed", calls.append)
    obj.destroy()
    assert obj.emit("changed", 1) is None
    assert obj.num_catchers("changed") == 0
    assert calls == []
    with pytest.raises(AttributeError):
        obj.connect("changed", print)


def test_unconstructed_object_emits_none():
    obj = CDestroyable.__new__(CDestroyable)
    assert obj.emit("destroy") is None


def test_print_switch(make_class, capsys):
    obj = make_class()()

    def switch_on():
        destroyable.SetLogAllEmissions(True)

    obj.connect("changed", switch_on)
    try:
        obj.emit("changed")
        assert capsys.readouterr().out == "Handler finished: None\n"
        assert destroyable.GetLogAllEmissions() is True
        obj.emit("changed")
        shown = repr(switch_on)
        assert capsys.readouterr().out == (
            "Calling handler for signal changed: %s\nHandler finished: %s\n" % (shown, shown))
    finally:
        destroyable.SetLogAllEmissions(None)
    assert destroyable.GetLogAllEmissions() is False


def test_record_and_stack_item_fields():
    record = destroyable._CHandlerRecord("s", print, None, cls=None)
    with pytest.raises(TypeError):
        destroyable._CHandlerRecord("s", print, [1], None)
    with pytest.raises(TypeError):
        record.extra = [1]
    del record.proc
    assert record.proc is None
    item = destroyable._CEmissionStackItem(1, "s", None)
    assert item.stopped is False
    item.stopped = 1
    assert item.stopped is True
    with pytest.raises(TypeError):
        destroyable._CEmissionStackItem(1, "s", (1,))


def test_cleared_class_record_is_skipped(make_class):
    Cls = make_class()
    obj = Cls()
    calls = []
    record = Cls.class_connect("changed", calls.append)
    obj.connect("changed", calls.append)
    # Disconnecting a class-level record from a destroyed object only clears
    # it: it stays registered without a class, and emissions skip it.
    gone = Cls()
    gone.destroy()
    gone.disconnect(record)
    assert record.cls is None
    assert obj.emit("changed", 1) is False
    assert calls == [1]
