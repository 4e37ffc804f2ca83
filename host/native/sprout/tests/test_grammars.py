"""The two Python grammars on logical lines fed as the parser driver feeds
them: clause fragments completed into whole statements."""
import textwrap

import pytest

from conftest import parse_line
from zorezive import sprout
from zorezive.utils import GetLogicalsFromText


def rules_in(node):
    """The rule names of a tuple tree (leaves are (name, text, context))."""
    if not isinstance(node[2], list):
        return set()
    names = {node[0]}
    for child in node[2]:
        names |= rules_in(child)
    return names


def leaves(node):
    if not isinstance(node[2], list):
        return [node]
    return [leaf for child in node[2] for leaf in leaves(child)]


def parse_text(grammar, text, **feed):
    (line,) = GetLogicalsFromText(textwrap.dedent(text).strip("\n") + "\n")
    return parse_line(grammar, line.fToks, positions=line.fPositions, **feed)


def statement(root):
    """The node of the line's statement: the first child of file_input."""
    assert root[0] == "file_input" and root[2][-1][0] == "ENDMARKER"
    return root[2][0]


@pytest.mark.parametrize("text, rule, contains", [
    ("x = 1", "simple_stmt", {"expr_stmt"}),
    ("elif x:", "if_stmt", set()),
    ("else:", "if_stmt", set()),
    ("except E as e:", "try_stmt", {"except_clause"}),
    ("except:", "try_stmt", set()),
    ("finally:", "try_stmt", set()),
    ("try:", "try_stmt", set()),
    ("try: x = 1", "try_stmt", {"expr_stmt"}),
    ("@dec.attr(1, k=2)", "decorated", {"decorator", "dotted_name", "arglist", "argument"}),
    ("@property", "decorated", {"decorator"}),
    ("async def f(a, b=1, /, c=2, *d, e, f=3, **g) -> int:", "async_stmt",
     {"funcdef", "parameters", "typedargslist"}),
    ("def f(a: int, *, b: str = ''):", "funcdef", {"typedargslist", "tfpdef"}),
    ("def f(a, /):", "funcdef", {"typedargslist"}),
    ("async for x in y:", "async_stmt", {"for_stmt"}),
    ("async with a as b, c:", "async_stmt", {"with_stmt", "with_item"}),
    ("y = [await z async for z in g if z]", "simple_stmt", {"atom_expr", "comp_for", "sync_comp_for", "comp_if"}),
    ("class K(B, metaclass=M):", "classdef", {"arglist", "argument"}),
    ("if (n := len(a)) > 10:", "if_stmt", {"namedexpr_test", "comparison"}),
    ("while chunk := read():", "while_stmt", {"namedexpr_test"}),
    ("f(*a, **k, x=1, y := 2)", "simple_stmt", {"arglist", "argument"}),
    ("g = lambda x, *y, **z: x", "simple_stmt", {"lambdef", "varargslist"}),
    ("x: int = 5", "simple_stmt", {"annassign"}),
    ("x: List[int]", "simple_stmt", {"annassign", "trailer"}),
    ("del a[0], b", "simple_stmt", {"del_stmt", "exprlist"}),
    ("global a, b", "simple_stmt", {"global_stmt"}),
    ("nonlocal c", "simple_stmt", {"nonlocal_stmt"}),
    ("from ... import x", "simple_stmt", {"import_from"}),
    ("from .a import (b as c, d,)", "simple_stmt", {"import_from", "import_as_names", "import_as_name"}),
    ("import a.b as c, d", "simple_stmt", {"import_name", "dotted_as_names", "dotted_as_name"}),
    ("return *a, *b", "simple_stmt", {"return_stmt", "testlist_star_expr", "star_expr"}),
    ("x = yield from g", "simple_stmt", {"yield_expr", "yield_arg"}),
    ("a[1:2, ::3] = {**b, 'c': 1}", "simple_stmt", {"subscriptlist", "subscript", "sliceop", "dictorsetmaker"}),
    ("s = {x for x in y if (lambda: x)()}", "simple_stmt", {"dictorsetmaker", "sync_comp_for", "comp_if"}),
    ("r = [x for x in a if lambda: 0]", "simple_stmt", {"lambdef_nocond", "testlist_comp"}),
    ("raise E from e", "simple_stmt", {"raise_stmt"}),
    ("with a as (b, c), d:", "with_stmt", {"with_item"}),
    ("for i, (a, b) in enumerate(z): pass", "for_stmt", {"exprlist"}),
    ("x = ...; y = a if b else not c in d is not e", "simple_stmt", {"test", "comp_op", "not_test"}),
    ("x = -a ** -b @ c", "simple_stmt", {"factor", "power", "term"}),
    ("x <<= 2 + f'{y!r}' 'z'", "simple_stmt", {"arith_expr", "atom"}),
    ("x = (1 +  # comment\n     2)", "simple_stmt", {"arith_expr"}),
    ("x = 1 + \\\n    2", "simple_stmt", {"arith_expr"}),
    ("print(*args, sep='')", "simple_stmt", {"atom_expr", "trailer", "arglist"}),
])
def test_py38_lines_parse(py38, text, rule, contains):
    node = statement(parse_text(py38, text))
    assert node[0] == rule
    assert contains <= rules_in(node)


def test_a_clause_keeps_its_own_tokens_and_contexts(py38):
    node = statement(parse_text(py38, "elif x:"))
    assert [leaf[1:] for leaf in leaves(node)] == [("if", 0), ("x", 1), (":", 2), ("pass", 3), ("\n", 3)]
    node = statement(parse_text(py38, "finally:"))
    assert [leaf[1] for leaf in leaves(node)] == ["try", ":", "pass", "\n", "finally", ":", "pass", "\n"]
    assert [leaf[2] for leaf in leaves(node)] == [0, 0, 0, 0, 0, 1, 2, 2]


@pytest.mark.parametrize("text, context, value", [
    ("if x", 2, "\n"),            # the error lies in the tokens after the line: its token count
    ("x = 1 +", 4, "\n"),
    ("x -> y", 1, "->"),           # "->" is no augmented assignment
    ("def f(**k, a):", 6, "a"),
    ("def f(a, /, b, /):", 9, "/"),
    ("print x", 1, "x"),
    ("x = `y`", 2, "`"),
    ("exec 'code' in g", 1, "'code'"),
    ("lambda (x, y): x", 1, "("),
])
def test_py38_rejects(py38, text, context, value):
    with pytest.raises(sprout.ParseError) as caught:
        parse_text(py38, text)
    assert (caught.value.context, caught.value.value) == (context, value)


PY27_FILE = r'''
import sys, os.path as op
from . import (a, b,)
print
print "x", `y`, 0777L, ur"raw"
print >>sys.stderr, "error:", x,
exec code in g, l
exec "pass"
def f(a, (b, c), d=1, *args, **kw): return `a`
lambda (x, y), z=2: x <> y is not z
x = [i for i in 1, 2 if i if not i]
y = [1, 2,]
z = (i for i in range(3) if lambda: 0)
s = {1, 2}; d = {k: v for k, v in items}
try: raise E, "message", tb
except (IOError, OSError), e: pass
except E as e:
finally:
class Old: pass
class New(object, Mixin):
@decorator(1)
for x, in pairs: print x
with open(p) as f, lock:
while 1: break
x = a[1:2, ...]
if x: pass
elif y: yield x
else:
global g
assert x, "m"
del x, y[0]
x **= 2; x //= 3; x >>= 1
'''


def test_py27_file_parses_line_by_line(py27):
    found = set()
    lines = [line for line in GetLogicalsFromText(PY27_FILE) if line.fToks]
    assert len(lines) == 31
    for line in lines:
        root = parse_line(py27, line.fToks, positions=line.fPositions, py3_grammar=False, async_keywords=False)
        found |= rules_in(root)
    assert {"print_stmt", "exec_stmt", "listmaker", "list_for", "list_if", "fpdef", "fplist", "varargslist",
            "testlist_comp", "comp_for", "except_clause", "raise_stmt", "comp_op", "subscript",
            "decorated", "classdef", "with_item", "power", "trailer", "dictorsetmaker"} <= found


def test_py27_backquotes_are_atoms(py27):
    root = parse_text(py27, "x = `a, b`", py3_grammar=False, async_keywords=False)
    atom = statement(root)[2][0][2][2]
    assert atom[0] == "atom" and [child[1] for child in atom[2][::2]] == ["`", "`"]


@pytest.mark.parametrize("text", ["print(x, file=f)", "nonlocal x", "def f(*, a): pass", "x = a if lambda: 0"])
def test_py27_rejects_python3_forms(py27, text):
    with pytest.raises(sprout.ParseError):
        parse_text(py27, text, py3_grammar=False, async_keywords=False)
