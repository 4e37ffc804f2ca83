"""nestrecord's record format and merging against Python baselines.

Records are built from the standard library with `ast` (every module's
scopes with their names' info-bytes-like values, as the `records` command
builds them). Encoding: WriteNestRecord against pickle.dumps (protocol 5) of
the same fields, in time and size; decoding: ReadNestRecord against
pickle.loads. Merging: MergeNestRecordSeq of a copy of a primary record and
three derived records (one of the same scope, one of another scope of the
file, one of another file) against a pure-Python merge with the same rules.

Run by hand from the repository root:
  /usr/bin/python3 -O bench/nestrecord_codec.py [--blobs FILE] [folder]
Each ratio is our time (or size) over the baseline's; times are the best of
seven rounds taken in turn (25 for the decode), the collector off. With --blobs, the blobs written are kept in FILE when it does not
exist yet, and compared with the ones kept there when it does: run it once
with VORN_BUILD naming an older build, then with this one, to see that both
write the same bytes.
"""
import gc
import os
import pickle
import random
import sys
import sysconfig
import time

import _paths  # noqa: F401  (puts the build on sys.path)
from vorn_commands import ProjectFiles
from vorn_commands.records import project_records
from vornbase import location
from vorntest import nestrecordprobe as probe
from zorezive import namefacts as nf
from zorezive import nestrecord as nr


# Rounds of the decode comparison (see main).
kDecodeRounds = 25


def timed(fn, *args, repeat=5):
    best, result = in_turn([(fn,) + args], repeat)
    return best[0], result[0]


def in_turn(runs, repeat=7):
    """Best time and last result of each (fn, arg, ...) of runs, the rounds
    taking turns, with the collector off. The last round's result is let go
    before the clock starts, so that no run is charged the freeing of what
    another made."""
    best, results = [None] * len(runs), [None] * len(runs)
    for _ in range(repeat):
        for i, (fn, *args) in enumerate(runs):
            results[i] = None
            gc.disable()
            try:
                start = time.perf_counter()
                result = fn(*args)
                elapsed = time.perf_counter() - start
            finally:
                gc.enable()
            results[i] = result
            best[i] = elapsed if best[i] is None else min(best[i], elapsed)
    return best, results


def fields(r):
    return (r.scope_ibytes, r.type_equivs, r._domains, r.inst_type_equivs, r._inst_domains, r.does_not_exist)


# ---- encoding ----

def encode_ours(ser, records):
    return [ser.WriteNestRecord(r) for r in records]


def encode_pickle(records):
    return [pickle.dumps(fields(r), protocol=5) for r in records]


def decode_ours(ser, keys, blobs):
    return [probe.read_nest_record(ser, k, 1000.0, False, b) for k, b in zip(keys, blobs)]


def decode_pickle(blobs):
    return [pickle.loads(b) for b in blobs]


# ---- merging: the baseline has the same rules in Python ----

KEPT_KINDS = b"tbu"


def py_records(compound):
    """The records of a compound: cut at ';' outside brackets and strings."""
    return [p for p in nf.NonNestedSplit(compound, b";") if p]


def py_join(a, b):
    parts = set(py_records(a)) | set(py_records(b))
    return b";".join(sorted(parts))


def py_scope_prefix(record, scope):
    """A record qualified with the scope it was found in: builtin and typing
    module records, and records that carry a scope already, stay."""
    if record[:2] in (b":B", b":T") or record.startswith(b":s"):
        return record
    return b":s" + scope + b" " + record


def py_merge_map(dest, src, same_scope, loc_prefix, scope):
    for name, compound in src.items():
        if same_scope:
            dest[name] = py_join(dest.get(name, b""), compound)
            continue
        parts = set(py_records(dest.get(name, b"")))
        for rec in py_records(compound):
            kind = rec[1:2] if rec[:1] == b":" else b"!"
            if kind and kind in KEPT_KINDS:
                parts.add(rec)
            elif loc_prefix is None:
                parts.add(rec if kind == b"s" else py_scope_prefix(rec, scope))
            else:
                parts.add(loc_prefix + py_scope_prefix(rec, scope))
        dest[name] = b";".join(sorted(parts))


def py_merge(primary, others):
    """The merged maps of a copy of primary with the others merged in."""
    maps = {"type_equivs": dict(primary.type_equivs), "_domains": dict(primary._domains or {}),
            "inst_type_equivs": dict(primary.inst_type_equivs or {})}
    for other in others:
        same_loc = other.loc is primary.loc
        same_scope = same_loc and other.for_scope == primary.for_scope
        loc_prefix = None if same_loc else b":u" + nf.EncodeUrl(other.loc.fUrl) + b" "
        scope = other.for_scope.encode()
        py_merge_map(maps["type_equivs"], other.type_equivs, same_scope, loc_prefix, scope)
        for name, words in (other._domains or {}).items():
            maps["_domains"][name] = py_join(maps["_domains"].get(name, b""), words)
        py_merge_map(maps["inst_type_equivs"], other.inst_type_equivs or {}, same_scope, loc_prefix, scope)
    return maps


def merge_ours(sets):
    return [nr.MergeNestRecordSeq(primary.Copy(), list(others), []) for primary, others in sets]


def merge_python(sets):
    return [py_merge(primary, others) for primary, others in sets]


def derived(record, loc, scope, scan, rng, pool):
    """A derived record for record's scope: some of its names again with
    values taken from other scopes."""
    out = nr.CNestRecord(nr.CNestRecordKey(loc, scope, scan, loc, scope), b"", 1000.0, False)
    names = list(record.type_equivs) or ["x"]
    out.type_equivs = {rng.choice(names): rng.choice(pool) for _ in range(3)}
    return out


def merge_sets(records, rng):
    pool = [v for r in records[:2000] for v in r.type_equivs.values()]
    by_loc = {}
    for r in records:
        by_loc.setdefault(r.loc, []).append(r)
    locs = list(by_loc)
    sets = []
    for r in records:
        if r.for_scope == "" or len(sets) >= 5000:
            continue
        others_in_file = [o for o in by_loc[r.loc] if o.for_scope != r.for_scope]
        other_scope = rng.choice(others_in_file).for_scope if others_in_file else ""
        other_loc = rng.choice(locs)
        if other_loc is r.loc:
            other_loc = locs[(locs.index(other_loc) + 1) % len(locs)]
        sets.append((r, [derived(r, r.loc, r.for_scope, ":d1", rng, pool),
                         derived(r, r.loc, other_scope, ":d2", rng, pool),
                         derived(r, other_loc, "", ":d3", rng, pool)]))
    return sets


def same_merge(ours, base):
    return (ours.type_equivs == base["type_equivs"] and (ours._domains or {}) == base["_domains"]
            and (ours.inst_type_equivs or {}) == base["inst_type_equivs"])


def compare_blobs(path, blobs):
    """Keeps the blobs in path, or compares them with those kept there."""
    if not os.path.exists(path):
        with open(path, "wb") as f:
            pickle.dump(blobs, f)
        print("  blobs kept in %s (%d)" % (path, len(blobs)))
        return
    with open(path, "rb") as f:
        kept = pickle.load(f)
    differ = sum(1 for a, b in zip(blobs, kept) if a != b) + abs(len(blobs) - len(kept))
    print("  blobs against %s: %s (%d blobs, %d differ)" % (
        path, "byte-identical" if not differ else "DIFFERENT", len(blobs), differ))


def main():
    argv = list(sys.argv)
    blobs_path = None
    if len(argv) > 2 and argv[1] == "--blobs":
        blobs_path = argv[2]
        del argv[1:3]
    root = argv[1] if len(argv) > 1 else sysconfig.get_paths()["stdlib"]
    records, modules = project_records(nr, location, ProjectFiles(root))
    ser = nr.CNestRecordSerializer()

    (ours_s, base_s), (blobs, pickles) = in_turn([(encode_ours, ser, records), (encode_pickle, records)])
    size, psize = sum(map(len, blobs)), sum(map(len, pickles))
    print("nestrecord_codec (%d modules, %d records)" % (modules, len(records)))
    print("  encode: ours %.3f s, pickle %.3f s, ratio %.3f; size ours %d, pickle %d bytes, ratio %.3f"
          % (ours_s, base_s, ours_s / base_s, size, psize, size / psize))
    if blobs_path:
        compare_blobs(blobs_path, blobs)
    # Each side is handed its inputs ready, as pickle is its bytes: the keys
    # too, rather than read from the records inside the timing. The rounds
    # are many: each round frees the last one's results first, and until the
    # allocator's arenas settle a round is charged page faults for memory
    # the system took back (thousands a round at first, none after some
    # ten rounds), which the best of a few rounds still held.
    keys = [r.key for r in records]
    (dec_s, pdec_s), (back, _) = in_turn([(decode_ours, ser, keys, blobs), (decode_pickle, pickles)],
                                         kDecodeRounds)
    # Checked whatever the optimize flag (the benches run under -O).
    if not all(b is not None and b.type_equivs == r.type_equivs for b, r in zip(back, records)):
        raise SystemExit("the records decoded differ from those encoded")
    print("  decode: ours %.3f s, pickle %.3f s, ratio %.3f" % (dec_s, pdec_s, dec_s / pdec_s))

    sets = merge_sets(records, random.Random(1))
    m_s, merged = timed(merge_ours, sets)
    p_s, expected = timed(merge_python, sets)
    differ = sum(1 for a, b in zip(merged, expected) if not same_merge(a, b))
    if differ:
        raise SystemExit("%d merges differ from the Python merge" % differ)
    print("  merge (%d primaries, 3 derived each): ours %.3f s, Python %.3f s, ratio %.3f"
          % (len(sets), m_s, p_s, m_s / p_s))


if __name__ == "__main__":
    main()
