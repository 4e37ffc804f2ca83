"""The typing support end to end, through the analysis stack: a small module
that uses the typing module, scanned on demand, and the predicates, special
forms and specialisation asked of what its names resolve to.

Some roads go through call and subscript trailers of expressions; those
tests first check that a call of a class resolves."""
import pytest

import analysisstack
from zorezive import namefacts as nf

MODULE = """\
from typing import Any, AnyStr, Generic, Optional, TypeVar, Union

T = TypeVar('T', int, str)
plain = 1


class Foo:
    pass


class Box(Generic[T]):
    def get(self) -> T: ...


u: Union[int, Foo]
o: Optional[Foo]
s: AnyStr
a: Any
x: Box[int]
"""


@pytest.fixture(scope="module")
def stack(tmp_path_factory):
    root = tmp_path_factory.mktemp("typing_project")
    (root / "uses.py").write_text(MODULE)
    opened = analysisstack.Open(str(root))
    yield opened
    opened.close()


# Every test runs on the package's manual main loop, with the registry
# holding this module's stack's manager.
pytestmark = pytest.mark.usefixtures("loop", "stack_registered")


@pytest.fixture
def support(stack):
    return stack.engine._fTypingGenericSupport


@pytest.fixture
def here(stack):
    return stack.loc("uses.py")


def term(loc, name, scope=""):
    return nf.FullyScopedName(loc, scope, name)


def kinds(resolved):
    return sorted((single.ibytes, single.loc.fUrl.rsplit("/", 1)[-1]) for single in resolved)


@pytest.fixture
def calls(stack, here):
    """Checks first that a call of a class resolves, which these tests' roads take."""
    assert stack.resolve("uses.py", "", "Foo()")


def test_any_is_reached_through_the_stubs_dummy_variable(stack, support, here, ctx):
    assert support.IsAny(term(here, "Any"), ctx) is True
    assert support.IsAnything(term(here, "Any"), ctx) is True
    assert support.IsAny(term(here, "Foo"), ctx) is False
    assert support.IsAnything(term(here, "plain"), ctx) is False
    assert support.IsAny(term(here, "nowhere"), ctx) is False
    # The hint "Any" written in the module is typing's Any once resolved.
    hint = nf.SingleResolvedInfo(b":yAny", here, "", None)
    assert support.IsSingleResolvedAny(hint, False, ctx) is False
    assert support.IsSingleResolvedAny(hint, True, ctx) is True
    assert support.IsSingleResolvedAny(nf.SingleResolvedInfo(b":yFoo", here, "", None), True, ctx) is False


def test_the_typing_stubs_dummy_variables(stack, support, ctx):
    cache = stack.mgr.fLocCache
    stub, source = cache.GetTypingPyiLoc(), cache.GetTypingLoc()
    assert stub != source
    dummy = lambda loc, records, scope="": support.IsTypingPyiDummyVariable(term(loc, "Any", scope), records, ctx)
    assert dummy(stub, b":n12;object()") is True
    assert dummy(stub, b"") is True
    assert dummy(source, b":n12;object()") is False
    assert dummy(stub, b":n12;object()", "C|0|") is False
    assert dummy(stub, b":n12;object") is False
    assert dummy(stub, b":n12;_SpecialForm()") is False


def test_a_special_form_name_resolves_to_its_pseudo_class(stack, here):
    typing = stack.mgr.fLocCache.GetTypingLoc()
    found = stack.resolve("uses.py", "", "Optional")
    assert kinds(found) == [(b":cOptional|0|()", typing.fUrl.rsplit("/", 1)[-1])]
    assert all(single.loc == typing for single in found)


def test_a_special_form_without_a_record_gets_one_made(stack, ctx):
    stub = stack.mgr.fLocCache.GetTypingPyiLoc()
    record = stack.engine.GetNestRecord(stub, "Callable|0|", ctx)
    assert record is not None and record.type_equivs == {}
    assert record.disk_mtime == stub.GetLastModificationTime()
    assert stack.engine.GetNestRecord(stub, "NoSuchForm|0|", ctx) is None


def test_a_union_expands_to_its_members_read_where_the_expression_is(stack, support, here, ctx):
    typing = stack.mgr.fLocCache.GetTypingLoc()
    sub = ctx.SubContext(term(here, "u"), False)
    try:
        union = nf.SingleResolvedInfo(b":i", typing, "Union|0|[int,Foo]", None)
        expanded = support.ExpandSpecialForm(union, sub)
        assert sorted(single.GetDefinedScopeName() for single in expanded) == ["Foo|0|", "int|0|"]
        assert {single.loc for single in expanded if single.GetDefinedScopeName() == "Foo|0|"} == {here}
        optional = nf.SingleResolvedInfo(b":cOptional|0|[Foo]()", typing, "", None)
        assert [single.GetDefinedScopeName() for single in support.ExpandSpecialForm(optional, sub)] == ["Foo|0|"]
        # Analysed text that does not parse gives no meanings, not an error.
        unbalanced = nf.SingleResolvedInfo(b":i", typing, "Union|0|[int,(]", None)
        assert support.ExpandSpecialForm(unbalanced, sub) is None
        no_expression = nf.SingleResolvedInfo(b":i", typing, "Union|0|[1 +, Foo]", None)
        assert "Foo|0|" in {single.GetDefinedScopeName() for single in support.ExpandSpecialForm(no_expression, sub)}
    finally:
        sub.Done()


def test_generic_bases_are_known_as_such(stack, support, here):
    (generic,) = [single for single in stack.resolve("uses.py", "", "Generic") if single.IsClass()]
    assert support.IsGenericClass(generic) is True
    (foo,) = stack.resolve("uses.py", "", "Foo")
    assert support.IsGenericClass(foo) is False


def test_a_typevar_call(stack, support, here, ctx, calls):
    # The TypeVar support takes the call before the ordinary call step: an
    # instance of the pseudo class naming the variable and its constraints.
    (found,) = stack.resolve("uses.py", "", "T")
    assert found.IsInstance() and found.GetClassNameOfInstance() == "TypeVar|0|['T',int,str]"
    assert found.loc == stack.mgr.fLocCache.GetTypingLoc()
    assert support.IsTypeVar(term(here, "T"), ctx) is True
    assert support.IsAnything(term(here, "T"), ctx) is True
    assert support.IsTypeVar(term(here, "plain"), ctx) is False
    assert support.IsTypeVar(term(here, "Foo"), ctx) is False


def test_anystr_from_typing(stack, support, here, ctx, calls):
    assert any(support.IsSingleAnyStr(single, True, ctx) for single in stack.resolve("uses.py", "", "AnyStr"))
    # A name annotated AnyStr also means the AnyStr type variable itself.
    found = stack.resolve("uses.py", "", "s")
    assert stack.mgr.fLocCache.fAnyStrSingleResolved in found
    assert not any(support.IsSingleAnyStr(single, True, ctx) for single in stack.resolve("uses.py", "", "plain"))


def test_a_method_through_a_specialized_generic_class(stack, calls):
    (box,) = stack.resolve("uses.py", "", "Box[int]")
    assert box.ibytes == b":cBox|0|[int](Generic[int])"
    (get,) = stack.resolve("uses.py", "", "x.get")
    assert get.GetDefinedScopeName() == "Box|0|[int].get|0|" and get.scope_name == "Box|0|[int]"
    assert nf.UnpackDefInfoStr(get.ibytes).signature.replace(" ", "") == "(self)->int"
    found = stack.resolve("uses.py", "", "x.get()")
    assert any(single.IsInstance() and single.GetClassNameOfInstance() == "int|0|" for single in found)
