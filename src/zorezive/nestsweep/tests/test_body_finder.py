"""The scope body finder: bodies cut by indentation and line type, comments
placed by the line that follows them, in both modes."""
import pytest

from zorezive import nestsweep as ns
from zorezive.stanza import kComment

WORKED = ("import os\n"          # 0
          "@deco\n"              # 1
          "class A:\n"           # 2
          "    x = 1\n"          # 3
          "    def f(self):\n"   # 4
          "        return 1\n"   # 5
          "        # c6\n"       # 6
          "    # c7\n"           # 7
          "# c8\n"               # 8
          "y = 2\n")             # 9


def indices(lines, body):
    return [lines.index(line) for line in body]


def run(lines, scope_def_i, top_only):
    finder = ns._CScopeBodyFinder(lines, scope_def_i, top_only)
    finder.ProcessUntilEnd()
    return finder


def completed(lines, finder):
    return [(item.scope_name, indices(lines, item.body)) for item in finder.fCompletedScopeList]


def test_worked_example_all_scopes(named):
    lines = named(WORKED)
    assert len(lines) == 10
    finder = run(lines, -1, False)
    assert completed(lines, finder) == [("A|0|.f|0|", [5, 6]), ("A|0|", [3, 4, 7]), ("", [0, 1, 2, 8, 9])]
    a = finder.fCompletedScopeList[1]
    assert a.decorator_logicals == [lines[1]] and a.scope_def is lines[2] and a.is_async_def is False
    assert finder.ProcessNextLogical() is None
    finder.destroy()


@pytest.mark.parametrize("scope_def_i, body", [(2, [3, 4, 7]), (-1, [0, 1, 2, 8, 9])])
def test_worked_example_top_scope_only(named, scope_def_i, body):
    lines = named(WORKED)
    finder = run(lines, scope_def_i, True)
    assert len(finder.fCompletedScopeList) == 1
    assert indices(lines, finder.PopCompletedScopeBody()) == body
    assert finder.PopCompletedScopeBody() is None
    finder.destroy()


def test_top_scope_only_stops_at_the_closing_line(named):
    lines = named(WORKED)
    finder = ns._CScopeBodyFinder(lines, 2, True)
    seen = []
    while (line := finder.ProcessNextLogical()) is not None:
        seen.append(lines.index(line))
    # Line 9 closes A: consumed, in no body; nothing after it is read.
    assert seen == [3, 4, 5, 6, 7, 8] and finder._fScanPos == 10
    assert finder.ProcessNextLogical() is None and finder._fScanPos == 10


def test_a_line_that_opens_no_scope_is_refused(named):
    lines = named(WORKED)
    with pytest.raises(ValueError) as caught:
        ns._CScopeBodyFinder(lines, 3, True)
    assert str(caught.value) == "Logical at [3] does not start scope: %r" % (lines[3],)


@pytest.mark.parametrize("scope_def_i", [-1, -7, 10, 99])
def test_an_index_outside_the_list_means_the_module(named, scope_def_i):
    lines = named(WORKED)
    assert indices(lines, run(lines, scope_def_i, True).PopCompletedScopeBody()) == [0, 1, 2, 8, 9]


def test_an_empty_list_and_a_file_of_comments(named):
    finder = ns._CScopeBodyFinder([], -1, False)
    assert finder.ProcessNextLogical() is None
    assert [(i.scope_name, i.body) for i in finder.fCompletedScopeList] == [("", [])]
    lines = named("# a\n    # b\n# c\n")
    assert all(line.fType == kComment for line in lines)
    assert completed(lines, run(lines, -1, False)) == [("", [0, 1, 2])]


@pytest.mark.parametrize("text, expected", [
    # Comments of falling indentation before a module-level line are split.
    (WORKED, [("A|0|.f|0|", [5, 6]), ("A|0|", [3, 4, 7]), ("", [0, 1, 2, 8, 9])]),
    # A shallow comment before a deeper one goes with it into the inner scope.
    ("def f():\n    x = 1\n# shallow\n        # deep\n    y = 2\nz = 3\n",
     [("f|0|", [1, 2, 3, 4]), ("", [0, 5])]),
    # Comments above a decorator or definition, at the enclosing level, go to the enclosing body.
    ("class A:\n    x = 1\n    # about g\n    @d\n    def g(self):\n        pass\n",
     [("A|0|.g|0|", [5]), ("A|0|", [1, 2, 3, 4]), ("", [0])]),
    # Comments between a definition and its first line go into that body, whatever their level.
    ("def f():\n# zero\n            # deep\n    return 1\n", [("f|0|", [1, 2, 3]), ("", [0])]),
    # A line at the level of a definition line closes it; one line closes several scopes.
    ("class A:\n    def f(self):\n        def g():\n            pass\nx = 1\n",
     [("A|0|.f|0|.g|0|", [3]), ("A|0|.f|0|", [2]), ("A|0|", [1]), ("", [0, 4])]),
    # A comment at the end of the file goes to the module.
    ("def f():\n    pass\n    # trailing\n", [("f|0|", [1, 2]), ("", [0])]),
    ("def f():\n    pass\n# trailing\n", [("f|0|", [1]), ("", [0, 2])]),
])
def test_comment_placement_and_closing(named, text, expected):
    lines = named(text)
    assert completed(lines, run(lines, -1, False)) == expected


def test_decorators_and_async(named):
    lines = named("@a\n# note\n@b\nasync def f():\n    pass\n")
    finder = run(lines, -1, False)
    f = finder.fCompletedScopeList[0]
    assert f.scope_name == "f|0|" and f.is_async_def is True
    assert f.decorator_logicals == [lines[0], lines[2]]
    assert indices(lines, finder.fCompletedScopeList[1].body) == [0, 1, 2, 3]


def test_pop_gives_a_copy_that_outlives_the_released_item(named):
    lines = named(WORKED)
    finder = run(lines, -1, False)
    item = finder.fCompletedScopeList[-1]
    body = finder.PopCompletedScopeBody()
    assert item.body == [] and indices(lines, body) == [0, 1, 2, 8, 9]
    assert ns._NewStackItem() is item  # released to the free list


def test_destroy_releases_the_open_items_once(named):
    lines = named(WORKED)
    finder = ns._CScopeBodyFinder(lines, -1, False)
    for _ in range(5):
        finder.ProcessNextLogical()
    open_items = list(finder._fScopeStack)
    assert [i.scope_name for i in open_items] == ["", "A|0|", "A|0|.f|0|"]
    finder.destroy()
    taken = [ns._NewStackItem() for _ in open_items]
    assert taken == open_items[::-1]
    finder._destroy_impl()  # a second release gives nothing back to the free list
    assert ns._NewStackItem() not in open_items


def test_find_prior_scope_def_index(named):
    lines = named(WORKED)
    finder = ns._CScopeBodyFinder(lines, -1, False)
    assert [finder._FindPriorScopeDefIndex(i) for i in (0, 3, 5, 6, 9, 10, -1)] == [-1, 2, 4, 4, -1, -1, -1]


def test_find_last_pending_comment_and_discard(named):
    lines = named(WORKED)
    finder = ns._CScopeBodyFinder(lines, 2, True)
    for _ in range(6):  # up to the comments 6, 7 and 8
        finder.ProcessNextLogical()
    assert [lines.index(c) for c in finder._fPendingCommentLogicals] == [6, 7, 8]
    assert [finder._FindLastPendingCommentForIndent(level) for level in (-1, 0, 4, 8)] == [2, 1, 0, -1]
    assert finder._fIgnoredIndent == 4
    finder._DiscardIgnoredComments()
    assert [lines.index(c) for c in finder._fPendingCommentLogicals] == [7, 8]


def test_a_replaced_is_scope_def_is_called(named, monkeypatch):
    lines = named("def f():\n    pass\n")
    asked = []
    monkeypatch.setattr(ns, "IsScopeDef", lambda line: asked.append(line) or False)
    assert completed(lines, run(lines, -1, False)) == [("", [0, 1])]
    assert asked == lines


def test_bad_input(named):
    lines = named(WORKED)
    with pytest.raises(TypeError, match="logical_list"):
        ns._CScopeBodyFinder(tuple(lines), -1, False)
    with pytest.raises(TypeError):
        ns._CScopeBodyFinder(lines, -1)
    with pytest.raises(AttributeError):
        run([object()], -1, False)
    unready = ns._CScopeBodyFinder.__new__(ns._CScopeBodyFinder)
    with pytest.raises(TypeError):
        unready.ProcessNextLogical()
    finder = ns._CScopeBodyFinder([], -1, False)
    assert finder._CompleteScope() is None
    with pytest.raises(IndexError):
        finder._CompleteScope()


def test_unnamed_lines_under_both_flags(run_optimized):
    # A definition line the change finder never named: the name lookup's
    # assertion stops the walk; with assertions off the walk stops with the
    # join's TypeError, never a crash, and the finder says the same of
    # named lines under both flags.
    code = (
        "from zorezive.logicalcache import SplitLogicals, CLogicalLineCache\n"
        "from zorezive.llinecache import SplitCodeLogicals\n"
        "from zorezive import nestsweep as ns\n"
        "lines = SplitLogicals('class A:\\n    def f(self):\\n        pass\\n')\n"
        "finder = ns._CScopeBodyFinder(lines, -1, False)\n"
        "try:\n"
        "    finder.ProcessUntilEnd()\n"
        "except Exception as exc:\n"
        "    print(type(exc).__name__)\n"
        "named = CLogicalLineCache(%r, split=SplitCodeLogicals).fLogicals\n"
        "finder = ns._CScopeBodyFinder(named, -1, False)\n"
        "finder.ProcessUntilEnd()\n"
        "print([(i.scope_name, [named.index(l) for l in i.body]) for i in finder.fCompletedScopeList])\n" % WORKED)
    expected = "[('A|0|.f|0|', [5, 6]), ('A|0|', [3, 4, 7]), ('', [0, 1, 2, 8, 9])]"
    assert run_optimized(code).splitlines() == ["TypeError", expected]
    import subprocess
    import sys
    plain = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert plain.splitlines() == ["AssertionError", expected]
