"""The readable Python files under a folder and their logical lines, for the
child scripts that run treeprobe over a whole library (stdlib_parse.py,
stdlib_analyze.py, embedded_stdlib.py). Finding and decoding the files is
the sprout library test's own (stdlib_lines.py)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.environ.get("VORN_SOURCE_DIR", os.path.join(HERE, "..", "..", "..", "..")),
                                "host", "native", "sprout", "tests"))

from stdlib_lines import IsCode, ReadSource, SourceFiles  # noqa: E402
from zorezive.utils import GetLogicalsFromText  # noqa: E402


def ReadableFiles(root):
    """(path, decoded text) of every Python file under root that decodes."""
    for path in SourceFiles(root):
        text = ReadSource(path)
        if text is not None:
            yield path, text


def CodeLines(text):
    """The logical lines of text that hold code, not only comments or backslashes."""
    return (line for line in GetLogicalsFromText(text) if IsCode(line.fToks))
