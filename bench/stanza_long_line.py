"""Logical lines of one long line: the parsetools.stanza stand-in's Parse
against CStatementReader reading the same text, at growing sizes.

    /usr/bin/python3 -O bench/stanza_long_line.py [MB ...]

Prints, per size, both times and their ratio. Both read the text once, so the
ratio stays about the same as the line grows; a ratio that grows with the
size means Parse has turned worse than linear.
"""
import io
import sys

import _paths  # noqa: F401
from _bench import report, timed

import parsetools.stanza as parser  # noqa: E402
from zorezive import clausewalk, stanza  # noqa: E402,F401  (stanza registers the record class)


def one_line(megabytes):
    item = "\u00e9l\u00e9ment, "  # 11 UTF-8 bytes
    return "x = [" + item * int(megabytes * 1e6 / 11) + "]\n"


def main(sizes):
    for megabytes in sizes:
        text = one_line(megabytes)
        data = text.encode("utf-8")
        ours, _ = timed(lambda: parser.CreateStanzaParser().Parse(text))
        base, _ = timed(lambda: clausewalk.CStatementReader(io.BytesIO(data).readline).ReadStatementList(0))
        report(f"stanza_long_line {megabytes:g} MB", ours, base, ratio_places=2, note=" (baseline: CStatementReader)")


if __name__ == "__main__":
    main([float(arg) for arg in sys.argv[1:]] or [1, 2, 4])
