import pytest

from zorezive.logicalcache import CLogicalLineCache, SplitLogicals
from zorezive.nestblockstore import CChangeFinder


@pytest.fixture
def split():
    """The logical lines of a text, not yet named."""
    return lambda text: SplitLogicals(text)


@pytest.fixture
def named():
    """The logical lines of a text named by a whole-list pass, with the
    finder and the pass's result: (lines, finder, changes)."""
    def name(text):
        lines = SplitLogicals(text)
        finder = CChangeFinder(lines)
        return lines, finder, finder.FindChanges(list(lines), [])
    return name


@pytest.fixture
def cache():
    """A logical-line cache of a text: Edit(first_row, end_row, new_rows)
    re-splits the text and runs the change finder."""
    return CLogicalLineCache
