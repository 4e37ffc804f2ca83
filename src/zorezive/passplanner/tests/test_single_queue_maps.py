"""A single queue's map (fOrderedDict) as scripts see it: the same
locations, scope names and order, and the same objects from the first read
on, whenever a script first reads it or if it never does."""
import io
import random

import pytest

from conftest import D, P


class Name(str):
    """A scope name of a class of its own."""


def serve(queue, n):
    served = []
    for _ in range(n):
        item = queue.First()
        served.append(tuple(item))
        queue.ScanCompleted(item)
    return served


def add_first(queue, f):
    queue.UpdateForVisibleDocuments(f[4], [f[5]])
    queue.AddScanPairs([(f[4], "x"), (f[5], "y"), (f[0], "a"), (f[4], "w")], P)


def move_names(queue, f):
    return queue._MoveScansBetweenQueues(f[0], ["t", "s"], queue._GetSingleQueue(P, 2), queue._GetSingleQueue(P, 1))


# Each step works on the queue and the files; what it answers is compared too.
STEPS = {
    "add": lambda q, f: q.AddScanPairs([(f[0], "s"), (f[0], "t"), (f[1], "s"), (f[2], "*"), (f[0], "b")], P),
    "add derived": lambda q, f: q.AddScanPairs([(f[0], "u"), (f[1], "s"), (f[3], "s"), (f[3], "r")], D),
    "add first": add_first,
    "better priority": lambda q, f: q.AddScanPairs([(f[0], "t"), (f[3], "s")], P, 1),
    "whole file": lambda q, f: q.AddScanPairs([(f[0], "*"), (f[3], "*"), (f[1], "q")], P),
    "remove": lambda q, f: (q.RemoveScanTriple((f[0], "u", D)), q.RemoveScanTriple((f[1], "s", P), 2),
                            q.RemoveScanTriple((f[3], "r", D))),
    "remove all": lambda q, f: q.RemoveAllForLocations([f[2], f[4]]),
    "serve": lambda q, f: serve(q, 3),
    "visible": lambda q, f: q.UpdateForVisibleDocuments(f[1], [f[0], f[3]]),
    "move names": move_names,
    "other names": lambda q, f: q.AddScanPairs([(f[6], Name("n")), (f[6], "m"), (f[0], Name("c"))], P),
    # Equal locations given as other objects must find the same entry.
    "text location": lambda q, f: q.AddScanPairs([("loc", "s"), ("".join(["l", "oc"]), "*"), (f[7], "k")], P),
    "tuple location": lambda q, f: q.AddScanPairs([(("loc", 1), "s"), (f[7], "j"), (f[6], "*"),
                                                   (tuple(["loc", 1]), "t")], D),
    "status": lambda q, f: (q.GetFileCount(None, None), q.GetFileCount(P, 2), q.Empty(), q.LocationInQueue(f[0])),
    "clear": lambda q, f: q.Clear(),
}

SEQUENCES = {
    "adds and serving": ["add", "add derived", "better priority", "serve", "whole file", "serve", "status"],
    "first and visible": ["add", "add first", "visible", "serve", "add derived", "visible", "serve"],
    "removals": ["add", "add derived", "remove", "remove all", "whole file", "remove", "serve", "status"],
    "moves": ["add", "add first", "better priority", "move names", "visible", "serve"],
    "other keys and names": ["add", "other names", "text location", "serve", "remove", "status"],
    "a location compared by value": ["add derived", "tuple location", "add", "visible", "serve", "remove"],
    "clear": ["add", "add first", "clear", "add derived", "serve", "add", "status"],
}

# The single queues every run makes first, so that all runs have the same.
MADE_FIRST = [(P, 2), (P, 1), (D, 2), (D, 1)]


def maps(queue):
    """Every single queue's map as scripts see it, and the maps themselves."""
    seen = [(single.fScanName, single.fPriority, single.fOrderedDict.items()) for single in queue._fOrderedQueues]
    return seen, [(single, single.fOrderedDict) for single in queue._fOrderedQueues]


def run(queue, files, sequence, read_at):
    """The sequence's steps with the maps read at the given points ("start",
    a step's index, "every", or none): the answers, the dump, and the maps
    read on the way."""
    for name, priority in MADE_FIRST:
        queue._GetSingleQueue(name, priority)
    kept = []

    def read(at):
        if read_at == "every" or read_at == at:
            kept.extend(maps(queue)[1])

    read("start")
    answers = []
    for i, step in enumerate(sequence):
        answers.append(STEPS[step](queue, files))
        read(i)
    out = io.StringIO()
    queue.PrintScanQueues(out.write, 1000)
    return answers, out.getvalue(), kept


def outcome(queue, files, sequence, read_at):
    answers, dump, kept = run(queue, files, sequence, read_at)
    seen, now = maps(queue)
    # A map, once read, is the queue's own and the same at every read.
    live = dict((id(single), ordered) for single, ordered in now)
    for single, ordered in kept:
        assert single.fOrderedDict is ordered
        if id(single) in live:
            assert live[id(single)] is ordered
    return answers, dump, seen, serve(queue, 40)


@pytest.mark.parametrize("sequence", list(SEQUENCES))
def test_maps_are_the_same_whenever_first_read(cache, files, loop, sequence):
    from zorezive import passplanner as pp

    def fresh():
        queue = pp._CScanQueue(cache)
        queue.SetScansToOrder({P: 0, D: 1})
        return queue

    steps = SEQUENCES[sequence]
    queues = []
    try:
        # Read before anything is queued: the maps are the structures
        # from the start, what every other run must match.
        queues.append(fresh())
        expected = outcome(queues[-1], files, steps, "start")
        assert expected[2] and expected[3]
        for read_at in [None, "every"] + list(range(len(steps))):
            queues.append(fresh())
            assert outcome(queues[-1], files, steps, read_at) == expected, read_at
    finally:
        for queue in queues:
            queue.destroy()


def test_a_map_read_is_the_queue_itself(queue, files):
    # What a script does to the map it read, the queue's operations see.
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "s"), (b, "s"), (c, "s")], P)
    single = queue._GetSingleQueue(P, 2)
    ordered = single.fOrderedDict
    assert ordered.keys() == [a, b, c]
    ordered.get(c)  # to the front
    ordered.get(b, None, False)
    assert tuple(queue.First()) == (c, "s", P, 2)
    names = ordered.get(a, None, False)
    names.insert(0, "r")
    queue.AddScanPairs([(a, "q")], P)
    assert names == ["q", "r", "s"] and single.fOrderedDict.get(a, None, False) is names
    assert single.fOrderedDict is ordered and ordered.keys() == [c, a, b]


def test_a_queue_left_by_clear_keeps_its_locations(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "s"), (b, "*")], P)
    single = queue._GetSingleQueue(P, 2)
    queue.Clear()
    assert single not in queue._fOrderedQueues and queue.Empty()
    assert single.fOrderedDict.items() == [(a, ["s"]), (b, ["*"])]


@pytest.mark.parametrize("read_before_flush", [False, True])
def test_a_flush_starts_new_queues_read_or_not(planner, files, read_before_flush):
    queue = planner._fScanQueue
    a, b = files[:2]
    planner.AddPairsToPrimaryQueue([(a, "*"), (b, "*")], False)
    before = list(queue._fOrderedQueues)
    read = before[0].fOrderedDict if read_before_flush else None
    planner.FlushQueue()
    assert queue.Empty() and queue._fOrderedQueues == []
    planner.AddPairsToPrimaryQueue([(b, "*"), (a, "f")], True)
    assert [(s.fPriority, s.fOrderedDict.items()) for s in queue._fOrderedQueues] == [(1, [(b, ["*"]), (a, ["f"])])]
    assert before[0].fOrderedDict.items() == [(a, ["*"]), (b, ["*"])]
    assert read is None or before[0].fOrderedDict is read


class Placed:
    """A location compared by identity, until its class is given a hash."""


def test_a_map_made_while_a_location_runs_code_is_whole(queue, files):
    # Making the map files each location again; a hash given to a
    # location's class since it came runs then, and here makes the map
    # itself and takes a request out: the map holds what the queue holds.
    a, b = Placed(), Placed()
    queue.AddScanPairs([(a, "s"), (files[0], "s"), (b, "t")], P)
    single = queue._GetSingleQueue(P, 2)
    ran = []

    def hash_once(self):
        if not ran:
            ran.append(self)
            single.fOrderedDict
            queue.RemoveScanTriple((files[0], "s", P))
        return id(self) >> 4

    Placed.__hash__ = hash_once
    try:
        ordered = single.fOrderedDict
        assert ran and single.fOrderedDict is ordered
        assert ordered.items() == [(a, ["s"]), (b, ["t"])]
    finally:
        del Placed.__hash__


def served_names(queue):
    """The scope names the queue serves first to last, each taken out once served."""
    served = []
    while True:
        item = queue.First()
        if item.loc is None:
            return served
        served.append(item.scope_name)
        queue.RemoveScanTriple(item[:3], item.priority)


def equal_copy(name):
    """An equal text that is another object (but for a text of one
    character below 256, which the interpreter shares)."""
    return "".join(list(name))


def many_names(n):
    rng = random.Random(5)
    starts = ["test_", "test_case_", "x", "\xe9t\xe9_", "\u0101", "test_case_\u0101"]
    names = sorted({rng.choice(starts) + str(rng.randrange(400)) for _ in range(n)})
    rng.shuffle(names)
    return names


# Scope names whose order is decided past their eighth character, by an
# embedded NUL, or by characters of one byte against wider ones.
NAME_GROUPS = {
    "long shared starts": ["test_abc1", "test_abc", "test_abcd", "test_abc0", "test_ab", "test_abc10"],
    "nul characters": ["ab", "ab\0", "ab\0c", "a", "ab\x01", "ab\0\0"],
    "one byte and wider": ["a\xff", "a\xffb", "a\u0100", "a\xfe", "a\u0100a", "a\U0001f600", "a\xff\u0100", "a\xfez"],
    "wide first characters": ["\u0101b", "\u0100c", "\u0100b", "\xffz", "~", "\xff\u0100", "\U0001f600"],
    "first characters": ["b", "a", "B", "_x", "z9", "Z", "a0123456789"],
    # Enough names for several steps of a search, many sharing their first
    # eight characters, in no order.
    "many names": many_names(150),
}


@pytest.mark.parametrize("group", list(NAME_GROUPS))
@pytest.mark.parametrize("read_first", [False, True])
def test_names_keep_their_order_whatever_they_share(queue, files, group, read_first):
    names = NAME_GROUPS[group]
    loc = files[0]
    single = queue._GetSingleQueue(P, 2)
    if read_first:
        single.fOrderedDict
    # Every name comes in one order, and again in the reverse order as an
    # equal object of its own: each is queued once, in its sorted place.
    queue.AddScanPairs([(loc, name) for name in names], P)
    queue.AddScanPairs([(loc, equal_copy(name)) for name in reversed(names)], P)
    expected = sorted(names)
    # A name taken out by an equal object leaves the others in order.
    gone = expected[len(expected) // 2]
    assert queue.RemoveScanTriple((loc, equal_copy(gone), P))
    expected.remove(gone)
    assert single.fOrderedDict.items() == [(loc, expected)]
    assert served_names(queue) == expected


@pytest.mark.parametrize("group", list(NAME_GROUPS))
def test_names_are_served_in_order_without_a_read(queue, files, group):
    # The same names served from the queue's own form, its map never read.
    names = NAME_GROUPS[group]
    queue.AddScanPairs([(files[1], name) for name in names], P)
    queue.AddScanPairs([(files[1], equal_copy(name)) for name in names[::2]], P)
    gone = names[1]
    assert queue.RemoveScanTriple((files[1], equal_copy(gone), P))
    assert served_names(queue) == sorted(set(names) - {gone})


class Pair(tuple):
    """A pair of a class of its own."""


def names_of(prefix, n):
    return ["%s%02d" % (prefix, i) for i in range(n)][::-1]


# Batches of (file, scope name) pairs, a file's pairs often in a row, so
# that its names outgrow the first room its entries have, in one batch or
# over several; some rows broken, resumed, partly queued already, or given
# as other kinds of pairs; "-" takes the named requests out.
RUN_CASES = {
    "one long row": [[(0, n) for n in names_of("s", 40)]],
    "rows broken and resumed": [[(0, n) for n in names_of("a", 6)] + [(1, "b")] + [(0, n) for n in names_of("c", 5)]
                                + [(2, "x"), (2, "y")] + [(0, n) for n in names_of("d", 21)]],
    "a row outgrowing its room later": [[(0, "m"), (0, "k"), (1, "k")], [(0, n) for n in names_of("g", 30)],
                                        [(0, n) for n in names_of("h", 12)]],
    "a row mostly queued already": [[(0, n) for n in names_of("s", 9)], [(0, n) for n in names_of("s", 30)]],
    "rows after removals": [[(0, n) for n in names_of("s", 12)], ["-", (0, "s03"), (0, "s07"), (0, "s11")],
                            [(0, n) for n in names_of("t", 25)], ["-", (0, "t00")], [(0, "s07"), (0, "a")]],
    "pairs of other kinds in a row": [[(0, "e"), [0, "d"], Pair((0, "c")), (0, "b"), (1, "z"), [1, "y"], (1, "x")]
                                      + [Pair((0, n)) for n in names_of("p", 9)] + [(0, n) for n in names_of("q", 9)]],
}


def pair_of(files, pair):
    made = (files[pair[0]], pair[1])
    return type(pair)(made) if isinstance(pair, tuple) else list(made)


@pytest.mark.parametrize("case", list(RUN_CASES))
@pytest.mark.parametrize("read_first", [False, True])
def test_rows_of_one_file_keep_the_plain_order(queue, files, case, read_first):
    single = queue._GetSingleQueue(P, 2)
    if read_first:
        single.fOrderedDict
        queue._fPerLocationInfo
    # The plain structures' rules: locations in the order they came, their
    # names sorted, their pending requests in the order they were made.
    order, names, pending = [], {}, {}
    for batch in RUN_CASES[case]:
        if batch[0] == "-":
            for i, name in batch[1:]:
                assert queue.RemoveScanTriple((files[i], name, P))
                names[files[i]].remove(name)
                del pending[files[i]][(name, P)]
            continue
        queue.AddScanPairs([pair_of(files, pair) for pair in batch], P)
        for i, name in (tuple(pair) for pair in batch):
            loc = files[i]
            if loc not in names:
                order.append(loc)
                names[loc], pending[loc] = set(), {}
            names[loc].add(name)
            pending[loc].setdefault((name, P), 2)
    assert single.fOrderedDict.items() == [(loc, sorted(names[loc])) for loc in order]
    info = queue._fPerLocationInfo
    assert list(info) == order
    assert [list(info[loc][1].items()) for loc in order] == [list(pending[loc].items()) for loc in order]
    assert tuple(queue.First())[:2] == (order[0], min(names[order[0]]))
