"""Statements of the whole standard library: CStatementReader against tokenize.

The baseline groups tokenize's tokens into logical lines at each NEWLINE,
which is the same work the reader does. Run with /usr/bin/python3 after a
build; prints "clausewalk_statements: ours X s, baseline Y s, ratio Z".
"""
import io
import pathlib
import sys
import sysconfig
import time
import tokenize

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT / "build" / "python"), str(ROOT / "host" / "python")]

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


def main():
    datas = sources()
    ours_s = best_of(ours, datas)
    base_s = best_of(baseline, datas)
    print(f"clausewalk_statements: ours {ours_s:.3f} s, baseline {base_s:.3f} s, ratio {ours_s / base_s:.3f}"
          f" ({len(datas)} files)")


if __name__ == "__main__":
    main()
