"""What a module binding destroyable natively sees and can do."""

import pytest

from vornbase import destroyable
from vorntest import destroyableprobe as probe


def test_shared_state_is_the_modules_own():
    signals_for_cls, empty, class_handlers, stack = probe.shared()
    assert signals_for_cls is destroyable._GetSignalsForCls()
    assert empty is destroyable.CDestroyable.signals()
    assert isinstance(class_handlers, dict) and stack == []
    destroyable.SetLogAllEmissions(True)
    try:
        assert probe.log_all() == 1
    finally:
        destroyable.SetLogAllEmissions(False)
    assert probe.log_all() == 0


def test_native_emission_uses_the_shared_stack(make_class):
    obj = make_class()()
    depths = []
    obj.connect("changed", lambda x: (depths.append((x, probe.stack_depth())), obj.emit_stop_by_name("changed")))
    assert probe.emit(obj, "changed", (1,)) == 1
    assert depths == [(1, 1)]
    assert probe.stack_depth() == 0
    assert probe.emit(obj, "nothing", ()) == 0


def test_native_subclass_runs_through_its_table():
    before = probe.impl_calls()
    obj = probe.Native(("changed",))
    seen = []
    obj.connect("destroy", seen.append)
    assert probe.answer_via_table(obj) == 42
    assert probe.destroy_via_table(obj) is None
    assert seen == [obj]
    assert probe.impl_calls() == before + 1
    assert obj.destroyed() and obj.emit("changed") is None


def test_table_destroy_prefers_script_override(make_class):
    calls = []
    obj = make_class(destroy=lambda self: calls.append("override") or "result")()
    assert probe.destroy_via_table(obj) == "result"
    assert calls == ["override"] and not obj.destroyed()
    plain = make_class()()
    assert probe.destroy_via_table(plain) is None and plain.destroyed()


def test_unknown_object_is_refused():
    with pytest.raises(TypeError):
        probe.destroy_via_table(object())
