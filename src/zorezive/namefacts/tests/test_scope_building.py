"""Building and rewriting scope names: joins, indexes and subscripts,
removals, specialization and instance names."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.mark.parametrize("first, second, expected", [
    ("object|0|", "__new__|0|", "object|0|.__new__|0|"), ("", "b", "b"), ("a", "", "a"), (b"a", b"b", "a.b"),
    (b"a", "", "a"),
    # names of every width, either side the wider
    ("\xe9t\xe9|0|", "f|0|", "\xe9t\xe9|0|.f|0|"), ("C|0|", "\u4e2d|0|", "C|0|.\u4e2d|0|"),
    ("\U0001d518|0|", "\u4e2d", "\U0001d518|0|.\u4e2d"), ("a", "\udce9", "a.\udce9"),
])
def test_join_two_scope_names(first, second, expected):
    assert nf.JoinTwoScopeNames(first, second) == expected
    assert nf.JoinTwoScopeNames(first=first, second=second) == expected
    assert probe.call("JoinTwoScopeNames", first, second) == expected


def test_join_scope_names():
    one = b"x"
    assert nf.JoinScopeNames(one) is one
    assert nf.JoinScopeNames("a", "") == "a"
    assert nf.JoinScopeNames("", "b", "", "c") == "b..c"
    assert nf.JoinScopeNames("a", "b", "c") == "a.b.c"
    with pytest.raises(TypeError):
        nf.JoinScopeNames("a", b"b", "c")
    with pytest.raises(TypeError):
        nf.JoinScopeNames("a", sep=".")
    with pytest.raises(AssertionError):
        nf.JoinScopeNames()


@pytest.mark.parametrize("name, index, subscripts, expected", [
    ("object", 0, None, "object|0|"),
    ("List", 0, "[int]", "List|0|[int]"),
    ("List:", 0, "[int]", "List|0|[int]:"),
    ("", 7, "[int]", ""),
    ("a.b", 2, None, "a|0|.b|2|"),
    (b"C", 1, b"[x]", "C|1|[x]"),
])
def test_append_scope_suffixes(name, index, subscripts, expected):
    assert nf.AppendScopeSuffixes(name, index, subscripts) == expected
    assert nf.AppendScopeSuffixes(scope_name=name, index=index, subscripts=subscripts) == expected
    assert probe.call("AppendScopeSuffixes", name, index, subscripts) == expected


def test_append_scope_index():
    assert nf.AppendScopeIndex("dict", 0) == "dict|0|"
    assert nf.AppendScopeIndex("a.b", 3) == "a|0|.b|3|"
    empty = ""
    assert nf.AppendScopeIndex(empty, 0) is empty
    with pytest.raises(TypeError):
        nf.AppendScopeIndex(b"dict", 0)


def test_appending_to_an_indexed_leaf_is_refused_while_assertions_run(run_optimized):
    with pytest.raises(AssertionError) as info:
        nf.AppendScopeSuffixes("a|0|", 1, None)
    assert info.value.args == ("a|0|",)
    with pytest.raises(AssertionError):
        nf.AppendScopeIndex("a|0|", 1)
    # Optimized, as the product runs, callers are trusted.
    out = run_optimized(
        "from zorezive import namefacts as nf\n"
        "print(nf.AppendScopeSuffixes('a|0|', 1, None), nf.AppendScopeIndex('a|0|', 1), repr(nf.JoinScopeNames()))\n"
        "print(nf.SpecializeScopeName('List|0|[str].pop', 'List|0|[int]'), nf.SpecializeScopeName('a', None))")
    assert out == "a|0||1| a|0||1| ''\nList|0|[int][str].pop a\n"


@pytest.mark.parametrize("name, expected", [
    ("object.__new__", "object|0|.__new__|0|"),
    ("List[int]", "List|0|[int]"),
    (":idict", "dict|0|:"),
    ("dict:", "dict|0|:"),
    ("a|0|.b", "a|0|.b|0|"),
    ("List[a|b]", "List[a|b]"),  # a "|" in the subscripts counts as an index
    (b"x", "x|0|"),
])
def test_ensure_scope_name_indicies(name, expected):
    assert nf.EnsureScopeNameIndicies(name) == expected
    assert probe.call("EnsureScopeNameIndicies", name) == expected


@pytest.mark.parametrize("name", ["object|0|.__new__|0|", "", b"a|0|"])
def test_ensure_scope_name_indicies_returns_an_indexed_name_itself(name):
    assert nf.EnsureScopeNameIndicies(name) is name
    assert probe.call("EnsureScopeNameIndicies", name) is name


def test_bare_and_indexed_names_give_the_same_result():
    assert nf.EnsureScopeNameIndicies("a.b") == nf.EnsureScopeNameIndicies("a|0|.b|0|")


@pytest.mark.parametrize("name, expected", [
    ("object|0|.__new__|0|", "object.__new__"), ("List|0|[int].pop", "List.pop"), ("List|0|[int]:", "List:"),
    ("", ""), (b"C|2|", "C"),
])
def test_remove_all_scope_suffixes(name, expected):
    assert nf.RemoveAllScopeSuffixes(name) == expected
    assert probe.call("RemoveAllScopeSuffixes", name, probe.NULL_ARG) == expected


@pytest.mark.parametrize("name", ["List|0|[int]:", "a + b", "f(x).y"])
def test_validated_removal_keeps_what_is_no_scope_name(name):
    assert nf.RemoveAllScopeSuffixes(name, validate=True) == name
    assert nf.RemoveAllScopeIndicies(name, True) == name
    assert probe.call("RemoveAllScopeSuffixes", name, True) == name


@pytest.mark.parametrize("name, expected", [
    ("object|0|.__new__|0|", "object.__new__"),
    ("TypeVar|0|['AnyStr',bytes,str]", "TypeVar['AnyStr',bytes,str]"),
    ("C|0|:", "C:"),
    ("", ""),
])
def test_remove_all_scope_indicies(name, expected):
    assert nf.RemoveAllScopeIndicies(name) == expected
    assert probe.call("RemoveAllScopeIndicies", name, False) == expected


@pytest.mark.parametrize("name, expected", [
    ("List|0|[int].pop", "List|0|.pop"), ("NamedTuple|0|[{},[{}]]", "NamedTuple|0|"), ("List|0|[int]:", "List|0|"),
])
def test_remove_all_scope_name_subscripts(name, expected):
    assert nf.RemoveAllScopeNameSubscripts(name) == expected
    assert probe.call("RemoveAllScopeNameSubscripts", name) == expected


def test_remove_subscripts_returns_a_plain_name_itself():
    name = "dict|0|"
    assert nf.RemoveAllScopeNameSubscripts(name) is name
    assert nf.RemoveAllScopeNameSubscripts(b"") == b""
    with pytest.raises(TypeError):
        nf.RemoveAllScopeNameSubscripts(b"List[int]")


@pytest.mark.parametrize("name, expected", [
    ("List|0|.pop", "List|0|[int].pop"), ("List|0|", "List|0|[int]"), ("List|0|:", "List|0|[int]:"),
    ("dict|0|", "dict|0|"),
])
def test_specialize_scope_name(name, expected):
    assert nf.SpecializeScopeName(name, "List|0|[int]") == expected
    assert probe.call("SpecializeScopeName", name, "List|0|[int]") == expected


def test_specialize_scope_name_returns_one_of_its_arguments():
    cls = "List|0|[int]"
    assert nf.SpecializeScopeName("List|0|", cls) is cls
    name = "dict|0|"
    assert nf.SpecializeScopeName(name, cls) is name


@pytest.mark.parametrize("name, cls", [("List|0|[str]", "List|0|[int]"), ("List|0|", "List|0|")])
def test_specialize_scope_name_assertions(name, cls):
    with pytest.raises(AssertionError):
        nf.SpecializeScopeName(name, cls)


def test_specialize_scope_name_does_not_mix_text_and_bytes():
    with pytest.raises(TypeError):
        nf.SpecializeScopeName(b"List|0|", "List|0|[int]")


def test_get_instance_name_for_class():
    assert nf.GetInstanceNameForClass("dict|0|") == "dict|0|:"
    assert nf.GetInstanceNameForClass(b"C") == "C:"
    assert nf.GetInstanceNameForClass("C:") == "C::"
    assert probe.call("GetInstanceNameForClass", "C") == "C:"


# The scope as a class, then its parent as the class of a method; a module
# scope builds none.
@pytest.mark.parametrize("scope, built", [
    ("", ()),
    ("C|0|", ("C|0|:",)),
    ("C|0|.m|0|", ("C|0|.m|0|:", "C|0|:")),
    ("C|0|.D|0|.m|0|", ("C|0|.D|0|.m|0|:", "C|0|.D|0|:")),
])
def test_instance_scopes_built_from_a_scope(scope, built):
    assert probe.call("InstanceScopesBuiltFrom", scope) == built
