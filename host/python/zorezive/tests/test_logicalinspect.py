"""The logicalinspect stand-in: a logical line's text from its tokens."""
import pytest

from zorezive.logicalinspect import TextFromTokens
from zorezive.utils import GetLogicalsFromText


@pytest.mark.parametrize("source", [
    "x = f(a,  b)  # note\n",
    "y = [1,\n     2]\n",
    "s = 'héllo' + t\n",
    "z = '''a\nb''' + c\n",
])
def test_text_from_tokens_rebuilds_the_line(source):
    line, = GetLogicalsFromText(source)
    assert TextFromTokens(line.fTokens) == TextFromTokens(line) == source.rstrip("\n")


def test_no_tokens_no_text():
    assert TextFromTokens(()) == ""
