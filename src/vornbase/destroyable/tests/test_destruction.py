import gc
import logging
import textwrap

import pytest

from vornbase.destroyable import CDestroyable

from conftest import run_child


def test_impls_run_once_most_derived_first(make_class):
    calls = []

    def impl(name):
        def _destroy_impl(self):
            calls.append(name)
            self.destroy()  # nested destroy does nothing
        return _destroy_impl

    Base = make_class(_destroy_impl=impl("base"))
    Middle = make_class(base=Base)
    Leaf = make_class(base=Middle, _destroy_impl=impl("leaf"))
    obj = Leaf()
    seen = []
    obj.connect("destroy", lambda o: seen.append((o is obj, o.destroyed())))
    assert obj.destroy() is None
    assert calls == ["leaf", "base"]
    assert seen == [(True, True)]
    assert obj.destroy() is None
    assert calls == ["leaf", "base"] and len(seen) == 1


def test_destroy_leaves_object_inert(make_class):
    obj = make_class()()
    obj.attribute = 1
    obj.connect("changed", print)
    obj.destroy()
    assert obj.destroyed() is True
    assert obj.emit("changed") is None
    assert obj.num_catchers("changed") == 0
    assert not hasattr(obj, "attribute")
    with pytest.raises(AttributeError):
        obj.connect("changed", print)


# An exit request is an impl's failure like any other; only a Ctrl-C passes.
@pytest.mark.parametrize("error", [RuntimeError, SystemExit])
def test_failing_impl_is_logged_and_others_run(make_class, caplog, error):
    calls = []

    def bad(self):
        raise error("impl failed")

    Base = make_class(_destroy_impl=lambda self: calls.append("base"))
    Leaf = make_class(base=Base, _destroy_impl=bad)
    with caplog.at_level(logging.ERROR):
        Leaf().destroy()
    assert calls == ["base"]
    [entry] = caplog.records
    assert entry.getMessage() == "Exception raised while calling: " + repr(bad)
    assert entry.exc_info[0] is error


# Where in destroy() the Ctrl-C lands: a "destroy" handler, or a class's own
# clean-up (the most derived class's, before its base class's).
CTRL_C_PLACES = ["destroy handler", "leaf _destroy_impl", "base _destroy_impl"]


@pytest.mark.parametrize("where", CTRL_C_PLACES)
def test_a_ctrl_c_in_destroy_still_runs_every_clean_up(make_class, caplog, where):
    """The other "destroy" handlers and the _destroy_impls all run, nothing
    is logged, the object ends destroyed and inert, and destroy() raises the
    Ctrl-C."""
    calls = []

    def step(name):
        def run(obj):
            calls.append(name)
            if name == where:
                raise KeyboardInterrupt(name)
        return run

    Base = make_class(_destroy_impl=step("base _destroy_impl"))
    Leaf = make_class(base=Base, _destroy_impl=step("leaf _destroy_impl"))
    obj, alive = Leaf(), Leaf()
    obj.connect("destroy", step("destroy handler"))
    obj.connect("destroy", step("second handler"))
    obj.connect_while_alive("changed", print, alive)
    with caplog.at_level(logging.ERROR), pytest.raises(KeyboardInterrupt) as raised:
        obj.destroy()
    assert raised.value.args == (where,)
    everything = ["destroy handler", "second handler", "leaf _destroy_impl", "base _destroy_impl"]
    assert calls == everything
    assert caplog.records == []
    assert obj.destroyed() is True and obj.emit("changed") is None
    assert alive.num_catchers("destroy") == 0
    assert obj.destroy() is None and calls == everything


def test_a_ctrl_c_in_a_clean_up_goes_before_an_earlier_failure(make_class):
    """A failure taken first (here the "destroy" emission's own) does not
    hide a Ctrl-C that comes after it: the Ctrl-C is what destroy() raises."""
    def emit(self, *args):
        raise RuntimeError("the emission failed")

    def interrupted(obj):
        raise KeyboardInterrupt()

    obj = make_class(emit=emit, _destroy_impl=interrupted)()
    with pytest.raises(KeyboardInterrupt):
        obj.destroy()
    assert obj.destroyed() is True


def test_failure_partway_still_finishes_destruction(make_class):
    """A lifetime link that cannot be ended must not leave the object holding
    its handlers: the rest of destruction runs, then the error is raised."""
    Cls = make_class()
    obj, alive = Cls(), Cls()
    record = obj.connect_while_alive("changed", print, alive)
    obj.connect("changed", print)
    broken = obj.connect("changed", print)
    broken.while_alive = ("not a pair",)
    obj.note = "kept until the end"
    with pytest.raises(TypeError):
        obj.destroy()
    assert obj.emit("changed") is None
    assert not hasattr(obj, "note")
    assert record.while_alive is None
    assert alive.num_catchers("destroy") == 0
    assert obj.destroy() is None


def test_override_destroy_is_used_by_del(make_class):
    calls = []
    Cls = make_class(destroy=lambda self: calls.append("override"))
    obj = Cls()
    del obj
    gc.collect()
    assert calls == ["override"]


def test_collecting_script_subclass_destroys_it(make_class):
    seen = []
    Cls = make_class(on_destroy=lambda self, obj: seen.append(obj is self))
    obj = Cls()
    obj.connect("destroy", obj.on_destroy)  # a cycle: only the collector frees it
    del obj
    gc.collect()
    assert seen == [True]


def test_native_instance_is_freed_without_destroy():
    seen = []
    obj = CDestroyable()
    obj.connect("destroy", seen.append)
    del obj
    gc.collect()
    assert seen == []


def test_del_on_unconstructed_object_does_nothing():
    obj = CDestroyable.__new__(CDestroyable)
    assert obj.__del__() is None
    assert obj.destroyed() is False


def test_destroy_on_unconstructed_object_runs_impls():
    calls = []

    class Cls(CDestroyable):
        def _destroy_impl(self):
            calls.append(self.destroyed())

    obj = Cls.__new__(Cls)
    obj.destroy()
    assert calls == [True]


DEL_FAILS = textwrap.dedent("""
    import gc, logging, sys
    from vornbase import destroyable, miscutils
    reported = []
    miscutils.LogException = lambda: reported.append(sys.exc_info()[0].__name__)
    class Cls(destroyable.CDestroyable):
        def __init__(self):
            destroyable.CDestroyable.__init__(self)
        def destroyed(self):
            raise KeyError("cannot tell")
    obj = Cls()
    del obj
    gc.collect()
    print("reported", reported)
""")


@pytest.mark.parametrize("optimize, reported, stderr", [
    (False, "reported ['KeyError']", ""),
    (True, "reported []", "KeyError"),
])
def test_del_failure_depends_on_assertions(optimize, reported, stderr):
    child = run_child(DEL_FAILS, optimize)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == reported
    assert stderr in child.stderr
    if not stderr:
        assert "Exception ignored" not in child.stderr


ASSERTS = textwrap.dedent("""
    from vornbase import destroyable
    class Cls(destroyable.CDestroyable):
        pass
    Cls.add_signal("early")
    try:
        obj = Cls(("x",))
        print("constructed", obj.emit("early"))
    except AssertionError:
        print("AssertionError")
    try:
        print("disconnect", destroyable.CDestroyable().disconnect(None))
    except AssertionError:
        print("AssertionError")
""")


@pytest.mark.parametrize("optimize, expected", [
    (False, ["AssertionError", "AssertionError"]),
    (True, ["constructed False", "disconnect None"]),
])
def test_assertions_only_without_optimize(optimize, expected):
    child = run_child(ASSERTS, optimize)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:2] == expected



class _Cleared:
    """Not a dict: only its clear() can empty it."""

    def __init__(self):
        self.calls = 0

    def clear(self):
        self.calls += 1


def _answering(value):
    """A class body whose look-up of `__dict__` gives `value` or raises it."""
    def __getattribute__(self, name):
        if name != "__dict__":
            return object.__getattribute__(self, name)
        if isinstance(value, type) and issubclass(value, BaseException):
            raise value("__dict__")
        return value
    return {"__getattribute__": __getattribute__}


def test_instance_dict_lookup_honours_overrides(make_class):
    """Emptying the instance dict: a missing __dict__ is no error, an
    overridden look-up's answer is used, any other failure is raised after
    the rest of destruction has run."""
    by_override, by_getattr, plain = _Cleared(), _Cleared(), {"kept": 1}
    cases = [
        (_answering(plain), None),
        ({"__slots__": ()}, None),
        (dict(_answering(AttributeError), __slots__=()), None),
        (_answering(RuntimeError), RuntimeError),
        (_answering(by_override), None),
        (_answering(42), AttributeError),  # no clear() to call
        ({"__slots__": (), "__getattr__": lambda self, name: by_getattr}, None),
    ]
    for body, expected in cases:
        obj = make_class(**body)()
        obj.connect("changed", print)
        if expected is None:
            assert obj.destroy() is None, body
        else:
            with pytest.raises(expected):
                obj.destroy()
        assert obj.destroyed() is True and obj.num_catchers("changed") == 0, body
    assert (by_override.calls, by_getattr.calls, plain) == (1, 1, {})
