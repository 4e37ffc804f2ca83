"""Stand-in for the script layer's utilities: the logical lines of a text.

The logical-line parser gives each token's position as its absolute line
number and its column in characters. The analysis reads positions within
their logical line: the row counted from the line's first physical row (0)
and the column in UTF-8 bytes. GetLogicalsFromText converts."""
import re

from parsetools import stanza as _line_parser
from zorezive.stanza import CStanza  # importing it makes the parser build CStanza records

# Line ends as the logical-line parser splits physical rows.
_kRowEnd = re.compile(r"\r\n|\r|\n")


def GetLogicalsFromText(text, first_lineno=1, copy_strings=True):
    """The logical lines of text (str, or UTF-8 bytes) as CStanza records,
    numbered from first_lineno, with token positions (row within the logical
    line, UTF-8 column). copy_strings is accepted for the callers' sake: the
    records never share text with the caller."""
    lines = _line_parser.CreateStanzaParser().Parse(text, first_lineno=first_lineno)
    return [_WithLinePositions(line) for line in lines]


def _WithLinePositions(line):
    """The same logical line with positions relative to it."""
    first = line.fFirstLine
    line_text = line.fLineText or ""
    if line_text.isascii():
        positions = [(row - first, col) for row, col in line.fPositions]
    else:
        rows = _kRowEnd.split(line_text)
        positions = [(row - first, _Utf8Column(rows, row - first, col)) for row, col in line.fPositions]
    return CStanza(line.fIndentLevel, first, line.fLineCount, line.fToks, positions, line.fSpacesInIndent,
                   line.fTabsInIndent, line.fIncomplete, line.fLineText)


def _Utf8Column(rows, row, char_col):
    """The UTF-8 length of the first char_col characters of rows[row]."""
    text = rows[row][:char_col] if 0 <= row < len(rows) else ""
    if text.isascii():
        return char_col
    return len(text.encode("utf-8", "surrogatepass"))


# The file names the analysis treats as Python source.
_kSourceSuffixes = (".py", ".pyi", ".pyw")


def GetAnalysisForLoc(loc):
    """The file's source analysis object, from the registry's cache manager
    (made on first use), or None when the file does not exist, is not
    Python source or cannot be decoded. Exceptions reach the caller."""
    from singleton import GetSingletons
    from vornbase import location
    from zorezive import llinecache
    cache_mgr = GetSingletons().fCacheMgr
    existing = cache_mgr.GetAnalysis(loc, False)
    if existing is not None:
        return existing
    path = location.PathForLocation(loc)
    if path is None or not path.lower().endswith(_kSourceSuffixes):
        return None
    if not llinecache.IsHeld(loc) and llinecache.ReadText(loc) is None:
        return None
    return cache_mgr.GetAnalysis(loc, True)
