import operator

import pytest

from vornutils import quickaids
from vornutils.quickaids import AnyTestCallableFromCallables, AsUnicodeReplace, ChainSingleArgCallables


@pytest.mark.parametrize("callables, arg, expected", [
    ((), "x", "x"),
    ((operator.neg,), 3, -3),
    ((str, len), 12345, 5),
    ((len, str), "abc", "3"),
])
def test_chain_applies_in_order(callables, arg, expected):
    assert ChainSingleArgCallables(*callables)(arg) == expected


def test_empty_chain_returns_the_argument_itself():
    arg = object()
    assert ChainSingleArgCallables()(arg) is arg


def test_chain_stops_at_first_failure():
    calls = []
    chained = ChainSingleArgCallables(calls.append, 5, calls.append)
    with pytest.raises(TypeError):
        chained("x")
    assert calls == ["x"]


@pytest.mark.parametrize("call", [
    lambda f: f(),
    lambda f: f(1, 2),
    lambda f: f(arg=1),
])
def test_chain_takes_exactly_one_positional(call):
    with pytest.raises(TypeError):
        call(ChainSingleArgCallables(str))


@pytest.mark.parametrize("results, expected, called", [
    ([], False, 0),
    ([False, None, 0, "", []], False, 5),
    ([[1], "never"], True, 1),
    ([0, 2.5, "never"], True, 2),
])
def test_or_callable(results, expected, called):
    seen = []

    def make(result):
        return lambda *args: (seen.append(args), result)[1]

    answer = AnyTestCallableFromCallables(*map(make, results))("a", "b")
    assert answer is expected
    assert seen == [("a", "b")] * called


def test_or_callable_propagates_and_refuses_keywords():
    with pytest.raises(ZeroDivisionError):
        AnyTestCallableFromCallables(lambda: 1 / 0)()
    with pytest.raises(TypeError):
        AnyTestCallableFromCallables(bool)(x=1)
    with pytest.raises(TypeError):
        ChainSingleArgCallables(str, extra=1)


def test_returned_function_names():
    assert ChainSingleArgCallables().__qualname__ == "ChainSingleArgCallables.<locals>.chained"
    assert AnyTestCallableFromCallables().__qualname__ == "AnyTestCallableFromCallables.<locals>.or_callable"
    assert ChainSingleArgCallables() is not ChainSingleArgCallables()


@pytest.mark.parametrize("given, expected", [
    (b"", ""),
    (b"a\xffb", "a\ufffdb"),
    (b"ab\xe2\x82", "ab\ufffd"),
    (b"\xed\xa0\x80x", "\ufffd\ufffd\ufffdx"),
    ("caf\u00e9".encode(), "caf\u00e9"),
])
def test_as_unicode_replace_decodes_bytes(given, expected):
    assert AsUnicodeReplace(given) == expected
    assert quickaids.codecs.utf_8_decode(given, "replace", True)[0] == expected


@pytest.mark.parametrize("given", ["text", None, 5, bytearray(b"\xff")])
def test_as_unicode_replace_passes_other_values(given):
    assert AsUnicodeReplace(given) is given


def test_as_unicode_replace_takes_bytes_subclasses():
    class B(bytes):
        pass

    assert AsUnicodeReplace(B(b"x\xff")) == "x\ufffd"


@pytest.mark.parametrize("combinator, name", [
    (ChainSingleArgCallables, "chained"),
    (AnyTestCallableFromCallables, "or_callable"),
])
def test_returned_function_classes_are_named_and_cannot_be_instantiated(combinator, name):
    cls = type(combinator(str))
    assert (cls.__module__, cls.__name__) == ("vornutils.quickaids", name)
    with pytest.raises(TypeError, match="cannot create"):
        cls()


@pytest.mark.parametrize("combinator, signature", [
    (ChainSingleArgCallables, "(value, /)"),
    (AnyTestCallableFromCallables, "(*args)"),
])
def test_returned_functions_answer_the_signature_of_the_functions_they_stand_for(combinator, signature):
    import inspect
    assert str(inspect.signature(combinator(str))) == signature


NESTED = """
import sys
from vornutils.quickaids import AnyTestCallableFromCallables, ChainSingleArgCallables
f = {innermost}
for _ in range(100000):
    f = {combinator}(f)
try:
    f(1)
except RecursionError:
    print("RecursionError")
shallow = {innermost}
for _ in range(50):
    shallow = {combinator}(shallow)
print(shallow(1))
"""


@pytest.mark.parametrize("combinator, innermost, answer", [
    ("ChainSingleArgCallables", "abs", "1"),
    ("AnyTestCallableFromCallables", "bool", "True"),
])
def test_combinators_nested_too_deep_raise_recursion_error(combinator, innermost, answer):
    # Run apart: without the interpreter's recursion check the nesting
    # overflows the C stack.
    import subprocess
    import sys
    code = NESTED.format(combinator=combinator, innermost=innermost)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (child.returncode, child.stdout.split()) == (0, ["RecursionError", answer]), child.stderr
