"""textkit's offset mapping against the plain-Python way, on the standard
library's sources: for each line start, the UTF-8 byte offset of a character
offset and back.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/textkit_offsets.py [folder]
The ratio is our time over the baseline's.
"""
import sys

import _paths  # noqa: F401
from _bench import library_root, report, source_paths, timed
from zorezive import textkit


def sources(root):
    for path in source_paths(root):
        with open(path, "rb") as f:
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


def main():
    texts = [(t, line_starts(t, 20)) for t in sources(library_root(sys.argv))]
    ours_s, ours_total = timed(ours, texts)
    base_s, base_total = timed(baseline, texts)
    assert ours_total == base_total, (ours_total, base_total)
    report("textkit_offsets", ours_s, base_s)


if __name__ == "__main__":
    main()
