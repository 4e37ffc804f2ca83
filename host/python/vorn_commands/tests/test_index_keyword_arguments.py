"""A call with keyword arguments gives its positional arguments to the
callee's parameters, each at its position, in a run over the stored
database; its keyword arguments give no record, so a parameter passed only
by keyword keeps what its default says (each keyword value below is of
another type than the default). The call used to give nothing at all."""
import pytest

from conftest import indexed_answers

SOURCE = """\
def h(p, k=0):
    return p


h("s", k=b"x")


def kwonly(p, *, key=0):
    return p


kwonly(1.5, key="s")


def between(p, q=0, r=0, s=0):
    return p


between("s", r=b"x")


def spread(p, q=0, **kw):
    return p


opts = {}
spread("s", 1.5, **opts)


class C:
    def b(self, x, idx=0):
        return x

    def chain(self, y):
        return self.b(y, idx=b"x")


C().b("s", idx=b"x")
C().chain(1.5)
"""

INT, STR, FLOAT = "instance int (builtins)", "instance str (builtins)", "instance float (builtins)"

# query: what it answers
EXPECTED = {
    # a function: the argument before the keyword one reaches p
    "m.py:h|0|:p": STR,
    "m.py:h|0|:k": INT,
    # a keyword-only parameter
    "m.py:kwonly|0|:p": FLOAT,
    "m.py:kwonly|0|:key": INT,
    # a keyword argument past a parameter left to its default
    "m.py:between|0|:p": STR,
    "m.py:between|0|:q": INT,
    "m.py:between|0|:r": INT,
    # unpacked keywords after two positional arguments
    "m.py:spread|0|:p": STR,
    "m.py:spread|0|:q": "instance float (builtins), instance int (builtins)",    # with its default's
    # a method, called on an instance and through self in a chain
    "m.py:C|0|.b|0|:x": "instance float (builtins), instance str (builtins)",
    "m.py:C|0|.b|0|:idx": INT,
    "m.py:C|0|.chain|0|:y": FLOAT,
}


@pytest.fixture(scope="module")
def answers(tmp_path_factory, scanned_basics):
    said, _db = indexed_answers(tmp_path_factory.mktemp("keywords"), scanned_basics, {"m.py": SOURCE},
                                sorted(EXPECTED))
    return said


@pytest.mark.parametrize("query", sorted(EXPECTED))
def test_each_positional_argument_reaches_its_parameter_and_no_keyword_one_gives_a_record(answers, query):
    assert "-> %s [" % EXPECTED[query] in answers[query] and answers[query].endswith(", complete]"), answers[query]
