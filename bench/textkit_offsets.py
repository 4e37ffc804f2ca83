"""textkit's offset mapping against the plain-Python way, on the standard
library's sources: for each line start, the UTF-8 byte offset of a character
offset and back.

Run by hand from the repository root:
  PYTHONPATH=build/python:host/python /usr/bin/python3 -O bench/textkit_offsets.py
The ratio is our time over the baseline's.
"""
import os
import sys
import sysconfig
import time

from zorezive import textkit


def sources(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("__pycache__", "site-packages"))
        for name in sorted(files):
            if name.endswith(".py"):
                with open(os.path.join(folder, name), "rb") as f:
                    yield f.read().decode("utf-8", "replace")


def line_starts(text, step):
    offsets, offset = [], 0
    for i, line in enumerate(text.splitlines(keepends=True)):
        if i % step == 0:
            offsets.append(offset)
        offset += len(line)
    return offsets


def ours(texts):
    total = 0
    for text, offsets in texts:
        for k in offsets:
            total += textkit.CharOffsetForUtf8Offset(text, textkit.Utf8Len(text, 0, k))
    return total


def baseline(texts):
    total = 0
    for text, offsets in texts:
        encoded = text.encode("utf-8", "surrogatepass")
        for k in offsets:
            n = len(text[:k].encode("utf-8", "surrogatepass"))
            total += len(encoded[:n].decode("utf-8", "replace"))
    return total


def timed(fn, texts):
    start = time.perf_counter()
    result = fn(texts)
    return time.perf_counter() - start, result


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else sysconfig.get_paths()["stdlib"]
    texts = [(t, line_starts(t, 20)) for t in sources(root)]
    ours_s, ours_total = timed(ours, texts)
    base_s, base_total = timed(baseline, texts)
    assert ours_total == base_total, (ours_total, base_total)
    print("textkit_offsets: ours %.3f s, baseline %.3f s, ratio %.3f" % (ours_s, base_s, ours_s / base_s))


if __name__ == "__main__":
    main()
