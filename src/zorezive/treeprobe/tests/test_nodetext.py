"""The node-to-text converter: compact source text of a node under the
converter's options and the call's options."""
import pytest

from conftest import RULE, leaf, make_factory, rule
from lines import line  # noqa: F401 (fixture)
from vorntest import treeprobeprobe as probe
from zorezive import treeprobe as tp

ALL = tp.CNodeToTextConverterImpl(True, True, True)
NONE = tp.CNodeToTextConverterImpl()


@pytest.fixture
def text(line):
    """text(source, converter=ALL, py27=False, **options): the text of the
    line's expression (the value of an assignment, else the line's node)."""
    def render(source, converter=ALL, py27=False, **options):
        tree = line(source, py27)
        node = tree.fChildren[-1] if isinstance(tree, tp.CExprStmt) else tree
        return converter.TextForNode(node, **options)
    return render


@pytest.mark.parametrize("source, expected", [
    ("x + y * 2", b"x+y*2"),
    ("not x", b"not x"),
    ("(a + b) * c", b"(a+b)*c"),
    ("(1, 2)", b"(1,2)"),
    ("()", b"( )"),
    ("lambda x: x", b"lambda x: x"),
    ("{'a': 1}", b"{'a': 1}"),
    ("-1", b"-1"),
    ("a.b(c, 1)[i]", b"a.b(c,1)[i]"),
    ("await f(x)", b"f(x)"),
    ("(a).b", b"(a).b"),
    ("f(*a, **k)", b"f(*a,**k)"),
    ("x if c else y", b"x if c else y"),
    ("[i for i in s]", b"[i for i in s]"),
])
def test_all_options_write_the_whole_expression(text, source, expected):
    assert text(source) == expected


@pytest.mark.parametrize("source, expected", [
    ("[1, 2]", b"[]"), ("{1: 2}", b"{}"), ("{1}", b"{}"), ("()", None), ("a + b", None),
    ("f(x)", b"f()"), ("a[0]", b"a[]"), ("'x'", b"''"), ("u'x'", b"u''"), ("b'x'", b"''"),
    ("a.b(c)[d].e", b"a.b()[].e"),
])
def test_no_options_keep_names_and_empty_brackets(text, source, expected):
    assert text(source, NONE) == expected


@pytest.mark.parametrize("source, expected", [
    ("a.b.c", b"a.b.c"), ("a", b"a"), ("a.b()", None), ("a[0]", None), ("'s'", None), ("(a).b", None),
    ("1", None), ("a + b", None),
])
def test_dotted_name_only(text, source, expected):
    assert text(source, dotted_name_only=True) == expected


@pytest.mark.parametrize("source, expected", [
    ("[1, 'x', None]", b"[1,'x',None]"), ("[a]", None), ("a.b", None), ("{'k': (True, -1)}", b"{'k': (True,-1)}"),
])
def test_literal_only(text, source, expected):
    assert text(source, literal_only=True) == expected


def test_literal_only_reads_its_own_named_literals_not_a_module_attribute(text, monkeypatch):
    monkeypatch.setattr(tp, "kNamedLiterals", frozenset({"a"}), raising=False)
    assert text("[None, True, False]", literal_only=True) == b"[None,True,False]"
    assert text("[a]", literal_only=True) is None


def test_simple_parentheses_are_dropped_unless_asked_to_keep_them(text):
    assert text("((a))") == b"a"
    assert text("((a))", discard_simple_parens=False) == b"((a))"
    assert text("((a, b))") == b"(a,b)"  # a tuple keeps its parentheses


def test_add_parens_if_operator_wraps_compound_nodes_only(text):
    assert text("a + b", add_parens_if_operator=True) == b"(a+b)"
    assert text("a", add_parens_if_operator=True) == b"a"


@pytest.mark.parametrize("source, converter, expected", [
    ("'ab cd'", ALL, b"'ab cd'"),
    ("'a-b'", ALL, b"'a-b'"),
    ("'a(b)'", ALL, b"'a(b)'"),
    ("'a#b'", ALL, b"'a#b'"),
    ("'k:v;w'", ALL, b"'k\\x3av\\x3bw'"),       # escaped, as every literal in a record
    ("b'a+b'", ALL, b"b'a+b'"),
    ("u'a\\n'", ALL, b"u'a\\n'"),
    ('"""a\nb"""', ALL, b'"""a\nb"""'),
    ("r'\u00e9t\u00e9'", ALL, "r'\u00e9t\u00e9'".encode()),
    ("rb'x'", ALL, b"rb'x'"),
    ("f'{x}'", ALL, b"''"),                       # an f-string's value is not its text
    ("Rf'x'", ALL, b"''"),
    ("b'x'", tp.CNodeToTextConverterImpl(True), b"''"),
])
def test_string_literals_keep_their_contents_unless_an_fstring(text, source, converter, expected):
    assert text(source, converter) == expected


@pytest.mark.parametrize("source, converter, expected", [
    ("'a' 'b'", ALL, b"'a' 'b'"),
    ("f('a' 'b', c)", ALL, b"f('a' 'b',c)"),
    ("'a' 'b-c'", ALL, b"'a' 'b-c'"),
    ("'a' f'{b}'", ALL, b"''"),
    ("b'a' b'+'", ALL, b"b'a' b'+'"),
    ("u'a' 'b'", tp.CNodeToTextConverterImpl(True), b"u''"),
])
def test_adjacent_string_literals_are_written_whole(text, source, converter, expected):
    assert text(source, converter) == expected


@pytest.mark.parametrize("source, py27, expected", [
    ("x + a ** 2", False, b"x+a**2"),
    ("a ** b", False, b"a**b"),
    ("f(x).y ** -n", False, b"f(x).y**-n"),
    ("a.b(c) ** 2", True, b"a.b(c)**2"),
    ("a.b(c)", True, b"a.b(c)"),
])
def test_a_power_is_written_with_its_exponent(text, source, py27, expected):
    assert text(source, py27=py27) == expected


def test_a_power_with_an_exponent_is_no_name_and_needs_bracket_text(text):
    assert text("a ** 2", dotted_name_only=True) is None
    assert text("a ** 2", NONE) is None
    assert text("a.b(c)", NONE, py27=True) == b"a.b()"


def test_construction_takes_three_flags_by_truth():
    converter = tp.CNodeToTextConverterImpl(1)
    assert converter._fIncludeArgText is False
    assert tp.CNodeToTextConverterImpl(include_arg_text="yes")._fIncludeArgText is True
    with pytest.raises(TypeError):
        tp.CNodeToTextConverterImpl(True, True, True, True)
    with pytest.raises(AttributeError):
        converter._fIncludeArgText = True


def test_node_argument_checks(line):
    with pytest.raises(TypeError):
        ALL.TextForNode("x")
    with pytest.raises(AttributeError, match="fText"):
        ALL.TextForNode(None)
    assert tp.CNodeToTextConverter().TextForNode(line("a")) is None
    assert tp.CNodeToTextConverter().TextForNode(None) is None


def test_a_trailer_without_dot_or_bracket_is_an_error():
    factory = make_factory(rule_class=tp.CAtomExpr)
    chain = rule(factory, [leaf(factory, "a"), rule(factory, [leaf(factory, "!"), leaf(factory, "b")])], RULE)
    with pytest.raises(ValueError, match="Bad trailer node"):
        ALL.TextForNode(chain)
    tp.FinishedWithNode(chain)


def test_native_callers_reach_the_implementation_or_a_script_override(line):
    node = line("a.b(c)")
    assert probe.text_for_node(ALL, node, False, True, False) == b"a.b(c)"
    assert probe.text_for_node(NONE, node, True, True, False) is None
    assert probe.text_for_node(tp.CNodeToTextConverter(), node, False, True, False) is None

    class Upper(tp.CNodeToTextConverterImpl):
        def TextForNode(self, node, dotted_name_only=False, discard_simple_parens=True, literal_only=False):
            return (dotted_name_only, discard_simple_parens, literal_only)

    assert probe.text_for_node(Upper(), node, True, False, True) == (True, False, True)
