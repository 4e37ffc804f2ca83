"""CScopeDependantCache: values with the scopes they were computed from,
dropped when a scope changes, trimmed in one idle call."""
import subprocess
import sys

import pytest

from vornbase import location
from vornbase.destroyable import CDestroyable
from vorntest import nestrecordprobe as probe
from zorezive import analysis, manager
from zorezive import nestrecord as nr

CACHE = "_CScopeDependantCache"


@pytest.fixture
def cache(loop):
    cache = nr.CScopeDependantCache("test", 0, False)
    cache._fEnableValidityChecks = True
    yield cache
    cache.destroy()


def index(cache):
    """The reverse index as plain sets, for comparing."""
    return {loc: {scope: set(keys) for scope, keys in by_scope.items()}
            for loc, by_scope in cache._fCacheKeysForLoc.items()}


def test_store_and_look_up(cache, locs):
    assert cache.LookupInCache("k") == (None, frozenset())
    assert not cache.fModified
    cache.AddToCache("k", 42, [(locs.a, "f"), (locs.a, "f"), (locs.b, "*")])
    assert cache.LookupInCache("k") == (42, frozenset({(locs.a, "f"), (locs.b, "*")}))
    assert cache.fModified
    assert index(cache) == {locs.a: {"f": {"k"}}, locs.b: {"*": {"k"}}}


def test_storing_an_equal_entry_again_only_refreshes_it(locs, loop):
    cache = nr.CScopeDependantCache("test", 2, False)
    cache.AddToCache("a", 1, [(locs.a, "f")])
    cache.AddToCache("b", 2, [(locs.a, "f")])
    cache.AddToCache("a", 1, [(locs.a, "f")])
    assert list(cache._fCache) == ["a", "b"]
    assert cache.__getattribute__(CACHE + "__fIdleTrimTag") is None


def test_restoring_with_fewer_scopes_leaves_their_index_sets(cache, locs):
    cache.AddToCache("k", 1, [(locs.a, "f"), (locs.a, "g"), (locs.b, "h")])
    cache.AddToCache("j", 1, [(locs.a, "g")])
    cache.AddToCache("k", 2, [(locs.a, "f")])
    assert index(cache) == {locs.a: {"f": {"k"}, "g": {"j"}}}


def test_invalidating_one_scope_spares_the_wildcard_entries(cache, locs):
    cache.AddToCache("whole", 1, [(locs.a, "*")])
    cache.AddToCache("f", 2, [(locs.a, "f"), (locs.b, "x")])
    cache.AddToCache("g", 3, [(locs.a, "g")])
    assert cache.GetDependentKeys(locs.a, {"f"}) == {"whole", "f"}
    assert cache.GetDependentKeys(locs.a, {"*"}) == {"whole", "f", "g"}
    assert cache.GetDependentKeys(locs.c, {"f"}) == set()
    cache.InvalidateScopes(locs.a, ["f"])
    assert set(cache._fCache) == {"whole", "g"}
    # The dropped entry also leaves the index of the other file.
    assert index(cache) == {locs.a: {"*": {"whole"}, "g": {"g"}}}
    with pytest.raises(TypeError):
        cache.GetDependentKeys(locs.a, ["f"])


def test_invalidating_the_wildcard_drops_every_entry_of_the_file(cache, locs):
    cache.AddToCache("whole", 1, [(locs.a, "*")])
    cache.AddToCache("f", 2, [(locs.a, "f"), (locs.b, "x")])
    cache.AddToCache("other", 3, [(locs.b, "x")])
    cache.InvalidateScopes(locs.a, ("g", "*"))
    assert set(cache._fCache) == {"other"} and index(cache) == {locs.b: {"x": {"other"}}}
    cache.InvalidateScopes(locs.c, ["*"])  # nothing registered: nothing happens


@pytest.mark.parametrize("changed", ["C|0|", "C|0|.m|0|", "C|0|:"])
def test_what_read_a_stubs_instance_scope_goes_with_its_class_or_a_method(cache, locs, changed):
    # An instance scope's record is put together from its class's and its
    # methods' records; in a stub, what read it is filed under the instance
    # scope alone, and a change of any of them drops it.
    stub = location.CreateFromUrl("file:///p/builtins.pyi")
    for loc, key in ((stub, "stub"), (locs.a, "source")):
        cache.AddToCache(key, 1, [(loc, "C|0|:")])
    cache.AddToCache("nested", 2, [(stub, "C|0|.m|0|.f|0|:")])
    cache.AddToCache("other class", 3, [(stub, "D|0|:")])
    assert cache.GetDependentKeys(stub, {changed}) == {"stub"}
    cache.InvalidateScopes(stub, [changed])
    cache.InvalidateScopes(locs.a, [changed] if changed == "C|0|:" else ["C|0|.m|0|"])
    left = {"nested", "other class"} | (set() if changed == "C|0|:" else {"source"})
    assert set(cache._fCache) == left
    # A source file's instance scope stays filed under what it is built from.
    assert cache.GetDependentKeys(locs.a, {"C|0|"}) == set()


def test_an_entry_that_depends_on_two_files(cache, locs):
    cache.AddToCache("k", 1, [(locs.a, "f"), (locs.b, "g")])
    cache.InvalidateScopes(locs.b, {"g"})
    # The invalidated file's map stays, empty; the other file's goes.
    assert len(cache._fCache) == 0 and index(cache) == {locs.b: {}}


def test_a_cache_of_four_trims_to_its_three_most_recent_in_one_idle_call(locs, loop):
    cache = nr.CScopeDependantCache("test", 4, False)
    for key in "abcd":
        cache.AddToCache(key, key, [(locs.a, key)])
    assert loop.pending() == 0
    cache.LookupInCache("a")
    cache.AddToCache("e", "e", [(locs.a, "e")])
    cache.AddToCache("f", "f", [(locs.a, "f")])
    assert loop.pending() == 1 and getattr(cache, CACHE + "__fIdleTrimTag") is not None
    assert loop.pump() == 1
    assert list(cache._fCache) == ["f", "e", "a"]
    assert set(index(cache)[locs.a]) == {"f", "e", "a"}
    assert getattr(cache, CACHE + "__fIdleTrimTag") is None and loop.pending() == 0


def test_clear_removes_a_pending_trim(locs, loop):
    cache = nr.CScopeDependantCache("test", 1, False)
    cache.AddToCache("a", 1, [(locs.a, "f")])
    cache.AddToCache("b", 1, [(locs.a, "f")])
    assert loop.pending() == 1
    cache.Clear()
    assert loop.pending() == 0 and len(cache._fCache) == 0 and index(cache) == {}
    assert cache.fModified
    cache.AddToCache("a", 1, [])
    cache.AddToCache("b", 1, [])
    assert loop.pending() == 1


@pytest.mark.parametrize("size", [0, -1])
def test_no_limit_never_trims(locs, loop, size):
    cache = nr.CScopeDependantCache(None, size, False)
    for i in range(20):
        cache.AddToCache(i, i, [])
    assert loop.pending() == 0
    getattr(cache, CACHE + "__CB_IdleTrim")()
    assert len(cache._fCache) == 20


@pytest.mark.parametrize("count, left", [(5, 3), (3, 3), (2, 2), (0, 0), (-4, 0)])
def test_trim_keeps_the_most_recent(cache, locs, count, left):
    for key in "abc":
        cache.AddToCache(key, key, [(locs.a, key)])
    cache.Trim(count)
    assert list(cache._fCache) == ["c", "b", "a"][:left]
    assert sum(len(keys) for keys in index(cache).get(locs.a, {}).values()) == left


def test_bad_scopes_leave_the_cache_unchanged(cache, locs):
    cache.AddToCache("k", 1, [(locs.a, "f")])
    for scopes, error in (([("a", "b", "c")], ValueError), (["ab"], TypeError), ([([1], "f")], TypeError)):
        with pytest.raises(error):
            cache.AddToCache("k", 2, scopes)
    assert cache.LookupInCache("k") == (1, frozenset({(locs.a, "f")}))


def test_validity_checks_find_a_broken_index(cache, locs):
    cache.AddToCache("k", 1, [(locs.a, "f")])
    cache._fCacheKeysForLoc.clear()
    with pytest.raises(AssertionError, match="test cache -- no loc_dict"):
        cache.AddToCache("j", 1, [])


def test_logging_of_chosen_keys(cache, locs, capsys):
    cache.fLogIfInKeyRepr = "watched"
    cache.AddToCache("watched-1", 1, [(locs.a, "f")])
    cache.AddToCache("other", 1, [(locs.a, "f")])
    cache.InvalidateScopes(locs.a, ["f"])
    cache.AddToCache("watched-2", 1, [])
    cache.Clear()
    assert capsys.readouterr().out.splitlines() == [
        "Setting key in test cache: 'watched-1'",
        "Deleting key from test cache: 'watched-1'",
        "Setting key in test cache: 'watched-2'",
        "Clearing test cache that contains 'watched-2'",
    ]


class _Cache(nr.CInfoCache):
    """A record cache that can be made while CInfoCache's body is not built."""

    def __init__(self):
        CDestroyable.__init__(self, nr.CInfoCache.kSignals)


def test_a_watching_cache_follows_the_three_signals(locs, loop):
    cache = nr.CScopeDependantCache("watching", 100)
    try:
        for key, scope in (("f", "f"), ("g", "g"), ("b", "x")):
            cache.AddToCache(key, 1, [(locs.a if key != "b" else locs.b, scope)])
        ana = analysis.CZoReziveAnalysis(locs.a)
        ana.ScopeLogicalsModified(["f"])
        assert set(cache._fCache) == {"g", "b"}
        records = _Cache()
        records.emit("scopes-modified", records, {locs.b: {"x"}, locs.c: {"*"}})
        assert set(cache._fCache) == {"g"}
        manager.CAnalysisFactory().ImportResolutionChanged()
        assert len(cache._fCache) == 0
        assert [cls for cls, _ in getattr(cache, CACHE + "__fClassConnList")] == [
            manager.CAnalysisFactory, analysis.CZoReziveAnalysis, nr.CInfoCache]
    finally:
        cache.destroy()
    cache.AddToCache("k", 1, [(locs.a, "f")])
    analysis.CZoReziveAnalysis(locs.a).ScopeLogicalsModified(["f"])
    manager.CAnalysisFactory().ImportResolutionChanged()
    assert set(cache._fCache) == {"k"}


@pytest.mark.parametrize("changed, left", [
    ([("c", {"x"})], {"f", "g", "b"}),              # nothing of the file held: all stay
    ([("c", {"*"}), ("b", {"x"})], {"f", "g"}),     # a held file after one that is not
    ([("c", {"x"}), ("a", {"f"})], {"g", "b"}),
    ([("b", {"y"}), ("c", {"*"})], {"f", "g", "b"}),  # a held file, none of its scopes
])
def test_a_watching_cache_drops_only_what_the_changed_files_held(locs, loop, changed, left):
    cache = nr.CScopeDependantCache("watching", 100)
    try:
        for key, loc, scope in (("f", locs.a, "f"), ("g", locs.a, "g"), ("b", locs.b, "x")):
            cache.AddToCache(key, 1, [(loc, scope)])
        records = _Cache()
        records.emit("scopes-modified", records, {getattr(locs, name): scopes for name, scopes in changed})
        assert set(cache._fCache) == left
    finally:
        cache.destroy()


# What the scripts run without assertions start with: three files and a
# record cache that emits the signals a watching cache follows.
WATCHING_PRELUDE = (
    "from guiutils import vgtk\n"
    "from vornbase import location\n"
    "from vornbase.destroyable import CDestroyable\n"
    "from zorezive import nestrecord as nr\n"
    "vgtk.set_loop(vgtk.MainLoop(clock=vgtk.ManualClock()))\n"
    "a, b, c = (location.CreateFromUrl('file:///p/%s.py' % n) for n in 'abc')\n"
    "class Records(nr.CInfoCache):\n"
    "    def __init__(self):\n"
    "        CDestroyable.__init__(self, nr.CInfoCache.kSignals)\n"
)


def test_without_assertions_a_watching_cache_drops_only_what_the_changed_files_held(run_optimized):
    # Without assertions a cache holding nothing of the changed files answers
    # without the invalidation's own walk: the same four cases.
    out = run_optimized(
        WATCHING_PRELUDE +
        "for changed in ({c: {'x'}}, {c: {'*'}, b: {'x'}}, {c: {'x'}, a: {'f'}}, {b: {'y'}, c: {'*'}}):\n"
        "    cache = nr.CScopeDependantCache('watching', 100)\n"
        "    for key, loc, scope in (('f', a, 'f'), ('g', a, 'g'), ('b', b, 'x')):\n"
        "        cache.AddToCache(key, 1, [(loc, scope)])\n"
        "    records = Records()\n"
        "    records.emit('scopes-modified', records, changed)\n"
        "    print(''.join(sorted(cache._fCache)))\n"
        "    cache.destroy()\n")
    assert out.split() == ["bfg", "fg", "bg", "bfg"]


def test_without_assertions_the_reverse_index_reads_the_same_after_the_signals(run_optimized):
    # The signal's check of the changed files asks the index kept natively;
    # whether a script read the index before it or not, the caches end alike.
    out = run_optimized(
        WATCHING_PRELUDE +
        "for changed in ({}, {c: {'x'}}, {c: {'*'}, b: {'s1'}}, {b: {'y'}, c: {'*'}}, {('odd',): {'*'}}):\n"
        "    ends = []\n"
        "    for read_first in (True, False):\n"
        "        cache = nr.CScopeDependantCache('watching', 100)\n"
        "        for i in range(12):\n"
        "            cache.AddToCache('k%d' % i, i, [((a, b)[i % 2], 's%d' % (i % 3)), (a, 's0')])\n"
        "        if read_first:\n"
        "            cache._fCacheKeysForLoc\n"
        "        records = Records()\n"
        "        records.emit('scopes-modified', records, changed)\n"
        "        cache.AddToCache('late', 0, [(c, 'z'), (b, 's1')])\n"
        "        ends.append(repr(([(loc.fUrl, [(s, list(k)) for s, k in d.items()])\n"
        "                          for loc, d in cache._fCacheKeysForLoc.items()], list(cache._fCache))))\n"
        "        cache.destroy()\n"
        "    print(ends[0] == ends[1], len(ends[0]))\n")
    lines = [line.split() for line in out.splitlines()]
    assert [same for same, _ in lines] == ["True"] * 5
    assert lines[0][1] != lines[2][1]  # the change of b's scope s1 dropped entries


def test_a_cache_that_does_not_watch_ignores_the_signals(cache, locs):
    cache.AddToCache("k", 1, [(locs.a, "f")])
    analysis.CZoReziveAnalysis(locs.a).ScopeLogicalsModified(["f"])
    manager.CAnalysisFactory().ImportResolutionChanged()
    assert getattr(cache, CACHE + "__fClassConnList") == [] and set(cache._fCache) == {"k"}


@pytest.mark.parametrize("args", [("x",), ("x", 1, True, 4), (3, 1), ("x", "big"), ("x", 2 ** 40)])
def test_constructor_arguments(args):
    with pytest.raises((TypeError, OverflowError)):
        nr.CScopeDependantCache(*args)


def index_in_order(cache):
    """The reverse index as nested lists, in the order its dicts and sets iterate."""
    return [(loc, [(scope, list(keys)) for scope, keys in by_scope.items()])
            for loc, by_scope in cache._fCacheKeysForLoc.items()]


class OddLocation(location.CResourceLocation):
    """A location of a class of its own: its hash and == may be anything."""


def reverse_index_steps(locs):
    """Work on the reverse index: entries filed under one and several pairs,
    repeated pairs, a crowded scope, queries, an entry stored again with
    fewer scopes, invalidations, a trim, a pair with a location of another
    class and a key the collector tracks."""
    def store(keys, pairs_of):
        def step(cache):
            for key in keys:
                cache.AddToCache(key, len(key), pairs_of(key))
        return step

    def query(cache):
        return (cache.GetDependentKeys(locs.a, {"f"}), sorted(cache.GetDependentKeys(locs.b, {"*"})),
                cache.LookupInCache("a3"))

    per_file = {loc: ["%s%d" % (name, i) for i in range(25)] for loc, name in ((locs.a, "a"), (locs.b, "b"))}
    crowd = ["c%d" % i for i in range(40)]
    return [store(per_file[locs.a], lambda key: [(locs.a, "s" + key[1:]), (locs.a, "f")]),
            store(per_file[locs.b][:10], lambda key: [(locs.b, "s" + key[1:]), (locs.a, "s" + key[1:])]),
            store(crowd[:20], lambda key: [(locs.c, "crowd")]), query,
            store(per_file[locs.b][10:], lambda key: [(locs.b, "s" + key[1:]), (locs.b, "s" + key[1:])]),
            store(crowd[20:], lambda key: [(locs.c, "crowd"), (locs.c, "more")]),
            store(["a4"], lambda key: [(locs.a, "s4")]), query,
            lambda cache: cache.InvalidateScopes(locs.b, ["s3", "s7"]), lambda cache: cache.Trim(60), query,
            store(["late"], lambda key: [(OddLocation("file:///p/odd.py"), "x"), (locs.a, "f")]),
            store([("tracked", locs.a)], lambda key: [(locs.a, "f")]),
            lambda cache: cache.InvalidateScopes(locs.a, ["*"]), query]


def test_the_reverse_index_reads_the_same_whenever_first_read(locs, loop):
    """However late a script first reads the reverse index, it finds what it
    would hold had it been read from the start: the same keys, their files
    and scopes in the order first filed, each set in the same order."""
    steps = reverse_index_steps(locs)
    results = []
    for first_read in (0, 1, 3, 5, 8, 11, 12, len(steps)):
        cache = nr.CScopeDependantCache("test", 0, False)
        answers = []
        for i, step in enumerate(steps):
            if i == first_read:
                index_in_order(cache)
            answers.append(step(cache))
        results.append((answers, index_in_order(cache), list(cache._fCache)))
        assert cache._fCacheKeysForLoc is cache._fCacheKeysForLoc
        cache.destroy()
    assert all(result == results[0] for result in results[1:])
    assert len(results[0][0][3][1]) == 10 and len(results[0][0][7][1]) == 25  # every key of b so far
    assert [scope for scope, _ in dict(results[0][1])[locs.c]] == ["crowd", "more"]


class ScopeName(str):
    """A scope name of a class of its own: its hash and == may be anything."""

    def __hash__(self):
        return str.__hash__(self)


def storing(keys, pairs_of):
    """A step storing each key with the pairs pairs_of(key)."""
    def step(cache):
        for key in keys:
            cache.AddToCache(key, len(key), pairs_of(key))
    return step


# What the native reverse index cannot file, as a step given the files and
# one location of a script's class (the same in every run): the keys of a
# scope past what one of its buckets holds, a pair with a location or a
# scope name of a script's class, a key the collector tracks. Each comes
# within a store.
FALLBACKS = {
    "crowded scope": lambda locs, odd: storing(["c%d" % i for i in range(20, 40)],
                                               lambda key: [(locs.c, "crowd"), (locs.c, "more")]),
    "location of another class": lambda locs, odd: storing(["late"], lambda key: [(odd, "x"), (locs.a, "f")]),
    "scope name of another class": lambda locs, odd: storing(["odd scope"], lambda key: [(locs.a, ScopeName("s2"))]),
    "tracked key": lambda locs, odd: storing([("tracked", locs.a)], lambda key: [(locs.b, "s1")]),
}


def fallback_steps(locs, fallback):
    """Stores the native reverse index files (new entries, repeated pairs,
    an entry stored again unchanged, lookups between them), then the
    fallback, then work on the plain index; with the fallback's place."""
    per_file = {loc: ["%s%d" % (name, i) for i in range(12)] for loc, name in ((locs.a, "a"), (locs.b, "b"))}

    def lookup(cache):
        return cache.LookupInCache("a3"), cache.LookupInCache("c5")

    def query(cache):
        """Each answer as the list its set iterates in."""
        return [list(cache.GetDependentKeys(loc, scopes))
                for loc, scopes in ((locs.a, {"f"}), (locs.b, {"*"}), (locs.c, {"crowd", "more"}))]

    steps = [storing(per_file[locs.a], lambda key: [(locs.a, "s" + key[1:]), (locs.a, "f")]),
             storing(per_file[locs.b][:6], lambda key: [(locs.b, "s" + key[1:]), (locs.a, "s" + key[1:])]),
             storing(["c%d" % i for i in range(20)], lambda key: [(locs.c, "crowd")]), lookup,
             storing(per_file[locs.b][6:], lambda key: [(locs.b, "s" + key[1:]), (locs.b, "s" + key[1:])]),
             storing(per_file[locs.a][:3], lambda key: [(locs.a, "s" + key[1:]), (locs.a, "f")]), lookup]
    at = len(steps)
    steps += [FALLBACKS[fallback](locs, OddLocation("file:///p/odd.py")), query,
              storing(["after"], lambda key: [(locs.c, "crowd"), (locs.b, "s1")]),
              lambda cache: cache.InvalidateScopes(locs.b, ["s3"]), lambda cache: cache.Trim(30), query]
    return steps, at


@pytest.mark.parametrize("fallback", FALLBACKS)
def test_what_the_native_reverse_index_cannot_file_reads_the_same_whenever_first_read(locs, loop, fallback):
    """A store the native reverse index cannot file hands it to the plain
    dict there and then, its keys before the new one: however late a script
    first reads the index, it finds what it would hold had it been read from
    the start."""
    steps, at = fallback_steps(locs, fallback)
    results = []
    for first_read in range(len(steps) + 1):
        cache = nr.CScopeDependantCache("test", 0, False)
        answers = []
        native = []   # after each step, whether the index is still kept natively
        for i, step in enumerate(steps):
            if i == first_read:
                index_in_order(cache)
            answers.append(step(cache))
            native.append(probe.reverse_index_is_native(cache))
        results.append((answers, index_in_order(cache), list(cache._fCache)))
        cache.destroy()
    assert all(result == results[0] for result in results[1:])
    # In the last run, read only at the end, the index was native up to the
    # fallback and plain from it on.
    assert native == [True] * at + [False] * (len(steps) - at)
    assert all(answers[at + 1])   # the query just after finds keys of every file


@pytest.mark.parametrize("steps", [0, 3])
def test_clearing_the_reverse_index_before_it_is_read(locs, loop, steps):
    cache = nr.CScopeDependantCache("test", 0, False)
    for step in reverse_index_steps(locs)[:steps]:
        step(cache)
    cache.Clear()
    cache.AddToCache("k", 1, [(locs.b, "late")])
    assert index_in_order(cache) == [(locs.b, [("late", ["k"])])]
    assert cache.GetDependentKeys(locs.b, {"late"}) == {"k"}
    cache.destroy()


# The cache's walks along its map's links end when a script has made the
# links run in a loop. In a child with a timeout, so that one that goes
# round for ever fails.
LOOPED_LINKS = """
from zorezive import nestrecord as nr
cache = nr.CScopeDependantCache("test", 0, False)
cache.fLogIfInKeyRepr = "logged"  # Clear then walks the keys to log them
for key in "abcdef":
    cache.AddToCache(key, key, [])
links = cache._fCache
{links}
try:
    {operation}
except RuntimeError as error:
    print("RuntimeError:", error)
"""


@pytest.mark.parametrize("links, operation", [
    ("links._fLast.prev = links._fLast", "cache.Trim(2)"),
    ("links._fFirst.next = links._fFirst", "cache.Clear()"),
], ids=["Trim", "Clear"])
def test_walks_along_looped_links_end(links, operation):
    code = LOOPED_LINKS.format(links=links, operation=operation)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["RuntimeError: the links of the map's entries run in a loop"]
