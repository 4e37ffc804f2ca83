"""What def, class, lambda and decorator lines record: the defined name, the
parameters in the argument list with their defaults, lambda parameters as
names bound inside the expression, decorators as calls."""
import pytest

from walking import walk, walkers  # noqa: F401 (fixtures)


def as_bytes(pairs):
    return [(name.encode(), info.encode()) for name, info in pairs]


DEF_LINES = [
    ("def f(a, b=1, *args, c: int = 2, **kw) -> R:",
     [("f", ":n"), ("int", ":g"), ("R", ":g")],
     [("a", ":n"), ("b", ":n"), ("b", ":tint|0|: 1"), ("args", ":n"), ("args", ":ttuple|0|:"), ("c", ":n"),
      ("c", ":tint|0|: 2"), ("kw", ":n"), ("kw", ":tdict|0|:")]),
    ("def f(a, *, b):", [("f", ":n")], [("a", ":n"), ("b", ":n")]),
    ("def f(a, /, b):", [("f", ":n")], [("a", ":n"), ("b", ":n")]),
    ("def f():", [("f", ":n")], []),
    ("def f(x): return x", [("f", ":n")], [("x", ":n")]),
    ("def f(x=g(1), *a: T, y: U):", [("f", ":n"), ("g", ":C(1)"), ("g", ":g"), ("T", ":g"), ("U", ":g")],
     [("x", ":n"), ("x", "g(1)"), ("a", ":n"), ("a", ":ttuple|0|:"), ("y", ":n")]),
    # a lambda default binds its parameters inside the expression, never as arguments
    ("def f(key=lambda x: x):", [("f", ":n"), ("x", ":g"), ("x", ":h6")], [("key", ":n")]),
    ("async def f(self, n=None):", [("f", ":n")], [("self", ":n"), ("n", ":n"), ("n", ":tNone|0|: None")]),
]


@pytest.mark.parametrize("source, expected, expected_args", DEF_LINES)
def test_def_lines(walk, source, expected, expected_args):
    walked = walk(source)
    assert (walked.equivs, walked.args) == (as_bytes(expected), as_bytes(expected_args))


def test_python2_tuple_parameters_are_recorded_in_order(walk):
    walked = walk("def f(a, (b, c), d=1):", py27=True)
    assert walked.equivs == as_bytes([("f", ":n")])
    assert walked.args == as_bytes([("a", ":n"), ("b", ":n"), ("c", ":n"), ("d", ":n"), ("d", ":tint|0|: 1")])


@pytest.mark.parametrize("source, expected", [
    ("x = lambda x, y=z: x + y", [("x", ":n"), ("z", ":g"), ("x", ":g"), ("y", ":g"), ("x", ":h3"), ("y", ":h5")]),
    ("x = lambda: y", [("x", ":n"), ("y", ":g")]),
    ("g = lambda *a, **k: h(a, k)", [("g", ":n"), ("h", ":C(a,k)"), ("h", ":g"), ("a", ":g"), ("k", ":g"),
                                     ("a", ":h4"), ("k", ":h7")]),
])
def test_lambda_lines(walk, source, expected):
    walked = walk(source)
    assert walked.equivs == as_bytes(expected) and walked.args == []


def test_python2_lambda_tuple_parameters_are_bound_inside_the_expression(walk):
    assert walk("f = lambda (a, b): a", py27=True).equivs == as_bytes([("f", ":n"), ("a", ":g"), ("a", ":h4"), ("b", ":h6")])


@pytest.mark.parametrize("source, expected", [
    ("@property", [("property", ":C()"), ("property", ":g")]),
    ("@property()", [("property", ":C()"), ("property", ":g")]),
    ("@app.route('index')", [("app.route", ":C('index')"), ("app", ":g"), ("app.route", ":g")]),
    ("@deco(a, k=b)", [("deco", ":C(a,k=b)"), ("deco", ":g"), ("a", ":g"), ("b", ":g")]),
    ("@functools.wraps(f)", [("functools.wraps", ":C(f)"), ("functools", ":g"), ("functools.wraps", ":g"),
                             ("f", ":g")]),
])
def test_decorator_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)


@pytest.mark.parametrize("source, expected", [
    ("class A:", [("A", ":n")]),
    ("class A(B, metaclass=M):", [("A", ":n"), ("B", ":g"), ("M", ":g")]),
    ("class A(m.B, *bases): x = 1", [("A", ":n"), ("m", ":g"), ("m.B", ":g"), ("bases", ":g")]),
    ("class A(): pass", [("A", ":n")]),
])
def test_class_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)
