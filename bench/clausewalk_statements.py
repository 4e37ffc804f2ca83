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
import os
import pathlib
import sys
import sysconfig
import time
import tokenize

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(os.environ.get("VORN_BUILD", ROOT / "build"))
sys.path[:0] = [str(BUILD / "python"), str(ROOT / "host" / "python")]

from zorezive.clausewalk import CStatementReader  # noqa: E402


def sources():
    files = sorted(pathlib.Path(sysconfig.get_paths()["stdlib"]).rglob("*.py"))
    return [path.read_bytes() for path in files]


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


def best_of(fn, datas, rounds=3):
    best = float("inf")
    for _ in range(rounds):
        start = time.perf_counter()
        for data in datas:
            fn(data)
        best = min(best, time.perf_counter() - start)
    return best


def stream_seconds(data):
    """One read of `data` as a single stream, statements kept until it ends."""
    gc.collect()
    start = time.perf_counter()
    statements = ours(data)
    elapsed = time.perf_counter() - start
    del statements
    return elapsed


def linearity(datas, copies=16, rounds=3):
    stream = b"".join(data if data.endswith(b"\n") else data + b"\n" for data in datas)
    once = min(stream_seconds(stream) for _ in range(rounds))
    many = min(stream_seconds(stream * copies) for _ in range(rounds))
    return once, many, many / (copies * once)


def main():
    datas = sources()
    ours_s = best_of(ours, datas)
    base_s = best_of(baseline, datas)
    print(f"clausewalk_statements: ours {ours_s:.3f} s, baseline {base_s:.3f} s, ratio {ours_s / base_s:.3f}"
          f" ({len(datas)} files)")
    once, many, ratio = linearity(datas)
    print(f"clausewalk_statements: one stream {once:.3f} s, 16 copies in one stream {many:.3f} s,"
          f" linearity at 16x {ratio:.2f}")


if __name__ == "__main__":
    main()
