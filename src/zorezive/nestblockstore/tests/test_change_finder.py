"""CChangeFinder: the whole-list pass, FindChanges on edits, re-entry and
the finder's rest state."""
import pytest

from zorezive import stanza
from zorezive.nestblockstore import CChangeFinder
from zorezive.stanza import CStanza


def names(lines):
    return [(line.fScopeName, line.fLocalScopeName) for line in lines]


def at_rest(finder):
    return (finder._fCurrentContentsChanges, finder._fCurrentClassChanges, finder._fCurrentFunctionChanges,
            finder._fScopesSeen, finder._fEndIndexForScopesSeen, finder._fNextChangeIndex,
            finder._fLastProcessedIndex, finder._fLastAddedScopeIndentLevel) == (None, None, None, None, 0, -1, -1, -1)


def test_whole_list_names_every_scope(named):
    lines, finder, changes = named("class K:\n  def f(self):\n    x = 1\ndef f(): pass\ndef f(): pass\n")
    assert names(lines) == [("", "K|0|"), ("K|0|", "f|0|"), ("K|0|.f|0|", None), ("", "f|0|"), ("", "f|1|")]
    assert changes == ({"", "K|0|", "K|0|.f|0|", "f|0|", "f|1|"}, {"K|0|"}, {"K|0|.f|0|", "f|0|", "f|1|"})
    assert at_rest(finder)


def test_whole_list_holds_each_deep_name_once(named):
    # A scope's full name is as long as its depth: the change sets and the
    # names of the lines inside share one copy of it.
    lines, _, (contents, _, functions) = named("".join(" " * i + "def f():\n" for i in range(4)) + "    x = 1\n")
    for outer, inner in zip(lines, lines[1:]):
        full = inner.fScopeName
        assert full == ".".join(filter(None, [outer.fScopeName, outer.fLocalScopeName]))
        assert any(name is full for name in functions) and any(name is full for name in contents)


@pytest.mark.parametrize("text, expected", [
    # a comment at the margin between body lines belongs to the body
    ("def f():\n    x = 1\n# c\n    y = 2\n", [("", "f|0|"), ("f|0|", None), ("f|0|", None), ("f|0|", None)]),
    # classes and defs of one name share one count
    ("class A: pass\ndef A(): pass\n", [("", "A|0|"), ("", "A|1|")]),
    # comments at the end of the file: at the margin the module's, deeper the def's
    ("def f():\n    x = 1\n# a\n    # b\n", [("", "f|0|"), ("f|0|", None), ("", None), ("f|0|", None)]),
])
def test_whole_list_cases(named, text, expected):
    lines, _, _ = named(text)
    assert names(lines) == expected


def test_empty_list_reports_the_module_only():
    finder = CChangeFinder([])
    assert finder.FindChanges([], []) == ({""}, set(), set())


def test_nothing_added_or_removed_changes_nothing(named):
    lines, finder, _ = named("def f():\n    pass\n")
    before = names(lines)
    assert finder.FindChanges([], []) == (set(), set(), set())
    assert names(lines) == before


def test_inserting_a_def_before_a_same_named_one_renumbers_it(cache):
    c = cache("x = 0\ndef f():\n    y = 1\n")
    old_def = c.fLogicals[1]
    _, _, changes = c.Edit(1, 1, ["def f():\n", "    z = 2\n"])
    assert names(c.fLogicals) == [("", None), ("", "f|0|"), ("f|0|", None), ("", "f|1|"), ("f|1|", None)]
    assert c.fLogicals[3] is old_def
    assert changes == ({"", "f|0|", "f|1|"}, set(), {"f|0|", "f|1|"})


def test_removing_a_class_line_moves_its_body(cache):
    c = cache("class K:\n    def m(self):\n        pass\n    y = 1\nz = 2\n")
    _, removed, changes = c.Edit(0, 1, [])
    assert [line.fLocalScopeName for line in removed] == ["K|0|"]
    assert names(c.fLogicals) == [("", "m|0|"), ("m|0|", None), ("", None), ("", None)]
    content, classes, functions = changes
    assert classes == {"K|0|"}
    assert {"", "K|0|", "K|0|.m|0|", "m|0|"} <= content
    assert {"K|0|.m|0|", "m|0|"} <= functions


@pytest.mark.parametrize("rows, at, comment, expected", [
    # between two body lines: the def's, and the code line after it is named too
    (["def f():\n", "    x = 1\n", "    y = 2\n"], 2, "# c\n", "f|0|"),
    # after the body, before code at the margin: the module's
    (["def f():\n", "    x = 1\n", "z = 2\n"], 2, "# c\n", ""),
    # indented deeper than the code after it: the body line's above it
    (["def f():\n", "    x = 1\n", "z = 2\n"], 2, "        # c\n", "f|0|"),
])
def test_inserted_margin_comment(cache, rows, at, comment, expected):
    c = cache("".join(rows))
    (added,), _, changes = c.Edit(at, at, [comment])
    assert added.fScopeName == expected
    assert expected in changes[0]


def test_comment_group_at_end_of_file(cache):
    c = cache("def f():\n    x = 1\n")
    added, _, _ = c.Edit(2, 2, ["# a\n", "    # b\n", "# c\n"])
    assert [line.fScopeName for line in added] == ["", "f|0|", ""]


def test_comments_follow_the_code_inserted_below_them(cache):
    # Whole-list naming gives the comment the scope of the code after it;
    # inserting or removing that code renames the comment with it.
    c = cache("def f():\n    x = 1\n# c\ny = 2\n")
    assert c.fLogicals[2].fScopeName == ""
    _, _, changes = c.Edit(3, 3, ["    z = 3\n"])
    assert c.fLogicals[2].fScopeName == "f|0|"
    assert {"", "f|0|"} <= changes[0]
    c.Edit(3, 4, [])
    assert c.fLogicals[2].fScopeName == ""


def test_renumbering_carries_over_comments_below_the_body(cache):
    # The body's deeper comments after a comment at the margin are renamed too.
    c = cache("def f():\n    x = 1\n\n    # deep\ny = 2\n")
    c.Edit(0, 0, ["def f(): pass\n"])
    assert names(c.fLogicals) == [("", "f|0|"), ("", "f|1|"), ("f|1|", None), ("", None), ("f|1|", None),
                                  ("", None)]


def test_renumbered_nested_scopes_report_their_old_names(cache):
    c = cache("def f():\n    def g():\n        pass\n")
    _, _, (content, _, functions) = c.Edit(0, 0, ["def f(): pass\n"])
    assert {"f|0|.g|0|", "f|1|.g|0|", "f|0|", "f|1|"} <= functions
    assert {"f|0|.g|0|", "f|1|.g|0|"} <= content


class _Reentrant(CStanza):
    """A line whose naming calls the finder again."""
    finder = None
    errors = []

    def SetScopeName(self, name):
        try:
            self.finder.FindChanges([], [])
        except ValueError as exc:
            self.errors.append(str(exc))
        return super().SetScopeName(name)


def test_find_changes_refuses_to_run_recursively(split):
    (plain,) = split("x = 1\n")
    line = _Reentrant(plain.fIndentLevel, plain.fFirstLine, plain.fLineCount, list(plain.fToks),
                      list(plain.fPositions), 0, 0, 0, None)
    finder = _Reentrant.finder = CChangeFinder([line])
    assert finder.FindChanges([line], []) == ({""}, set(), set())
    assert _Reentrant.errors == ["FindChanges cannot be called recursively"]
    assert line.fScopeName == "" and at_rest(finder)


def test_destroyed_finder_fails_and_stays_at_rest(named):
    lines, finder, _ = named("x = 1\n")
    finder.destroy()
    assert finder._fLogicalList is None
    with pytest.raises(TypeError):
        finder.FindChanges([], [])
    assert at_rest(finder)


@pytest.mark.parametrize("args, error", [
    ((None, []), "has no len"),
    (([], None), "not iterable"),
    (("x", []), "added_list"),
    (([], ("x",)), "removed_list"),
])
def test_bad_arguments(named, args, error):
    _, finder, _ = named("x = 1\n")
    with pytest.raises(TypeError, match=error):
        finder.FindChanges(*args)
    assert at_rest(finder)


def test_constructor_takes_a_list_or_none():
    assert CChangeFinder(None)._fLogicalList is None
    with pytest.raises(TypeError):
        CChangeFinder(("x",))


@pytest.mark.parametrize("local, index, expected", [
    ("g|2|", 0, "g|0|"), ("g", 3, "g|3|"), ("g|1|", -1, None), (None, 2, None),
])
def test_leaf_with_index(split, local, index, expected):
    (line,) = split("def g(): pass\n")
    line.SetLocalScopeName(local)
    assert CChangeFinder([line])._GetLeafScopeWithIndex(line, index) == expected


def test_leaf_with_its_own_index_is_the_same_object(split):
    (line,) = split("def g(): pass\n")
    line.SetLocalScopeName("g|4|")
    assert CChangeFinder([line])._GetLeafScopeWithIndex(line, 4) is line.fLocalScopeName


def test_removing_the_code_at_the_end_renames_the_comments_left_there(cache):
    c = cache("def f():\n    x = 1\n\n# c\n    y = 2\n")
    assert [l.fScopeName for l in c.fLogicals[2:4]] == ["f|0|", "f|0|"]
    _, _, (content, _, _) = c.Edit(4, 5, [])
    assert [l.fScopeName for l in c.fLogicals[2:]] == ["", ""]
    assert {"", "f|0|"} <= content


class _Destroying(CStanza):
    """A line whose naming destroys the finder that names it."""
    finder = None

    def SetScopeName(self, name):
        self.finder.destroy()
        return super().SetScopeName(name)


def test_finder_destroyed_while_naming_fails_cleanly(split):
    lines = [_Destroying(l.fIndentLevel, l.fFirstLine, l.fLineCount, list(l.fToks), list(l.fPositions), 0, 0, 0, None)
             for l in split("def f():\n    x = 1\n")]
    finder = _Destroying.finder = CChangeFinder(lines)
    with pytest.raises((TypeError, AttributeError)):
        finder.FindChanges(list(lines), [])
    assert at_rest(finder)


def test_whole_list_pass_keeps_the_module_scope_open(split, run_optimized):
    # A line indented below 0 would close the module scope: an assertion
    # while debugging; the product, optimized, keeps it in the module.
    (plain,) = split("x = 1\n")
    line = CStanza(-4, 1, 1, list(plain.fToks), list(plain.fPositions), 0, 0, 0, None)
    with pytest.raises(AssertionError):
        CChangeFinder([line]).FindChanges([line], [])
    assert run_optimized(
        "from zorezive.stanza import CStanza\n"
        "from zorezive.nestblockstore import CChangeFinder\n"
        "line = CStanza(-4, 1, 1, ['x', '=', '1'], [(1, 0), (1, 2), (1, 4)], 0, 0, 0, None)\n"
        "print(CChangeFinder([line]).FindChanges([line], []), repr(line.fScopeName))\n") == "({''}, set(), set()) ''\n"


def test_a_moved_and_reindexed_scope_reports_its_old_full_name(cache):
    # The inner h leaves f for the module, where an h is already defined:
    # its old name is f|0|.h|0|, its new one h|1|.
    c = cache("def h(): pass\ndef f():\n    def h(): pass\n")
    _, _, (content, classes, functions) = c.Edit(2, 2, ["x = 1\n"])
    assert c.fLogicals[3].fScopeName == "" and c.fLogicals[3].fLocalScopeName == "h|1|"
    assert functions == {"f|0|.h|0|", "h|1|"} and not classes
    assert {"", "f|0|"} <= content
