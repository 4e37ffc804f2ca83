"""The value finder: the literal values of names read from their definitions
in real files scanned by the analysis stack, the operators and displays it
evaluates, and text from analysed files that must neither run, grow without
bound nor loop (a name defined through itself, a doubling chain)."""
import textwrap
import time

import pytest

from zorezive import namefacts as nf
from zorezive import typesolver as ts

VALS = textwrap.dedent("""\
    import sys
    import other
    from os import sep
    two = 'a'
    two = 'b'
    same = 'x'
    same = 'x'
    six = 1
    six = 2
    six = 3
    six = 4
    six = 5
    six = 6
    one = 1
    one = 1.0
    under = 1_000
    expo = 1e3
    hexa = 0x1F
    neg = -5
    inv = ~5
    invf = ~5.0
    plus = +7
    negname = -under
    not0 = not 0
    notstr = not 'a'
    notfloat = not 1.5
    known = 'k'
    empty_list = []
    empty_tuple = ()
    paren = (5)
    paren_tuple = (5,)
    comp = [i for i in range(3)]
    gen = (i for i in range(3))
    cat = 'a' + 'b'
    lists = [1] + [2]
    str_int = 'a' + 1
    floats = 1.5 + 2.5
    minus = 3 - 1
    dct = {'a': 1}
    st = {'a'}
    call = len('a')
    sub = known[0]
    adj = 'a' 'b'
    nested = [[1, 'a'], (2,)]
    with_empty = [1] + []
    alias = known
    bracketed = ['a(b)', 'c']
    hashed = ['a#b', 'k:v;w']
    spans = ['''a
    b''']
    dotted = K.attr
    from_other = other.C
    imported = sep
    if sys.version_info < (3,):
        gated = 1
    both = 1
    if sys.version_info >= (3,):
        both = 2
    P = Q
    Q = P
    def fn(): pass
    class K:
        attr = 'v'
    bad_escape = '\\N{NOPE}'
    huge = 'x' * 3
    long_text = '%s'
""") % ("y" * 10001)

OTHER = textwrap.dedent("""\
    A = 'x'
    B = 'y'
    C = A + B
""")

# (name in vals.py, values)
CASES = [
    ("two", ["a", "b"]),                  # both strings, in record order
    ("same", ["x"]),                      # the same literal once
    ("six", [1, 2, 3, 4, 5]),             # six literals give five
    ("one", [1.0]),                       # 1 and 1.0 are equal: the first found, and the float record sorts first
    ("under", [1000]),
    ("expo", [1000.0]),
    ("hexa", []),
    ("neg", [-5]),
    ("inv", [-6]),
    ("invf", []),                         # a float has no bits to invert
    ("plus", [7]),
    ("negname", []),                      # a minus before a name
    ("not0", [True]),
    ("notstr", [False]),
    ("notfloat", []),
    ("empty_list", [[]]),
    ("empty_tuple", [()]),
    ("paren", [5]),                       # parentheses are no tuple
    ("paren_tuple", [(5,)]),
    ("comp", []),                         # a comprehension is no empty list
    ("gen", []),
    ("cat", ["ab"]),
    ("lists", [[1, 2]]),
    ("str_int", []),
    ("floats", []),
    ("minus", []),
    ("dct", []),
    ("st", []),
    ("call", []),
    ("sub", []),
    ("adj", []),
    ("nested", [[[1, "a"], (2,)]]),
    ("with_empty", []),                   # "[]" inside the text
    ("alias", ["k"]),
    ("bracketed", [["a(b)", "c"]]),       # brackets, "#", ":" and ";" inside elements
    ("hashed", [["a#b", "k:v;w"]]),
    ("spans", [["a\nb"]]),               # an element over two lines
    ("dotted", ["v"]),                    # K.attr read in K
    ("from_other", ["xy"]),               # A + B read where C is defined
    ("imported", []),                     # an import record is not followed
    ("gated", []),                        # its condition is false
    ("both", [2, 1]),                     # in record order: the conditional record sorts first
    ("fn", []),
    ("K", []),
    ("nowhere", []),
    ("bad_escape", []),                   # a literal the interpreter refuses
    ("huge", []),
    ("long_text", []),                    # larger than the bound
]


@pytest.fixture(scope="module")
def opened_stack(tmp_path_factory):
    import analysisstack
    from guiutils import vgtk
    root = tmp_path_factory.mktemp("values")
    (root / "vals.py").write_text(VALS)
    (root / "other.py").write_text(OTHER)
    chain = ["a0 = 'ab'"] + ["a%d = a%d + a%d" % (i, i - 1, i - 1) for i in range(1, 41)]
    (root / "chain.py").write_text("\n".join(chain) + "\n")
    aliases = ["b0 = 1"] + ["b%d = b%d" % (i, i - 1) for i in range(1, 3000)]
    (root / "aliases.py").write_text("\n".join(aliases) + "\n")
    ints = ["n0 = 1"] + ["n%d = n%d + n%d" % (i, i - 1, i - 1) for i in range(1, 41)]
    (root / "ints.py").write_text("\n".join(ints) + "\n")
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    opened = analysisstack.Open(str(root), python_version=(3, 9, 1))
    yield opened
    opened.close()
    vgtk.set_loop(previous)


@pytest.fixture
def stack(opened_stack, registry):
    """The stack, its manager the registry's for the test."""
    registry.fAnalysisMgr = opened_stack.mgr
    return opened_stack


def find(stack, name, path="vals.py", scope=""):
    ctx = stack.ctx()
    try:
        return stack.engine.fValueFinder.FindValues(nf.FullyScopedName(stack.loc(path), scope, name), ctx)
    finally:
        ctx.Done()


@pytest.mark.parametrize("name, values", CASES)
def test_values_of_definitions(stack, name, values):
    found = find(stack, name)
    assert found == values
    assert [type(v) for v in found] == [type(v) for v in values]  # True stays a bool, 1000.0 a float


def test_an_expression_text_is_read_where_it_is_asked(stack):
    # (The scanner keeps no text for a display that holds a name: asked as
    # an expression, it is read here.)
    assert find(stack, "['s', known]") == [["s", "k"]]
    assert find(stack, "['s', two]") == []          # an element with two values
    assert find(stack, "['s', missing]") == []      # an element with none
    assert find(stack, "'a' + known") == ["ak"]
    # One element without a comma is the element, whatever it is.
    assert find(stack, "[[1, 2]]") == [[[1, 2]]]
    assert find(stack, "[(1,)]") == [[(1,)]]
    assert find(stack, "((1, 2))") == [(1, 2)]
    assert find(stack, "[[]]") == [[[]]]
    assert find(stack, "(known, 1)") == [("k", 1)]
    assert find(stack, "attr", scope="K|0|") == ["v"]


def test_a_name_defined_through_itself_has_no_value_at_once(stack):
    start = time.perf_counter()
    assert find(stack, "P") == [] and find(stack, "Q") == []
    assert time.perf_counter() - start < 1.0


def test_a_doubling_chain_stays_small_and_quick(stack):
    start = time.perf_counter()
    assert find(stack, "a5", "chain.py") == ["ab" * 32]
    assert find(stack, "a40", "chain.py") == []     # 2 ** 41 characters: no value
    assert find(stack, "n40", "ints.py") == [2 ** 40]
    assert time.perf_counter() - start < 1.0


def test_deep_nesting_ends_without_a_value_and_without_an_error(stack):
    assert find(stack, "[" * 40 + "1" + "]" * 40) != []
    assert find(stack, "[" * 5000 + "1" + "]" * 5000) == []
    assert find(stack, "-" * 5000 + "1") == []
    assert find(stack, "b50", "aliases.py") == [1]
    assert find(stack, "b2999", "aliases.py") == []       # past the bound on nesting


def test_all_of_posixpath_is_one_list_holding_join(stack):
    import posixpath
    loc = stack.mgr.fLocCache.GetPrimaryLocation(stack.loc(posixpath.__file__))
    ctx = stack.ctx()
    try:
        values = stack.engine.fValueFinder.FindValues(nf.FullyScopedName(loc, "", "__all__"), ctx)
    finally:
        ctx.Done()
    assert len(values) == 1 and isinstance(values[0], list) and "join" in values[0]


# ---- the operations by themselves ----

@pytest.fixture
def finder(stack):
    return stack.engine.fValueFinder


def test_the_fields(finder, stack):
    assert finder._fEngine is stack.engine and finder.kMaxValueCount == 5
    assert type(finder._kNoValue) is object
    assert type(finder._fToText).__name__ == "CNodeToTextConverterImpl"
    for field in ("_fEngine", "kMaxValueCount", "_kNoValue", "_fToText"):
        with pytest.raises(AttributeError):
            setattr(finder, field, None)


@pytest.mark.parametrize("op, value, expected", [
    ("not", 0, True), ("not", "", True), ("not", [1], False), ("not", (), True), ("not", b"x", False),
    ("not", set(), True), ("not", True, False), ("not", 1.5, None), ("not", None, None),
    ("-", 3, -3), ("-", True, -1), ("-", 1.5, None), ("-", "a", None),
    ("~", 3, None), ("+", 3, None), ("and", 3, None),
])
def test_unary_operators(finder, op, value, expected):
    result = finder._ApplyUnaryOperator(op, value)
    if expected is None:
        assert result is finder._kNoValue
    else:
        assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize("first, op, second, expected", [
    (1, "+", 2, 3), ("a", "+", "b", "ab"), (b"a", "+", b"b", b"ab"), ([1], "+", [2], [1, 2]), ((1,), "+", (2,), (1, 2)),
    (True, "+", True, 2), (True, "+", 1, None), (1.5, "+", 2.5, None), ("a", "+", 1, None), (3, "-", 1, None),
    (3, "*", 2, None), ("a" * 6000, "+", "b" * 6000, None),
])
def test_binary_operators(finder, first, op, second, expected):
    result = finder._ApplyBinaryOperator(first, op, second)
    if expected is None:
        assert result is finder._kNoValue
    else:
        assert result == expected


def test_two_sets_added_by_a_script_raise_the_interpreters_type_error(finder):
    with pytest.raises(TypeError):
        finder._ApplyBinaryOperator({1}, "+", {2})


def test_add_value_keeps_five_distinct_values_and_refuses_the_marker(finder):
    values = []
    for value in [1, 1.0, True, "a", "a", [1], (1,), finder._kNoValue, "x" * 10001, 2, 3]:
        finder._AddValue(values, value)
    assert values == [1, "a", [1], (1,), 2]


def test_nodes_handed_in_by_other_parts(finder, stack):
    node = ts.ParseTextToNode("['a', -2, (3)]")
    try:
        values = []
        finder._AddValuesFromNode(values, node, stack.loc("vals.py"), "", None)
        assert values == [["a", -2, 3]]
    finally:
        ts.FinishedWithNode(node)


def test_arguments_are_checked(finder, stack):
    term = nf.FullyScopedName(stack.loc("vals.py"), "", "two")
    for call in (lambda: finder.FindValues("two"), lambda: finder.FindValues(term, "ctx"),
                 lambda: finder._AddValuesFromTerm((), term, None), lambda: finder._AddValuesFromTerm([], "two", None),
                 lambda: finder._ApplyUnaryOperator(b"not", 0), lambda: finder._AddValue(None, 1)):
        with pytest.raises(TypeError):
            call()


def test_a_finder_made_by_new_alone_raises(stack):
    finder = ts.CValueFinder.__new__(ts.CValueFinder)
    with pytest.raises(AttributeError):
        finder.FindValues(nf.FullyScopedName(stack.loc("vals.py"), "", "two"))
    assert finder._ApplyUnaryOperator("-", 1) == -1


def test_closing_the_stack_destroys_the_finder_and_the_evaluator_with_its_cache(tmp_path, registry):
    import analysisstack
    from guiutils import vgtk
    previous = vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))
    try:
        (tmp_path / "m.py").write_text("x = 1\n")
        stack = analysisstack.Open(str(tmp_path), python_version=(3, 9, 1))
        finder = stack.engine.fValueFinder
        evaluator = stack.engine._fSimpleConditionEvaluator
        cache = evaluator._fEvaluationCache
        assert find(stack, "x", "m.py") == [1]
        stack.close()
        assert finder.destroyed() and evaluator.destroyed() and cache.destroyed()
    finally:
        vgtk.set_loop(previous)
