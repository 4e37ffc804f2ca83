"""The patterns every module is written with: parameter lists, guarded
entries, classes in the collector, script overrides, entry lists."""
import gc
import importlib
import weakref

import pytest

from vorntest import commonprobe as cp


@pytest.mark.parametrize("call, expected", [
    (lambda: cp.Range("x"), ("x", None, None)),
    (lambda: cp.Range("x", 1, end=2), ("x", 1, 2)),
    (lambda: cp.Range(end=2, s="x"), ("x", None, 2)),
    (lambda: cp.Pair(1, 2), (1, 2)),
])
def test_parameters_by_position_and_keyword(call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, message", [
    (lambda: cp.Range(), r"Range\(\) takes at least 1 positional argument \(0 given\)"),
    (lambda: cp.Range(1, 2, 3, 4), r"Range\(\) takes at most 3 positional arguments \(4 given\)"),
    (lambda: cp.Range(start=1), r"Range\(\) takes at least 1 positional argument \(0 given\)"),
    (lambda: cp.Range("x", stop=1), r"Range\(\) got an unexpected keyword argument 'stop'"),
    (lambda: cp.Range("x", s="y"), r"Range\(\) got multiple values for keyword argument 's'"),
    (lambda: cp.Range("x", **{"start": 1, "end": 2, "bad": 3}), r"Range\(\) got an unexpected keyword argument 'bad'"),
    (lambda: cp.Pair(1), r"Pair\(\) takes exactly 2 positional arguments \(1 given\)"),
    (lambda: cp.Pair(1, b=2), r"(vorntest\.commonprobe\.)?Pair\(\) takes no keyword arguments"),  # the interpreter refuses them
    (lambda: cp.Holder(1, 2, 3), r"__init__\(\) takes at most 2 positional arguments \(3 given\)"),
    (lambda: cp.Holder(1, first=2), r"__init__\(\) got multiple values for keyword argument 'first'"),
])
def test_argument_errors_use_the_system_wording(call, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        call()


@pytest.mark.parametrize("what, error", [("bad_alloc", MemoryError), ("boom", RuntimeError)])
def test_cpp_exceptions_become_python_errors(what, error):
    with pytest.raises(error):
        cp.Throw(what)
    assert cp.Range("still working") == ("still working", None, None)


def test_class_name_is_module_path_plus_class():
    assert cp.Holder.__module__ == "vorntest.commonprobe"
    assert cp.Holder.__qualname__ == "Holder"
    h = cp.Holder(second=2)
    assert h.first is None
    assert cp.Holder.__new__(cp.Holder).first is None  # unset before __init__
    h.first = 5
    assert h.first == 5


def test_cycle_through_instance_fields_is_collected():
    class Sub(cp.Holder):
        pass
    h = Sub()
    h.first = h
    alive = weakref.ref(h)
    del h
    gc.collect()
    assert alive() is None


def test_script_override_is_called_and_changes_are_seen():
    class Plain(cp.Holder):
        pass

    class Overriding(cp.Holder):
        def Describe(self):
            return "script " + super().Describe()

    assert cp.describe(cp.Holder()) == "native"
    assert cp.describe(Plain()) == "native"
    assert cp.describe(Overriding()) == "script native"
    # A method assigned to the class later is seen at once (and removing it
    # goes back to the native operation).
    plain = Plain()
    for _ in range(3):
        assert cp.describe(plain) == "native"
    Plain.Describe = lambda self: "patched"
    assert cp.describe(plain) == "patched"
    del Plain.Describe
    assert cp.describe(plain) == "native"


def test_override_cache_holds_many_classes():
    classes = [type(f"C{i}", (cp.Holder,), {"Describe": (lambda i: lambda self: i)(i)} if i % 2 else {})
               for i in range(10)]
    for _ in range(2):
        assert [cp.describe(c()) for c in classes] == [i if i % 2 else "native" for i in range(10)]


def test_override_that_raises_propagates():
    class Failing(cp.Holder):
        def Describe(self):
            raise KeyError("inner")
    with pytest.raises(KeyError, match="inner"):
        cp.describe(Failing())


def test_module_state_lives_with_the_module():
    assert cp.marker() is cp.marker()


def test_entry_list_binds_when_it_matches():
    assert importlib.import_module("vorntest.import_ok").answer() == 42


def test_entry_list_with_an_extra_entry_fails_the_import():
    with pytest.raises(ImportError, match="vorntest.exporter does not export expected native function Subtract"):
        importlib.import_module("vorntest.import_extra")


def test_entry_list_with_another_type_names_both_texts():
    with pytest.raises(TypeError, match=r"expected int \(int, int\), got long \(long, long\)"):
        importlib.import_module("vorntest.import_othertype")


def test_classes_are_closed_to_scripts_but_subclasses_are_open():
    import sys
    class Sub(cp.Holder):
        pass
    Sub.extra = 1
    assert Sub.extra == 1
    if sys.version_info >= (3, 10):  # 3.9 cannot close a heap type
        with pytest.raises(TypeError):
            cp.Holder.extra = 1


class Base:
    pass


class Derived(Base):
    pass


@pytest.mark.parametrize("value, ok", [(Base(), True), (Derived(), True), (None, True), (5, False), ("x", False)])
def test_an_instance_argument_accepts_subclasses_and_none(value, ok):
    if ok:
        assert cp.check_instance_arg(value, Base) is None
    else:
        message = f"Argument 'value' has incorrect type \\(expected Base, got {type(value).__name__}\\)"
        with pytest.raises(TypeError, match=message):
            cp.check_instance_arg(value, Base)
