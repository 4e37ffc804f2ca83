"""Reading scope names: suffixes, parts, parent and leaf, instance names and
the one-part test; through the module and through the native entries."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf


@pytest.mark.parametrize("name, expected", [
    ("object|0|.__new__|0|", ("object|0|.__new__", 0, None)),
    ("List|0|[int]", ("List", 0, "[int]")),
    ("TypeVar|0|['AnyStr',bytes,str]", ("TypeVar", 0, "['AnyStr',bytes,str]")),
    ("List|0|[int]:", ("List:", 0, "[int]")),
    ("a|12|", ("a", 12, None)),
    ("a|-1|", ("a", -1, None)),
    ("dict", ("dict", 0, None)),
    ("", ("", 0, None)),
    ("|", ("|", 0, None)),
    ("a|0|.b|", ("a|0|.b|", 0, None)),  # the last "|" before a "." opens no index
    ("a|0|.B|1|", ("a|0|.B", 1, None)),
    ("NamedTuple|0|[{},[{}]]", ("NamedTuple", 0, "[{},[{}]]")),
    (b"C|3|:", ("C:", 3, None)),
])
def test_split_scope_name_from_suffixes(name, expected, capsys):
    assert nf.SplitScopeNameFromSuffixes(name) == expected
    assert probe.call("SplitScopeNameFromSuffixes", name) == expected
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name, expected, shown", [
    ("a||", ("a", 0, None), "a||"),
    ("a|x|", ("a", 0, None), "a|x|"),
    (b"a|x1|", ("a", 0, None), "b'a|x1|'"),
])
def test_invalid_index_is_shown_and_counts_as_zero(name, expected, shown, capsys):
    assert nf.SplitScopeNameFromSuffixes(name) == expected
    assert capsys.readouterr().out == "Invalid name passed to SplitScopeNameFromSuffixes: %s\n" % shown


@pytest.mark.parametrize("name, parts", [
    ("object|0|.__new__|0|", ["object|0|", "__new__|0|"]),
    (b"object|0|.__new__|0|", ["object|0|", "__new__|0|"]),
    ("List|0|[a.b].pop", ["List|0|[a.b]", "pop"]),
    ("f|0|['x.y'].g", ["f|0|['x.y']", "g"]),
    ("", [""]),
])
def test_split_scope_names(name, parts):
    assert nf.SplitScopeNames(name) == parts
    assert probe.call("SplitScopeNames", name) == parts


@pytest.mark.parametrize("name, parent, leaf", [
    ("List|0|[int].pop", "List|0|[int]", "pop"),
    ("object|0|", "", "object|0|"),
    ("dict|0|", "", "dict|0|"),
    ("a.b.c", "a.b", "c"),
    ("f('a.b')", "", "f('a.b')"),
    (b"a|0|.b|0|", "a|0|", "b|0|"),
    ("\u00e4|0|.\u00f6|0|", "\u00e4|0|", "\u00f6|0|"),
])
def test_parent_and_leaf(name, parent, leaf):
    assert nf.ParentScopeName(name) == parent
    assert nf.LeafScopeName(name) == leaf
    assert nf.ParentAndLeafScopeNames(name) == (parent, leaf)
    assert probe.call("ParentScopeName", name) == parent
    assert probe.call("ParentAndLeafScopeNames", name) == (parent, leaf)


def test_parent_and_leaf_of_the_module_scope():
    assert nf.ParentScopeName("") is None
    assert nf.LeafScopeName("") == ""
    assert nf.ParentAndLeafScopeNames("") == (None, "")


@pytest.mark.parametrize("fn", ["ParentScopeName", "LeafScopeName", "ParentAndLeafScopeNames",
                                "GetSpecializedClassName", "LeafScopeNameHasIndex", "IsSpecializedScope"])
def test_none_is_no_scope_name(fn):
    with pytest.raises(TypeError):
        getattr(nf, fn)(None)


@pytest.mark.parametrize("fn", ["SplitScopeNameFromSuffixes", "IsInstanceScope", "GetClassForInstanceName"])
def test_none_has_no_text_attributes(fn):
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute"):
        getattr(nf, fn)(None)


def test_unbalanced_name_leaves_no_last_part():
    with pytest.raises(IndexError):
        nf.LeafScopeName("f(a")
    with pytest.raises(IndexError):
        nf.SplitScopeNameFromSuffixes("f(a]]")


@pytest.mark.parametrize("name, expected", [
    ("dict|0|:", True), (":idict|0|", True), (b"C:", True), ("dict|0|", False), ("", False),
])
def test_is_instance_scope(name, expected):
    assert nf.IsInstanceScope(name) is expected
    assert probe.call("IsInstanceScope", name) == expected


@pytest.mark.parametrize("name, cls", [
    (":idict|0|", "dict|0|"), ("dict|0|:", "dict|0|"), ("dict|0|", "dict|0"), (b":iC", "C"), ("", ""),
])
def test_get_class_for_instance_name(name, cls):
    assert nf.GetClassForInstanceName(name) == cls


@pytest.mark.parametrize("text, expected", [
    ("dict|0|", True), ("Literal|0|", True), ("NamedTuple|0|[{},[{}]]", True), ("x", True), ("List[int]", True),
    ("", True), ("  dict|0|  ", True), ("f|01|", True), (b"dict|0|", True),
    ("object|0|.__new__|0|", False), ("dict|0|:", False), (":idict", False), ("a|1.5|", False),
    ("a |0|", False), ("a|0", False), ("a|0|[int", False), ("a|0|[int]x", False), ("a[int][str]", False),
    ("a|x|", False), ("a||", False), ("a|0|x", False), ("1", False),
])
def test_is_single_scope_name(text, expected):
    assert nf.IsSingleScopeName(text) is expected
    assert probe.call("IsSingleScopeName", text) == expected


@pytest.mark.parametrize("name, expected", [
    ("object|0|.__new__|0|", True), ("List[a|b]", False), ("a|0|.b", False), ("b|0|[x]", True),
])
def test_leaf_scope_name_has_index(name, expected):
    assert nf.LeafScopeNameHasIndex(name) is expected


def test_is_specialized_scope():
    assert nf.IsSpecializedScope("List|0|[int]") is True
    assert nf.IsSpecializedScope("List|0|") is False
    with pytest.raises(TypeError):
        nf.IsSpecializedScope(b"List[int]")


@pytest.mark.parametrize("name, expected", [
    ("List|0|[int].pop", "List|0|[int]"), ("List|0|[int]:", "List|0|[int]"), ("a.B|0|[int].c[x]", "a.B|0|[int]"),
    ("object|0|.__new__|0|", None), ("", None), (b"D|0|[str]", "D|0|[str]"),
])
def test_get_specialized_class_name(name, expected):
    assert nf.GetSpecializedClassName(name) == expected
    assert probe.call("GetSpecializedClassName", name) == expected
