"""Stand-in for the script layer's logical-line cache of one file.

It keeps the file's text and its logical lines (CStanza records), and after
an edit of the text it re-splits the text, keeps the records of the
unchanged logical lines before and after the edit (renumbering those after
it), puts the new records in place of the others in the very same list, and
hands the lines put in and taken out to the file's change finder, which
names every line and reports the scopes that changed."""
import re
import time

from parsetools import stanza as _line_parser
from zorezive.nestblockstore import CChangeFinder
from zorezive.stanza import CStanza  # importing it makes the parser build CStanza records


def SplitLogicals(text):
    """The logical lines of text (str) as CStanza records, numbered from 1."""
    return _line_parser.CreateStanzaParser().Parse(text)


# Rows as the logical-line parser counts them (a form feed ends none).
_kRow = re.compile(r".*?(?:\r\n|\r|\n)|.+\Z", re.S)

# The characters str.splitlines also ends a row at: without them in the
# text it splits as _kRow does, several times faster.
_kOtherLineBreaks = ("\f", "\v", "\x1c", "\x1d", "\x1e", "\x85", "\u2028", "\u2029")


def SplitRows(text):
    """The physical rows of text, each with its line end."""
    for mark in _kOtherLineBreaks:
        if mark in text:
            return _kRow.findall(text)
    return text.splitlines(True)


def _SameLine(old, new, line_shift):
    return (old.fToks == new.fToks and old.fIndentLevel == new.fIndentLevel and old.fType == new.fType
            and old.fLineCount == new.fLineCount and old.fFirstLine + line_shift == new.fFirstLine)


class CLogicalLineCache:
    """The logical lines of one file, named by a CChangeFinder built on them."""

    def __init__(self, text, matched_disk_mtime=None, split=SplitLogicals):
        # The disk modification time the lines were last matched with (None:
        # never matched with the file on disk).
        self.fMatchedDiskMTime = matched_disk_mtime
        # How a text becomes logical lines (text -> list of CStanza).
        self._fSplit = split
        # The text's rows are split from it when first asked (an edit, a
        # comparison with a new text): a file read once and scanned never needs them.
        self._fText = text
        self._fRows = None
        self.fLogicals = split(text)
        self.fChangeFinder = CChangeFinder(self.fLogicals)
        self.fLastChanges = self._FindChanges(list(self.fLogicals), [])

    @property
    def fRows(self):
        """The physical rows of the text, each with its line end."""
        if self._fRows is None:
            self._fRows = SplitRows(self._fText)
            self._fText = None
        return self._fRows

    def GetText(self):
        if self._fRows is None:
            return self._fText
        return "".join(self._fRows)

    def ReplaceText(self, text):
        """Replaces the whole text, as Edit does for the rows that differ.
        Returns what Edit returns."""
        if self._fRows is not None or self._fText or self.fLogicals:
            old_rows = self.fRows
            new_rows = SplitRows(text)
            head = 0
            limit = min(len(old_rows), len(new_rows))
            while head < limit and old_rows[head] == new_rows[head]:
                head += 1
            tail = 0
            while (tail < limit - head
                   and old_rows[len(old_rows) - 1 - tail] == new_rows[len(new_rows) - 1 - tail]):
                tail += 1
            return self.Edit(head, len(old_rows) - tail, new_rows[head:len(new_rows) - tail])
        # No text yet (a file read for the first time): every line is new.
        fresh = self._fSplit(text)
        self._fText = text
        added = fresh[:]
        self.fLogicals[:] = added
        self.fLastChanges = self._FindChanges(added, [])
        return added, [], self.fLastChanges

    def Edit(self, first_row, end_row, new_rows):
        """Replaces the physical rows first_row up to end_row (0-based, end
        excluded) with new_rows (each ending in a line end) and names the
        lines again. Returns (added, removed, changes), changes being the
        change finder's (content, class, function) sets."""
        self.fRows[first_row:end_row] = new_rows
        fresh = self._fSplit(self.GetText())
        old = self.fLogicals
        line_shift = len(new_rows) - (end_row - first_row)
        head = 0
        limit = min(len(old), len(fresh))
        # Lines wholly outside the edited rows that split the same way are kept.
        while (head < limit and _SameLine(old[head], fresh[head], 0)
               and old[head].fFirstLine + old[head].fLineCount - 1 <= first_row):
            head += 1
        tail = 0
        while (tail < limit - head and _SameLine(old[-1 - tail], fresh[-1 - tail], line_shift)
               and old[-1 - tail].fFirstLine > end_row):
            tail += 1
        removed = old[head:len(old) - tail]
        added = fresh[head:len(fresh) - tail]
        for line in old[len(old) - tail:]:
            line.SetLineRange(line.fFirstLine + line_shift, line.fLineCount)
        old[head:len(old) - tail] = added
        self.fLastChanges = self._FindChanges(added, removed)
        return added, removed, self.fLastChanges

    def _FindChanges(self, added, removed):
        """The change finder's answer; fLastFindTime is the seconds it took."""
        start = time.perf_counter()
        changes = self.fChangeFinder.FindChanges(added, removed)
        self.fLastFindTime = time.perf_counter() - start
        return changes

    def destroy(self):
        self.fChangeFinder.destroy()
