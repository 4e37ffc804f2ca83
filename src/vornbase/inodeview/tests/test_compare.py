"""StatAndCompareFileSeq: only the files whose value changed."""
import os

import pytest

from vornbase.inodeview import StatAndCompareFileSeq, StatFileSeq


@pytest.fixture
def paths(files):
    return [str(files / "a.py"), str(files / "b.txt"), str(files / "gone")]


def test_unchanged_files_are_left_out(paths):
    old = StatFileSeq(paths, (6, 8), None)
    assert StatAndCompareFileSeq(paths, (6, 8), None, old) == []


def test_changed_file_with_new_and_old_value(paths):
    old = StatFileSeq(paths, 6, None)
    with open(paths[1], "ab") as f:
        f.write(b"more")
    assert StatAndCompareFileSeq(paths, 6, None, old) == [(paths[1], 4, 0)]


def test_shorter_old_sequence_compares_with_the_default(paths):
    assert StatAndCompareFileSeq(paths, 6, None, (5,)) == [(paths[1], 0, None)]
    assert StatAndCompareFileSeq(paths, 6, -1, []) == [(paths[0], 5, -1), (paths[1], 0, -1)]


def test_tuple_holds_the_file_element_itself(paths):
    element = os.fsencode(paths[0])
    [(file, new, old)] = StatAndCompareFileSeq([element], 6, None, [0])
    assert file is element and (new, old) == (5, 0)


def test_compares_with_not_equal(paths):
    class AlwaysDiffers:
        def __eq__(self, other):
            return True

        def __ne__(self, other):
            return True

    default = AlwaysDiffers()
    # The missing file's value is the default itself, yet `!=` says it differs.
    assert StatAndCompareFileSeq(paths[2:], 6, default, [default]) == [(paths[2], default, default)]


def test_comparison_error_ends_the_call(paths):
    class Incomparable:
        def __ne__(self, other):
            raise ArithmeticError("no")

    with pytest.raises(ArithmeticError):
        StatAndCompareFileSeq(paths, 6, None, [Incomparable()])


@pytest.mark.parametrize("old_val_seq", [None, 5, {1: 2}])
def test_old_val_seq_must_be_a_sequence(paths, old_val_seq):
    with pytest.raises(TypeError, match="^old_val_seq must be a sequence$"):
        StatAndCompareFileSeq(paths, 6, None, old_val_seq)
    with pytest.raises(TypeError, match="^file_seq must be a sequence$"):
        StatAndCompareFileSeq(None, 6, None, old_val_seq)


def test_element_and_selector_errors(paths):
    with pytest.raises(TypeError, match="^every element of seq must be a string$"):
        StatAndCompareFileSeq([paths[0], 3], 6, None, [])
    with pytest.raises(TypeError, match="^Invalid return value specification$"):
        StatAndCompareFileSeq(paths, "size", None, [])
    assert StatAndCompareFileSeq([], "size", None, []) == []
