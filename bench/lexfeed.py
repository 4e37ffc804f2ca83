"""Tokenizes the whole standard library with zorezive.lexfeed and with the
standard tokenizer (tokenize.generate_tokens), one line at a time, in the
same run.

    /usr/bin/python3 bench/lexfeed.py [source-folder]

Run from the repository root after a build (build/python is put on the
path). "ours" drives the tokenizer from a script loop, reading every token's
type, offsets and bytes; "lexfeed-native" (when the build's test probe is
there) drives it through its operation table from native code.
"""
import sys
import tokenize

import _paths  # noqa: F401
from _bench import decoded_sources, library_root, report, timed
import zorezive.lexfeed as lexfeed


def sources(root):
    """(text lines, UTF-8 lines) of every source below `root` that decodes."""
    for text in decoded_sources(root):
        text_lines = text.splitlines(keepends=True)
        yield text_lines, [line.encode("utf-8") for line in text_lines]


def ours(files):
    count = 0
    tok = lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    for _, lines in files:
        for line in lines:
            tok.SetFragment(line)
            while tok.NextToken():
                tok.fTokType, tok.fTokStart, tok.fTokEnd
                tok.GetCurrentToken()
                count += 1
    return count


def ours_native(files, probe):
    count = 0
    tok = lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    for _, lines in files:
        count += len(probe.read_fragments(tok, lines))
    return count


def baseline(files):
    count = 0
    for text_lines, _ in files:
        try:
            for _ in tokenize.generate_tokens(iter(text_lines).__next__):
                count += 1
        except (tokenize.TokenError, SyntaxError):
            pass
    return count


def main():
    files = list(sources(library_root(sys.argv)))
    ours_s, ours_n = timed(ours, files)
    base_s, base_n = timed(baseline, files)
    print(f"{len(files)} files, {ours_n} tokens here, {base_n} standard tokens")
    report("lexfeed", ours_s, base_s)
    try:
        import vorntest.lexprobe as probe
    except ImportError:
        return
    native_s, _ = timed(ours_native, files, probe)
    report("lexfeed-native", native_s, base_s)


if __name__ == "__main__":
    main()
