"""Tokenizes the whole standard library with zorezive.lexfeed and with the
standard tokenizer (tokenize.generate_tokens), one line at a time, in the
same run.

    /usr/bin/python3 bench/lexfeed.py [source-folder]

Run from the repository root after a build (build/python is put on the
path). "ours" drives the tokenizer from a script loop, reading every token's
type, offsets and bytes; "lexfeed-native" (when the build's test probe is
there) drives it through its operation table from native code. With the
probe, the same script loop also runs over a native object that does
nothing ("nothing"), which shows what the loop's calls cost by themselves.
Rounds take turns; the ratios are medians over the rounds.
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


def token_counts(files):
    """The tokens ours reads in each line, in order."""
    counts = []
    tok = lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators)
    for _, lines in files:
        for line in lines:
            tok.SetFragment(line)
            n = 0
            while tok.NextToken():
                n += 1
            counts.append(n)
    return counts


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def main(rounds=5):
    files = list(sources(library_root(sys.argv)))
    try:
        import vorntest.lexprobe as probe
    except ImportError:
        probe = None
    # Each run: its name, what is timed, and what makes its arguments before
    # the clock starts. Both loops get their object made beforehand (the
    # do-nothing object copies every line's token count, a few milliseconds
    # that are not the loop's).
    runs = [("ours", ours_loop, lambda: (lexfeed.CPythonTokenizer(b"", lexfeed.kDefaultOperators), files)),
            ("tokenize", baseline, lambda: (files,))]
    if probe:
        # The same loop over a native object that does nothing: what the
        # loop's own calls cost.
        per_line = token_counts(files)
        runs.append(("nothing", ours_loop, lambda: (probe.NullTokenizer(per_line), files)))
    times = {name: [] for name, *_ in runs}
    counts = {}  # tokens each run read
    for _ in range(rounds):
        for name, fn, make_args in runs:
            elapsed, counts[name] = timed(fn, *make_args())
            times[name].append(elapsed)
    print(f"{len(files)} files, {counts['ours']} tokens here, {counts['tokenize']} standard tokens")
    ratios = [o / b for o, b in zip(times["ours"], times["tokenize"])]
    report("lexfeed", median(times["ours"]), median(times["tokenize"]),
           note=" (median of %d rounds; per round %.3f-%.3f, median %.3f)" % (
               rounds, min(ratios), max(ratios), median(ratios)))
    if probe:
        nothing = [n / b for n, b in zip(times["nothing"], times["tokenize"])]
        report("lexfeed loop over a do-nothing native object", median(times["nothing"]), median(times["tokenize"]),
               note=" (per round %.3f-%.3f, median %.3f; lexfeed's own share: median %.3f)" % (
                   min(nothing), max(nothing), median(nothing),
                   median([r - n for r, n in zip(ratios, nothing)])))
        native_s, _ = timed(ours_native, files, probe)
        report("lexfeed-native", native_s, median(times["tokenize"]))


def ours_loop(tok, files):
    """The loop of ours over the given tokenizer object."""
    count = 0
    for _, lines in files:
        for line in lines:
            tok.SetFragment(line)
            while tok.NextToken():
                tok.fTokType, tok.fTokStart, tok.fTokEnd
                tok.GetCurrentToken()
                count += 1
    return count


if __name__ == "__main__":
    main()
