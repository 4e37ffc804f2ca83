"""Stand-in for the script layer's utilities: the logical lines of a text.

The analysis reads token positions within their logical line: the row
counted from the line's first physical row (0) and the column in UTF-8
bytes. The logical-line parser makes the lines in that form itself."""
import errno
import os
import stat

from parsetools import stanza as _line_parser
from zorezive.stanza import CStanza  # noqa: F401  (importing it makes the parser build CStanza records)


def GetLogicalsFromText(text, first_lineno=1, copy_strings=True, start_col=0):
    """The logical lines of text (str, or UTF-8 bytes) as CStanza records,
    numbered from first_lineno, with token positions (row within the logical
    line, UTF-8 column). start_col is the UTF-8 column of the text's first
    character in its source row, for code cut out of a longer row: the first
    row's columns and indentation count from there, while each line's text
    is the text alone. copy_strings is accepted for the callers' sake: the
    records never share text with the caller."""
    return _line_parser.CreateStanzaParser().Parse(text, first_lineno=first_lineno, line_positions=True,
                                                   start_col=start_col)


def OpenRegularFile(path):
    """A descriptor of the file at path open for reading, when it is a
    regular file; else OSError (EINVAL, "not a regular file"). The open does
    not block: a pipe named like a source file would wait for a writer
    forever, a device would read without end. The caller closes it."""
    fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def ReadRegularFile(path):
    """The whole of a regular file's bytes; OSError as OpenRegularFile
    gives it for anything else, or when it cannot be read."""
    with os.fdopen(OpenRegularFile(path), "rb") as f:
        return f.read()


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


# File names that are Python source whatever their first line says.
_kPythonNameSuffixes = (".py", ".pyw", ".pyi", ".pi")


def IsPythonSource(loc):
    """Whether the file at loc is Python source: by its name, else by a
    first line that runs a Python interpreter ("#!" naming python)."""
    from vornbase import location
    url = getattr(loc, "fUrl", "")
    if url.lower().endswith(_kPythonNameSuffixes):
        return True
    path = location.PathForLocation(loc)
    if path is None:
        return False
    try:
        with os.fdopen(OpenRegularFile(path), "rb") as f:
            first = f.readline(256)
    except OSError:
        return False
    return first.startswith(b"#!") and b"python" in first


def ObjectForStringLiteral(text):
    """The str value of one plain string-literal token (quotes and prefix
    included; str or UTF-8 bytes), or None: for broken text, for anything
    but one string token, and for f-strings and bytes literals. The literal
    is parsed, never run."""
    import io
    import tokenize
    from zorezive import namefacts
    if isinstance(text, bytes):
        try:
            text = text.decode("utf-8")
        except UnicodeDecodeError:
            return None
    if not isinstance(text, str):
        return None
    skipped = (tokenize.NEWLINE, tokenize.NL, tokenize.ENDMARKER, tokenize.INDENT, tokenize.DEDENT)
    try:
        tokens = [tok for tok in tokenize.generate_tokens(io.StringIO(text.strip()).readline)
                  if tok.type not in skipped]
    except (tokenize.TokenError, SyntaxError, ValueError):
        return None
    if len(tokens) != 1 or tokens[0].type != tokenize.STRING:
        return None
    try:
        value = namefacts.ObjectForStringLiteral(tokens[0].string)
    except Exception:
        return None
    return value if isinstance(value, str) else None
