import gc
import subprocess
import sys
import textwrap

import pytest

from zorezive.recencymap import CRecencyMap, _CRecencyMapItem, _CRecencyMapIter


def filled(keys="abcde"):
    m = CRecencyMap()
    for k in keys:
        m[k] = k.upper()
    return m


def test_order_of_use():
    m = filled()
    assert m.keys() == list("edcba")
    assert list(reversed(m)) == list("abcde")
    assert m.items()[0] == ("e", "E")
    assert m._fFirst.key == "e" and m._fLast.key == "a"
    assert len(m) == m.length() == 5 and m


@pytest.mark.parametrize("call, result, order", [
    (lambda m: m.get("a"), "A", "aedcb"),
    (lambda m: m.get("a", move_to_first=False), "A", "edcba"),
    (lambda m: m.get("a", None, 0), "A", "edcba"),
    (lambda m: m.get("e"), "E", "edcba"),
    (lambda m: m.get("zz"), None, "edcba"),
    (lambda m: m.get("zz", 7), 7, "edcba"),
    (lambda m: m.Set("z", 1, first=False), None, "edcbaz"),
    (lambda m: m.Set("c", 1, False), None, "edbac"),
    (lambda m: m.Set("a", 1, first=0), None, "edcba"),
    (lambda m: m.Set("a", 1), None, "aedcb"),
    (lambda m: m.pop("c", None), "C", "edba"),
    (lambda m: m.pop("zz", "dflt"), "dflt", "edcba"),
    (lambda m: m.__delitem__("c"), None, "edba"),
    (lambda m: m.__delitem__("zz"), None, "edcba"),
    (lambda m: "a" in m, True, "edcba"),
    (lambda m: m.Trim(2), None, "ed"),
    (lambda m: m.Trim(0), None, ""),
    (lambda m: m.Trim(5), None, "edcba"),
    (lambda m: m._DifferenceUpdate(k for k in "axc"), None, "edb"),
    (lambda m: m.clear(), None, ""),
])
def test_operations(call, result, order):
    m = filled()
    assert call(m) == result
    assert "".join(m.keys()) == order
    assert len(m) == len(order)
    assert [k for k, _ in m.items()] == list(order)
    assert list(reversed(m)) == list(reversed(order))


@pytest.mark.parametrize("method, doc", [
    ("__init__", "Initialize to empty."),
    ("__delitem__", "Remove given key"),
    ("Clear", "Clear all values from cache."),
    ("Trim", "Trim # of entries so they are no more than count."),
    ("_DifferenceUpdate", "Remove all given keys"),
])
def test_method_docstrings(method, doc):
    assert getattr(CRecencyMap, method).__doc__ == doc


def test_set_replaces_value_in_place():
    m = filled()
    m.Set("a", "new", first=False)
    assert m.get("a") == "new"
    assert m.keys() == list("aedcb")


def test_one_entry_is_both_ends():
    m = filled("a")
    assert m._fFirst is m._fLast
    del m["a"]
    assert m._fFirst is None and m._fLast is None and not m
    assert m.items() == []


@pytest.mark.parametrize("remove", [
    lambda m, k: m.pop(k, None),
    lambda m, k: m.__delitem__(k),
    lambda m, k: m._DifferenceUpdate([k]),
])
def test_removing_current_key_during_iteration(remove):
    m = filled()
    seen = []
    for k in m:
        seen.append(k)
        if k == "c":
            remove(m, k)
    assert seen == list("edcba")
    assert m.keys() == list("edba")


def test_iterators_survive_clear_and_end_for_good():
    m = filled()
    it = iter(m)
    assert next(it) == "e"
    m.Clear()
    assert list(it) == list("dcba")
    m["new"] = 1
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        it.next()


def test_iterator_kinds_and_length_hint():
    m = filled("ab")
    kinds = _CRecencyMapIter
    assert list(_CRecencyMapIter(m, False, kinds.kValueIterKind)) == ["B", "A"]
    assert list(_CRecencyMapIter(odict=m, reverse=1, kind=kinds.kItemIterKind)) == [("a", "A"), ("b", "B")]
    assert list(m.iteritems()) == m.items()
    it = m.iterkeys()
    next(it)
    assert it.__length_hint__() == 2
    assert iter(it) is it


def test_iterator_over_any_object_with_ends():
    class Ends:
        _fFirst = _CRecencyMapItem("k", "v")
        _fLast = None

    assert list(_CRecencyMapIter(Ends(), 0, 1)) == ["k"]
    Ends._fFirst = "not an entry"
    with pytest.raises(TypeError):
        _CRecencyMapIter(Ends(), 0, 1)


def test_entry_fields():
    item = _CRecencyMapItem(val=2, key=1)
    assert (item.key, item.val, item.next, item.prev) == (1, 2, None, None)
    item.next = _CRecencyMapItem(3, 4)
    del item.next
    del item.val
    assert item.next is None and item.val is None
    with pytest.raises(TypeError):
        item.prev = "x"


@pytest.mark.parametrize("call, error", [
    (lambda m: m.pop("a"), TypeError),
    (lambda m: m.get(), TypeError),
    (lambda m: m.get("a", None, True, 4), TypeError),
    (lambda m: m.Set("a"), TypeError),
    (lambda m: m.Set("a", 1, other=1), TypeError),
    (lambda m: m.get("a", key="b"), TypeError),
    (lambda m: m["a"], TypeError),
    (lambda m: m.Trim("2"), TypeError),
    (lambda m: m.Trim(2 ** 31), OverflowError),
    (lambda m: m.Trim(-1), ValueError),
    (lambda m: m.get([]), TypeError),
    (lambda m: CRecencyMap(1), TypeError),
    (lambda m: CRecencyMap(a=1), TypeError),
    (lambda m: type("Sub", (CRecencyMap,), {}), TypeError),
])
def test_misuse_is_an_error_and_changes_nothing(call, error):
    m = filled()
    with pytest.raises(error):
        call(m)
    assert m.keys() == list("edcba")


def test_failing_truth_of_first():
    class Bad:
        def __bool__(self):
            raise ZeroDivisionError

    m = filled()
    with pytest.raises(ZeroDivisionError):
        m.Set("c", "new", Bad())
    with pytest.raises(ZeroDivisionError):
        m.Set("zz", 1, Bad())
    assert m.keys() == list("edcba") and m.get("c", move_to_first=False) == "new"
    assert "zz" not in m


def test_dropped_maps_are_collected():
    import weakref

    class Value:
        pass

    value = Value()
    ref = weakref.ref(value)
    m = CRecencyMap()
    for i in range(50000):  # long chains must not exhaust the C stack
        m[i] = value
    it = iter(m)
    del m, value, it
    gc.collect()
    assert ref() is None


class _Value:
    pass


def _untouched(m):
    pass


def _handed_out(m):
    m._fFirst  # noqa: B018  (the entries go back to the collector)


def _iterated_then_added(m):
    list(m)
    m["late"] = _Value()


def _trimmed_and_emptied_then_refilled(m):
    m.Trim(0)
    m["again"] = _Value()


@pytest.mark.parametrize("handle", [_untouched, _handed_out, _iterated_then_added,
                                    _trimmed_and_emptied_then_refilled])
@pytest.mark.parametrize("link", ["map", "self"])
def test_cycles_through_values_are_collected(handle, link):
    import weakref

    m = CRecencyMap()
    value = _Value()
    value.back = m if link == "map" else value
    for i in range(1000):
        m[i] = _Value()
    m["cyclic"] = value
    m.get(500)
    handle(m)
    m["cyclic2"] = value
    ref = weakref.ref(value)
    del value, m
    gc.collect()
    assert ref() is None


def test_values_held_through_a_live_entry_survive_collection():
    import weakref

    m = CRecencyMap()
    value = _Value()
    value.back = m
    m["a"] = value
    m["b"] = "other"
    first = m._fFirst
    ref = weakref.ref(value)
    del m, value
    gc.collect()
    assert ref() is not None and first.next.val.back is not None


BAD_KIND = textwrap.dedent("""
    from zorezive.recencymap import CRecencyMap, _CRecencyMapIter
    m = CRecencyMap()
    m["k"] = "v"
    try:
        print(list(_CRecencyMapIter(m, False, 9)))
    except AssertionError:
        print("AssertionError")
""")


@pytest.mark.parametrize("flags, expected", [([], "AssertionError"), (["-O"], "[('k', 'v')]")])
def test_unknown_iteration_kind(flags, expected):
    child = subprocess.run([sys.executable] + flags + ["-c", BAD_KIND], capture_output=True, text=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == expected


def test_random_operations_match_a_list_model():
    """Every operation, in random order, against a plain list kept front first."""
    import random

    rng = random.Random(3)
    m, model, values = CRecencyMap(), [], {}

    def touch(key, front):
        if key in model:
            model.remove(key)
        model.insert(0, key) if front else model.append(key)

    for _ in range(5000):
        key = rng.randrange(12)
        op = rng.randrange(7)
        if op == 0:
            move = rng.random() < 0.5
            assert m.get(key, "-", move) == values.get(key, "-")
            if move and key in values:
                touch(key, True)
        elif op in (1, 2):
            first = op == 1
            m.Set(key, rng.random(), first=first)
            values[key] = m.get(key, move_to_first=False)
            touch(key, first)
        elif op == 3:
            assert m.pop(key, "-") == values.pop(key, "-")
            if key in model:
                model.remove(key)
        elif op == 4:
            del m[key]
            values.pop(key, None)
            if key in model:
                model.remove(key)
        elif op == 5:
            count = rng.randrange(8)
            m.Trim(count)
            for gone in model[count:]:
                del values[gone]
            del model[count:]
        else:
            keys = [rng.randrange(12) for _ in range(3)]
            m._DifferenceUpdate(keys)
            for gone in set(keys) & set(model):
                model.remove(gone)
                del values[gone]
        assert m.keys() == model
        assert list(reversed(m)) == model[::-1]
        assert (m._fFirst and m._fFirst.key) == (model[0] if model else None)
        assert (m._fLast and m._fLast.key) == (model[-1] if model else None)


def assert_consistent(m):
    """The index, the chain both ways and the length agree."""
    forward, entry = [], m._fFirst
    while entry is not None:
        forward.append(entry)
        entry = entry.next
    backward, entry = [], m._fLast
    while entry is not None:
        backward.append(entry)
        entry = entry.prev
    assert backward == forward[::-1]
    assert [e.key for e in forward] == m.keys()
    assert len(m) == len(forward) == len(set(m.keys()))
    for e in forward:
        assert e.key in m


def drop_key(m, key):
    del m[key]


def set_key(m, key):
    m[key] = "from __bool__"


def clear_map(m, key):
    m.Clear()


@pytest.mark.parametrize("change", [drop_key, set_key, clear_map])
@pytest.mark.parametrize("key", ["c", "new"])
@pytest.mark.parametrize("truth", [True, False])
def test_truth_of_first_that_changes_the_map(change, key, truth):
    m = filled()

    class Meddler:
        def __bool__(self):
            change(m, key)
            return truth

    m.Set(key, "set", Meddler())
    assert_consistent(m)
    assert m.get(key, move_to_first=False) == "set"
    assert (m.keys()[0] if truth else m.keys()[-1]) == key
    m.Trim(1)
    assert_consistent(m)
    m.Trim(0)
    assert m.keys() == [] and len(m) == 0 and m._fFirst is None and m._fLast is None


@pytest.mark.parametrize("change", [drop_key, clear_map])
def test_replaced_value_that_changes_the_map_when_released(change):
    m = filled()

    class Old:
        def __del__(self):
            change(m, "c")

    m["c"] = Old()
    m.Set("c", "set", False)
    assert_consistent(m)
    m.Trim(0)
    assert_consistent(m)


def test_finalizer_run_by_an_insert_storing_the_same_key():
    """Making an entry may run the collector; a finalizer it runs that
    stores the key being inserted must not leave two entries for it."""
    ran = []

    class Cyclic:
        def __del__(self):
            ran.append(True)
            m["k"] = "from finalizer"

    gc.collect()
    m = CRecencyMap()
    keep = CRecencyMap()
    for i in range(10_000):  # more than the released entries kept: the next insert makes one
        keep[i] = i
    cyclic = Cyclic()
    cyclic.me = cyclic
    del cyclic
    thresholds = gc.get_threshold()
    gc.set_threshold(1)
    try:
        m["k"] = "set"
    finally:
        gc.set_threshold(*thresholds)
    assert ran
    assert_consistent(m)
    assert m.keys() == ["k"] and m.get("k") == "set"


def test_collections_at_every_allocation_keep_the_map_whole():
    """The collector runs inside every insert, removal and trim (the map
    walks its entries for it in the midst of changes), with values in cycles
    through the map and entries handed out now and then."""
    import random
    import weakref

    rng = random.Random(5)
    m, model = CRecencyMap(), []
    thresholds = gc.get_threshold()
    gc.set_threshold(1, 1, 1)
    try:
        for step in range(3000):
            key = rng.randrange(40)
            op = rng.randrange(6)
            if op <= 1:
                value = _Value()
                value.back = m
                m.Set(key, value, first=op == 0)
                if key in model:
                    model.remove(key)
                model.insert(0, key) if op == 0 else model.append(key)
            elif op == 2:
                m.pop(key, None)
                if key in model:
                    model.remove(key)
            elif op == 3:
                count = rng.randrange(30)
                m.Trim(count)
                del model[count:]
            elif op == 4 and step % 7 == 0:
                assert [k for k, _ in m.items()] == model  # hands the entries out
            elif op == 5 and step % 97 == 0:
                m.Clear()
                model.clear()
            assert len(m) == len(model)
        assert m.keys() == model
        value = _Value()
        value.back = m
        m["last"] = value
        ref = weakref.ref(value)
        del m, value
    finally:
        gc.set_threshold(*thresholds)
    gc.collect()
    assert ref() is None


def test_collector_running_while_a_map_is_made():
    # The collector may walk a new map while its index is being allocated;
    # in a child, since the fault ends the process.
    code = textwrap.dedent("""
        import gc
        from zorezive.recencymap import CRecencyMap
        gc.set_threshold(1)
        maps = [CRecencyMap() for _ in range(2000)]
        print(len(maps))
    """)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert (done.returncode, done.stdout.strip()) == (0, "2000"), done.stderr


# The oldest entry's key no longer finds it in the index: its key field
# replaced (by one absent, or by another entry's key), or a key whose hash
# changed once stored. Trim drops it from the chain all the same and goes on.
TRIM_LOST_ENTRY = """
import sys
from zorezive.recencymap import CRecencyMap

class Shifty:
    hash = 1
    def __hash__(self):
        return Shifty.hash
    def __repr__(self):
        return "shifty"

def lost(how):
    m = CRecencyMap()
    if how == "hash changed":
        m.Set(Shifty(), 1)
        Shifty.hash = 2
    else:
        m.Set("a", 1)
    m.Set("b", 2)
    m.Set("c", 3)
    if how == "key absent":
        m._fLast.key = "zzz"
    elif how == "key of another":
        m._fLast.key = "b"
    return m

for how in ("key absent", "key of another", "hash changed"):
    m = lost(how)
    m.Trim(1)
    print(how, m.keys(), m._fFirst.key, m._fLast.key)
    m = lost(how)
    m.Trim(0)
    print(how, m.keys(), m._fFirst, m._fLast)
"""


def test_trim_drops_an_oldest_entry_the_index_does_not_hold():
    # In a child with a timeout: a Trim that never ends fails rather than hangs.
    done = subprocess.run([sys.executable, "-c", TRIM_LOST_ENTRY], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "key absent ['c'] c c",
        "key absent [] None None",
        "key of another ['c'] c c",
        "key of another [] None None",
        "hash changed ['c'] c c",
        "hash changed [] None None",
    ]


# Entry links are writable from scripts: whatever they hold, the map's own
# operations (keys, items, pop, trim and the native walks) end, with the
# map's own ends deciding where the chain stops, or with an error where the
# links run in a loop. (Its Python iterator follows the links as they are.) Each case runs in a child with a
# timeout and a memory limit, so that one that goes round for ever fails.
REWRITTEN_LINKS = """
import resource
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
from zorezive.recencymap import CRecencyMap
m = CRecencyMap()
for key in "abcdef":
    m[key] = key.upper()
{links}
try:
    print(({operation}))
except RuntimeError as error:
    print("RuntimeError:", error)
"""

LOOPED = "RuntimeError: the links of the map's entries run in a loop"


@pytest.mark.parametrize("links, operation, expected", [
    # The last entry's next leads back to the front.
    ("m._fLast.next = m._fFirst", "m.Trim(1), m.keys(), m._fLast.next", "(None, ['f'], None)"),
    ("m._fLast.next = m._fFirst", "m.Trim(0), m.keys(), m._fFirst, m._fLast", "(None, [], None, None)"),
    ("m._fLast.next = m._fFirst", "m.pop('a', 0), m.keys(), m._fLast.key, m._fLast.next",
     "('A', ['f', 'e', 'd', 'c', 'b'], 'b', None)"),
    # The first entry's prev leads to the back.
    ("m._fFirst.prev = m._fLast", "m.pop('f', 0), list(reversed(m)), m._fFirst.key, m._fFirst.prev",
     "('F', ['a', 'b', 'c', 'd', 'e'], 'e', None)"),
    # A loop in the middle of the chain.
    ("m._fFirst.next.next = m._fFirst", "m.keys()", LOOPED),
    ("m._fFirst.next.next = m._fFirst", "m.items()", LOOPED),
    ("m._fFirst.next.next = m._fFirst", "m.Trim(0), m.keys()", "(None, [])"),
    # Past the last entry, a loop of entries of no map.
    ("gone = m._fLast; del m['a']; gone.prev = gone; m._fLast.prev = gone", "m.Trim(0)", LOOPED),
], ids=["last-to-first trim", "last-to-first trim to 0", "last-to-first pop", "first-to-last pop", "loop keys", "loop items", "loop trim", "loop past the end"])
def test_rewritten_links_never_keep_an_operation_going(links, operation, expected):
    code = REWRITTEN_LINKS.format(links=links, operation=operation)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [expected]
