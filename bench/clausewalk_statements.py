"""Statements of the whole standard library: CStatementReader against tokenize.

The baseline groups tokenize's tokens into logical lines at each NEWLINE,
which is the same work the reader does. Run with /usr/bin/python3 after a
build; prints "clausewalk_statements: ours X s, baseline Y s, ratio Z".

It then reads the whole library as one stream, once and sixteen copies of it
in a row, and prints how far the long read is from sixteen times the short
one ("linearity at 16x": 1.00 is linear).
"""
import gc
import io
import sysconfig
import tokenize

import _paths  # noqa: F401
from _bench import best_of, read_sources, report, timed
from zorezive.clausewalk import CStatementReader


def ours(data):
    return CStatementReader(io.BytesIO(data).readline).ReadStatementList(0)


def baseline(data):
    statements, current = [], []
    try:
        for tok in tokenize.tokenize(io.BytesIO(data).readline):
            if tok.type == tokenize.NEWLINE:
                statements.append(current)
                current = []
            elif tok.type not in (tokenize.NL, tokenize.INDENT, tokenize.DEDENT, tokenize.ENCODING,
                                  tokenize.ENDMARKER):
                current.append(tok.string)
    except (tokenize.TokenError, SyntaxError):
        pass
    return statements


def read_each(fn, datas):
    for data in datas:
        fn(data)


def stream_seconds(data):
    """One read of `data` as a single stream, statements kept until it ends."""
    gc.collect()
    return timed(ours, data)[0]


def linearity(datas, copies=16, rounds=3):
    stream = b"".join(data if data.endswith(b"\n") else data + b"\n" for data in datas)
    once = min(stream_seconds(stream) for _ in range(rounds))
    many = min(stream_seconds(stream * copies) for _ in range(rounds))
    return once, many, many / (copies * once)


def main():
    datas = read_sources(sysconfig.get_paths()["stdlib"])
    ours_s, _ = best_of(read_each, ours, datas)
    base_s, _ = best_of(read_each, baseline, datas)
    report("clausewalk_statements", ours_s, base_s, note=f" ({len(datas)} files)")
    once, many, ratio = linearity(datas)
    print(f"clausewalk_statements: one stream {once:.3f} s, 16 copies in one stream {many:.3f} s,"
          f" linearity at 16x {ratio:.2f}")


if __name__ == "__main__":
    main()
