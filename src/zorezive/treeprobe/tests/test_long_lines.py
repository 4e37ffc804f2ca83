"""Long flat lines: 100,000 parts in one line (about half a megabyte) are
analysed in time and memory a small multiple of the line's, each in a child
process under a limit. A walk that writes every prefix of a chain, or
rereads the parts before each part, needs minutes and gigabytes here."""
import pytest

from limited_line import run

PARTS = 100000


@pytest.mark.parametrize("shape", [
    "decorator",         # @a.a.....b: the name of each prefix of the dotted name
    "attributes",        # x = a.b.b...: the name of each prefix of the chain
    "call-chain",        # x = f()()()...: the callee of each call
    "method-chain",      # x = a.b().b()...
    "subscript-chain",   # x = a[0][0]...
    "import",            # import a.b.b...
    "sum", "call-args", "list", "strings",
])
def test_a_long_flat_line_costs_a_multiple_of_its_length(shape):
    answer = run(shape, PARTS, seconds=90, megabytes=3072)
    assert answer["outcome"] in ("NoneType", "SyntaxError"), answer
    assert answer["reports"] == []
    assert answer["seconds"] < 30, answer
    assert answer["peak_mb"] < 700, answer


def test_a_long_chain_records_its_first_prefixes_only():
    from conftest import logical
    from zorezive import treeprobe as tp
    line = logical("x = a" + ".b" * 300)
    assert tp.CPGenAnalyzerImpl((3, 9, 0)).AnalyzeSingleLogical(line, False) is None
    loaded = [name for name, info in line.fTypeEquivs if info == b":g"]
    assert loaded[:3] == [b"a", b"a.b", b"a.b.b"] and len(loaded) == 101
    assert (b"x", b"a" + b".b" * 300) in line.fTypeEquivs  # the value itself is written whole


@pytest.mark.parametrize("shape, count", [
    ("f-string", 16000),           # 48 KB: 6 s and 419 MB when each field is parsed behind blanks up to its column
    ("f-string", PARTS),
    ("f-string-nested", PARTS),    # f'{f"{a}"}...': an f-string in each field
    ("f-string-format", PARTS),    # f'{a:>{b}}...': a field in each format spec
    ("f-strings", PARTS),          # f'{a}' f'{a}' ...: each token placed from the one before
])
def test_a_long_f_string_costs_a_multiple_of_its_length(shape, count):
    answer = run(shape, count, seconds=90, megabytes=3072)
    assert answer["outcome"] == "NoneType", answer
    assert answer["reports"] == []
    scale = count / PARTS
    assert answer["seconds"] < 2 + 20 * scale, answer
    assert answer["peak_mb"] < 100 + 600 * scale, answer
