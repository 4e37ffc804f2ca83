"""Methods and functions published as function objects of the one type
every module shares."""
import inspect
import subprocess
import sys
import textwrap
import weakref

import pytest

from vorntest import commonprobe as cp
from vorntest import exporter, functionpeer


def test_a_method_carries_its_names_module_and_code():
    add = cp.Counter.__dict__["Add"]
    assert add is cp.Counter.Add  # read through the class, a method is itself
    assert (add.__name__, add.__qualname__, add.__module__) == ("Add", "Counter.Add", "vorntest.commonprobe")
    assert add.__globals__ is vars(cp)
    assert add.__code__.co_varnames == ("self", "n", "times")
    assert add.__doc__ == "Adds n times `times`; the new total."
    assert (add.__defaults__, add.__kwdefaults__, add.__annotations__) == (None, None, {})
    assert repr(add).startswith("<function Counter.Add at ")
    assert str(inspect.signature(add)) == "(self, n, times)"


def test_read_through_an_instance_a_method_is_bound():
    counter = cp.Counter()
    bound = counter.Add
    assert bound.__self__ is counter and bound.__func__ is cp.Counter.Add
    assert str(inspect.signature(bound)) == "(n, times)"
    assert counter.Add(2) == 2 and counter.Add(n=3, times=2) == 8 and bound(1) == 9
    assert cp.Counter.Add(counter, 1, times=10) == 19
    assert weakref.ref(cp.Counter.Add)() is cp.Counter.Add


@pytest.mark.parametrize("name, signature", [
    ("Reset", "(self, /)"),  # no arguments
    ("Peek", "(self, x, /)"),  # one positional argument
    ("Legacy", "(self)"),  # republished with the names given
])
def test_each_row_kind_reports_its_signature(name, signature):
    assert str(inspect.signature(getattr(cp.Counter, name))) == signature


@pytest.mark.parametrize("call, message", [
    (lambda c: cp.Counter.Add(5, 1),
     "descriptor 'Add' for 'vorntest.commonprobe.Counter' objects doesn't apply to a 'int' object"),
    (lambda c: cp.Counter.Reset(), "descriptor 'Reset' of 'vorntest.commonprobe.Counter' object needs an argument"),
    (lambda c: c.Reset(1), r"Reset\(\) takes no arguments \(1 given\)"),
    (lambda c: c.Peek(), r"Peek\(\) takes exactly one argument \(0 given\)"),
    (lambda c: c.Peek(x=1), r"Peek\(\) takes no keyword arguments"),
    (lambda c: c.Add(1, 2, 3), r"Add\(\) takes at most 2 positional arguments \(3 given\)"),
    (lambda c: c.Add(1, nope=2), r"Add\(\) got an unexpected keyword argument 'nope'"),
])
def test_bad_calls_raise_type_error(call, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        call(cp.Counter())


def test_a_module_function_gets_the_module_as_self():
    assert (cp.Scale.__qualname__, cp.Scale.__module__) == ("Scale", "vorntest.commonprobe")
    assert str(inspect.signature(cp.Scale)) == "(value, factor)"
    assert cp.Scale(3) == (6, True) and cp.Scale(value=3, factor=4) == (12, True)


def test_every_module_shares_one_function_type():
    shared = sys.modules["_vorn_runtime"].native_function
    assert type(cp.Scale) is shared and type(functionpeer.Twice) is shared and type(cp.Counter.Add) is shared
    assert functionpeer.Twice(4) == 8
    with pytest.raises(TypeError):
        shared()  # made only by modules


def test_a_republished_method_keeps_its_row_under_another_module():
    legacy = cp.Counter.__dict__["Legacy"]
    assert type(legacy) is type(cp.Scale)
    assert (legacy.__qualname__, legacy.__module__) == ("Counter.Legacy", "vorntest.exporter")
    assert legacy.__globals__ is vars(exporter) and legacy.__doc__ == "An old row."
    assert cp.Counter().Legacy() == "legacy"


def test_a_published_method_is_the_native_operation_for_overrides():
    class Plain(cp.Counter):
        pass

    class Loud(cp.Counter):
        def Describe(self):
            return "loud"

    assert [cp.describe_counter(c) for c in (cp.Counter(), Plain(), Loud())] == ["counter", "counter", "loud"]
    Plain.Describe = lambda self: "patched"
    assert cp.describe_counter(Plain()) == "patched"


def test_a_method_called_through_super_runs_the_native_body():
    class Sub(cp.Counter):
        def Add(self, n, times=1):
            return ("sub", super().Add(n, times))

    assert Sub().Add(2, 3) == ("sub", 6)


@pytest.mark.parametrize("runtime, message", [
    ("native_function = 5", "_vorn_runtime.native_function is not a type object"),
    ("native_function = int", "_vorn_runtime.native_function has another layout than this module was built with"),
])
def test_a_foreign_shared_type_fails_the_import(runtime, message):
    code = textwrap.dedent(f"""
        import sys, types
        runtime = types.ModuleType("_vorn_runtime")
        exec({runtime!r}, vars(runtime))
        sys.modules["_vorn_runtime"] = runtime
        try:
            import vorntest.commonprobe
        except TypeError as error:
            print("TypeError:", error)
        print("vorntest.commonprobe" in sys.modules)
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert done.stdout.splitlines() == [f"TypeError: {message}", "False"]
