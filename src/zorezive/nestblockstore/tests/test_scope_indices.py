"""The finder's inner operations, called one by one inside a prepared run:
change records, scope indices, containing scopes and the forward rescan."""
import pytest

from zorezive.nestblockstore import CChangeFinder


@pytest.fixture
def running(named):
    """A named text with its finder prepared as FindChanges prepares it."""
    def prepare(text):
        lines, finder, _ = named(text)
        finder._PrepareForFind()
        return lines, finder
    return prepare


def changes(finder):
    return finder._fCurrentContentsChanges, finder._fCurrentClassChanges, finder._fCurrentFunctionChanges


def test_same_named_scopes_are_counted_per_containing_scope(named):
    lines, _, _ = named("def f(): pass\nclass C:\n    def f(self): pass\ndef f(): pass\ndef f(): pass\n")
    assert [(l.fScopeName, l.fLocalScopeName) for l in lines] == [
        ("", "f|0|"), ("", "C|0|"), ("C|0|", "f|0|"), ("", "f|1|"), ("", "f|2|")]


def test_update_scopes_seen_renumbers_a_shifted_scope(running, split):
    lines, finder = running("def f():\n    def g():\n        x = 1\n    y = 2\nz = 3\n")
    (new_def,) = split("def f(): pass\n")
    new_def.SetScopeName("")
    new_def.SetLocalScopeName("f|0|")
    lines.insert(0, new_def)
    finder._UpdateScopesSeen(5)
    assert [(l.fScopeName, l.fLocalScopeName) for l in lines] == [
        ("", "f|0|"), ("", "f|1|"), ("f|1|", "g|0|"), ("f|1|.g|0|", None), ("f|1|", None), ("", None)]
    content, classes, functions = changes(finder)
    assert {"f|0|", "f|1|"} <= functions and not classes
    assert {"", "f|1|", "f|1|.g|0|"} <= content
    assert finder._fEndIndexForScopesSeen == 5


@pytest.mark.parametrize("ends, expected_end", [((0,), 0), ((99,), 2), ((1, 1), 1)])
def test_update_scopes_seen_ends(running, ends, expected_end):
    _, finder = running("def f(): pass\ndef f(): pass\n")
    for end in ends:
        finder._UpdateScopesSeen(end)
    assert finder._fEndIndexForScopesSeen == expected_end
    assert changes(finder) == (set(), set(), set())


def test_propagate_stops_at_the_first_line_outside(running):
    lines, finder = running("x = 1\ndef f():\n    y = 2\n")
    finder._PropagateScopeIndexChangeForward("f|0|", "f|7|", 0, 3)
    assert [l.fScopeName for l in lines] == ["", "", "f|0|"]
    finder._PropagateScopeIndexChangeForward("f|0|", "f|7|", 2, 3)
    assert lines[2].fScopeName == "f|7|" and "f|7|" in changes(finder)[0]


def test_set_logical_scope_names(running):
    lines, finder = running("def f(): pass\n")
    assert finder._SetLogicalScopeNames(lines[0], 0, ("", "f|0|")) is False
    lines[0].SetLocalScopeName(None)
    assert finder._SetLogicalScopeNames(lines[0], 0, ("", None)) is True
    assert changes(finder)[0] == {""}
    with pytest.raises(ValueError, match="unpack"):
        finder._SetLogicalScopeNames(lines[0], 0, ("",))


def test_logical_in_scope_changed(running):
    lines, finder = running("x = 1\nclass K: pass\n")
    finder._LogicalInScopeChanged(lines[0], "a", "b", "c|0|")
    assert changes(finder) == ({"a", "b"}, set(), set())
    lines[1].SetLocalScopeName(None)
    finder._LogicalInScopeChanged(lines[1], "", "P|0|", "K|0|")
    assert changes(finder) == ({"a", "b", "", "P|0|"}, {"P|0|.K|0|"}, set())


def test_scope_index_lookup_does_not_register(running):
    lines, finder = running("def f(): pass\ndef f(): pass\n")
    assert finder._FindScopeIndexForLogical(lines[0], 0) == 0
    assert finder._fScopesSeen == {}
    assert finder._FindScopeIndexForLogical(lines[1], 1) == 1
    assert finder._fScopesSeen == {"f": 0}


def test_index_failures_are_reported_and_give_zero(running, unraisable):
    lines, finder = running("def f(): pass\n")
    lines[0].SetScopeName(None)
    with unraisable() as seen:
        assert finder._UpdateScopesSeenWithStartScopeLogical(lines[0], None, True) == 0
    assert finder._fScopesSeen == {}
    assert [type(exc) for _, exc in seen] == [TypeError]


@pytest.mark.parametrize("text, i, expected", [
    ("x = 1\n", 0, ""),
    ("def f():\n        a = 1\n    b = 2\n", 2, "f|0|"),      # earlier code lines all deeper
    ("def f():\n    x = 1\n", 1, "f|0|"),                    # deeper than the def line
    ("def f():\n    if x:\n        y = 1\n", 2, "f|0|"),     # deeper than a code line
    ("def f():\n    x = 1\n# c\n", 2, "f|0|"),               # margin comment after a body line
    ("def f():\n        # c\n    x = 1\n", 1, "f|0|"),       # comment deeper than the def line
])
def test_containing_scope(running, text, i, expected):
    _, finder = running(text)
    assert finder._FindScopeNameContainingLogical(i) == expected


def test_containing_scope_waits_for_unnamed_lines(running):
    lines, finder = running("def f():\n        a = 1\n    b = 2\n")
    lines[1].SetScopeName(None)
    assert finder._FindScopeNameContainingLogical(2) is None


def test_update_containing_scope(running):
    lines, finder = running("x = 1\n")
    finder._UpdateContainingScope(lines[0], 0, "")
    assert changes(finder)[0] == set()
    lines[0].SetScopeName(None)
    finder._UpdateContainingScope(lines[0], 0, "K|0|")
    assert changes(finder)[0] == {"K|0|"} and lines[0].fScopeName == "K|0|"


def test_rescan_after_an_inserted_def(cache):
    # The rescan renames the deeper lines after the new def, passes over
    # those already right, and stops at the first code line at the margin.
    c = cache("x = 1\n    a = 2\n    # c\n    b = 3\ny = 4\nz = 5\n")
    _, _, changes = c.Edit(0, 1, ["def f():\n"])
    assert [l.fScopeName for l in c.fLogicals] == ["", "f|0|", "f|0|", "f|0|", "", ""]
    assert changes == ({"", "f|0|"}, set(), {"f|0|"})
    assert c.fChangeFinder._fLastAddedScopeIndentLevel == -1


def test_dedented_comments_keep_the_next_change_index(running):
    lines, finder = running("def f():\n    x = 1\n# c\n\ny = 1\n")
    assert finder._ProcessDedentedComments(2) == 4
    assert finder._fNextChangeIndex == -1


def test_removed_lines_give_positions_once(running, split):
    lines, finder = running("a = 1\nb = 2\nc = 3\n")
    gone = split("x = 1\ny = 2\n\n\n\n\n\n\n\nz = 3\n")
    for line in gone:
        line.SetScopeName("")
    gone[2].SetScopeName(None)
    assert finder._ProcessRemovedLogicals(gone[:2] + gone[2:3] + gone[-1:]) == [0, 1]
    assert changes(finder)[0] == {""}


def test_debug_check_is_true():
    assert CChangeFinder([])._DbgAssertScopeNamesCorrect() is True


@pytest.mark.parametrize("ask, expected", [
    (lambda finder, line: finder._GetLeafScopeWithIndex(line, 5), "f|5|"),
    (lambda finder, line: finder._FindScopeIndexForLogical(line, 0), 0),
])
def test_a_line_renamed_while_its_index_is_read_keeps_the_name_read(running, monkeypatch, ask, expected):
    # namefacts' LeafScopeNameHasIndex is reached at call time; one that
    # renames the line drops the line's own hold on the name being read.
    from zorezive import namefacts
    lines, finder = running("def f(): pass\n")
    line = lines[0]
    line.SetLocalScopeName("".join(["f", "|3|"]))
    has_index = namefacts.LeafScopeNameHasIndex

    def renaming(name):
        line.SetLocalScopeName("g")
        return has_index(name)

    monkeypatch.setattr(namefacts, "LeafScopeNameHasIndex", renaming)
    assert ask(finder, line) == expected
