"""What the benchmarks share: the library's sources, best-of timing, rounds
taken in turn, and the one line each comparison prints:

    name: ours X s, baseline Y s, ratio Z
"""

import gc
import io
import os
import sysconfig
import time
import tokenize

# Folders of installed packages and caches, not the library's own sources.
SKIPPED_FOLDERS = ("site-packages", "dist-packages", "__pycache__")


def library_root(argv=None):
    """The folder named first on the command line, else the standard library."""
    return argv[1] if argv and len(argv) > 1 else sysconfig.get_paths()["stdlib"]


def source_paths(root):
    """The .py files below `root`, in a sorted walk."""
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_FOLDERS)
        for name in sorted(files):
            if name.endswith(".py"):
                yield os.path.join(folder, name)


def read_sources(root):
    """The bytes of every .py file below `root`, in a sorted walk."""
    sources = []
    for path in source_paths(root):
        with open(path, "rb") as f:
            sources.append(f.read())
    return sources


def decoded_sources(root):
    """The text of every .py file below `root` that decodes in the encoding
    it declares, in a sorted walk."""
    for path in source_paths(root):
        with open(path, "rb") as f:
            raw = f.read()
        try:
            encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
            text = raw.decode(encoding)
        except (SyntaxError, UnicodeDecodeError):
            continue
        yield text


def line_starts(data):
    """The offset in `data` (bytes) at which each line starts, and its end."""
    starts = [0]
    for line in io.BytesIO(data):
        starts.append(starts[-1] + len(line))
    return starts


def timed(fn, *args, collector=True):
    """(seconds, result) of one call. With collector false the garbage
    collector is off during the call, as timeit has it."""
    enabled = gc.isenabled()
    if not collector:
        gc.disable()
    try:
        start = time.perf_counter()
        result = fn(*args)
        return time.perf_counter() - start, result
    finally:
        if enabled:
            gc.enable()


def best_of(fn, *args, rounds=3, collector=True):
    """(best seconds, result of the last call) over `rounds` calls."""
    best, result = float("inf"), None
    for _ in range(rounds):
        elapsed, result = timed(fn, *args, collector=collector)
        best = min(best, elapsed)
    return best, result


def best_in_turn(runs, rounds=3, settle=False):
    """Best seconds and last result of each (name, fn, arg, ...) in `runs`,
    as two dictionaries by name. The rounds take turns, so that a change in
    the machine's load between one measurement and the next touches every
    figure alike. With settle true the collector runs a full collection
    (not timed) before each call, so that the objects the other calls left
    do not set off a collection that one call then pays for."""
    best, results = {}, {}
    for _ in range(rounds):
        for name, fn, *args in runs:
            if settle:
                gc.collect()
            elapsed, results[name] = timed(fn, *args)
            best[name] = min(best.get(name, elapsed), elapsed)
    return best, results


def ratio_line(name, ours, baseline, places=3, ratio_places=3, unit="s", note=""):
    """`name: ours X s, baseline Y s, ratio Z`, with `note` after the ratio."""
    return "%s: ours %.*f %s, baseline %.*f %s, ratio %.*f%s" % (
        name, places, ours, unit, places, baseline, unit, ratio_places, ours / baseline, note)


def report(name, ours, baseline, **line):
    """Prints the ratio line (see ratio_line for the options)."""
    print(ratio_line(name, ours, baseline, **line))


def p95(times):
    """The 95th percentile of a list of times (0.0 for none)."""
    ordered = sorted(times)
    return ordered[int(0.95 * (len(ordered) - 1))] if ordered else 0.0


def jedi_position_times(files, query, **script_args):
    """The time of jedi's Script.<query>(line, column) at each position of
    (path, text, positions) triples, a position's last two items being its
    line and column. jedi fails on some positions with its own errors; the
    time they took counts all the same."""
    import jedi
    times = []
    for path, text, positions in files:
        ask = getattr(jedi.Script(text, path=path, **script_args), query)
        for position in positions:
            line, column = position[-2:]
            start = time.perf_counter()
            try:
                ask(line, column)
            except Exception:
                pass
            times.append(time.perf_counter() - start)
    return times
