import collections

import pytest

from zorezive import _quickpath as qp

Line = collections.namedtuple("Line", "fFirstLine fLineCount")


def lines(*pairs):
    return [Line(*p) for p in pairs]


@pytest.mark.parametrize("pairs, lineno, expected", [
    ((), 7, 0),
    (((1, 1), (2, 3), (5, 1)), 1, 0),
    (((1, 1), (2, 3), (5, 1)), 3, 1),
    (((1, 1), (2, 3), (5, 1)), 4, 1),
    (((1, 1), (2, 3), (5, 1)), 5, 2),
    (((1, 1), (2, 3), (5, 1)), 6, 3),
    (((1, 1), (2, 3), (5, 1)), 0, 0),
    (((1, 1), (4, 1)), 2, 1),
    (((5, 0), (5, 0), (5, 1)), 5, 0),
    (((3, 5), (5, 1)), 5, 1),
    (((3, 5), (5, 1)), 4, 0),
    (((1, 1), (2, 1), (3, 1), (4, 1), (5, 1), (6, 1), (7, 1)), 6, 5),
])
def test_index_for_lineno(pairs, lineno, expected):
    assert qp.IndexForLineno(lines(*pairs), lineno) == expected


def test_find_index_of_logical():
    a, b, c = Line(1, 1), Line(2, 0), Line(2, 1)
    items = [a, b, c]
    assert qp.FindIndexOfLogical(items, c) == 2
    assert qp.FindIndexOfLogical(items, b) == 1
    assert qp.FindIndexOfLogical(items, Line(2, 1)) == -1
    assert qp.FindIndexOfLogical(items, Line(9, 1)) == -1
    assert qp.FindIndexOfLogical([], a) == -1


@pytest.mark.parametrize("call, where, exc", [
    (lambda: qp.IndexForLineno(None, 1), "zorezive._quickpath.IndexForLineno", TypeError),
    (lambda: qp.IndexForLineno([object()], 1), "zorezive._quickpath.IndexForLineno", AttributeError),
    (lambda: qp.IndexForLineno(lines((1, "x")), 3), "zorezive._quickpath.IndexForLineno", TypeError),
    (lambda: qp.FindIndexOfLogical([Line(1, 1)], Line("a", 1)), "zorezive._quickpath.FindIndexOfLogical",
     TypeError),
    (lambda: qp.FindIndexOfLogical(None, Line(1, 1)), "zorezive._quickpath.FindIndexOfLogical", TypeError),
])
def test_search_failures_are_reported_and_give_zero(unraisable, call, where, exc):
    with unraisable() as seen:
        assert call() == 0
    ((name, error),) = seen
    assert name == where and isinstance(error, exc)


@pytest.mark.parametrize("call", [
    lambda: qp.IndexForLineno((), 1),
    lambda: qp.FindIndexOfLogical((), Line(1, 1)),
])
def test_list_argument_must_be_a_list(call):
    with pytest.raises(TypeError, match=r"Argument 'logical_list' has incorrect type \(expected list, got tuple\)"):
        call()


def test_lineno_must_be_an_integer():
    with pytest.raises(TypeError):
        qp.IndexForLineno([], "1")


def test_list_shrinking_during_search_is_an_error_not_a_crash(unraisable):
    items = []

    class Shrinking:
        fLineCount = 1

        @property
        def fFirstLine(self):
            items.clear()
            return 5

    items.extend([Line(1, 1), Shrinking(), Line(9, 1)])
    with unraisable() as seen:
        assert qp.IndexForLineno(items, 3) == 0
    assert isinstance(seen[0][1], IndexError)
