"""Adding and serving requests: single queues, priorities, whole files,
sorted scope names, visible documents first, bad input."""
import os
import subprocess
import sys

import pytest

from conftest import D, P, order
from zorezive import passplanner as pp


def keys(queue):
    return [(q.fPriority, q.fOrder) for q in queue._fOrderedQueues]


def test_single_queues_stand_in_priority_then_order(queue):
    queue.SetScansToOrder({"a": 0, "b": 1})
    made = [queue._GetSingleQueue(name, prio) for name, prio in (("b", 2), ("a", 1), ("a", 2))]
    assert keys(queue) == [(1, 0), (2, 0), (2, 1)]
    assert queue._GetSingleQueue("a", 2) is made[2]
    assert queue._GetSingleQueue("b", 2) is made[0]
    assert (made[0].fScanName, made[0].fPriority, made[0].fOrder) == ("b", 2, 1)


def test_first_on_an_empty_queue(queue):
    first = queue.First()
    assert isinstance(first, pp.CScanItem) and tuple(first) == (None, None, None, None)
    assert queue.Empty() and queue.Empty(False)


def test_serving_order_priority_scan_order_arrival_scope_name(queue, files):
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "c"), (a, "a"), (a, "b")], P)
    queue.AddScanPairs([(b, "x")], D, 1)
    queue.AddScanPairs([(c, "*")], P)
    queue.AddScanPairs([(b, "y")], P, 1)
    served = [tuple(i) for i in order(queue)]
    assert served == [(b, "y", P, 1), (b, "x", D, 1), (a, "a", P, 2), (a, "b", P, 2), (a, "c", P, 2),
                      (c, "*", P, 2)]
    assert queue.Empty()


def test_same_pair_twice_better_priority_moves_worse_ignored(queue, files):
    a = files[0]
    check = []
    queue.AddScanPairs([(a, "s")], P, 2, check)
    queue.AddScanPairs([(a, "s")], P, 2, check)
    assert check == [(a, 2)]
    queue.AddScanPairs([(a, "s")], P, 1, check)
    assert check == [(a, 2), (a, 1)]
    assert queue._FindScanPriority(a, "s", P) == 1
    assert a not in queue._GetSingleQueue(P, 2).fOrderedDict
    queue.AddScanPairs([(a, "s")], P, 3, check)
    assert queue._FindScanPriority(a, "s", P) == 1 and len(check) == 2
    assert queue._fPerScanNameCounts == {P: (1, 1)}


@pytest.mark.parametrize("whole, scope, queued", [(2, 2, False), (1, 2, False), (2, 1, True)])
def test_scope_covered_by_whole_file_request(queue, files, whole, scope, queued):
    a = files[0]
    queue.AddScanPairs([(a, "*")], P, whole)
    queue.AddScanPairs([(a, "f")], P, scope)
    assert (queue._FindScanPriority(a, "f", P) == scope) is queued
    assert queue._FindScanPriority(a, "*", P) == whole


def test_whole_file_replaces_queued_scopes_in_place(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "f"), (a, "g"), (b, "h")], P)
    queue.AddScanPairs([(a, "*")], P)
    single = queue._GetSingleQueue(P, 2)
    assert single.fOrderedDict.items() == [(a, ["*"]), (b, ["h"])]
    assert queue.GetPendingDictForLoc(a) == {("*", P): 2}
    assert queue._fPerScanNameCounts == {P: (2, 2)}


def _run_hook(obj):
    """Runs obj.hook, the first time only."""
    if obj.hook is not None:
        hook, obj.hook = obj.hook, None
        hook()


class _Hook(str):
    """A scope name whose first hash runs `hook`."""
    hook = None

    def __hash__(self):
        _run_hook(self)
        return str.__hash__(self)


class _EqHook(str):
    """A name whose first comparison for equality runs `hook`."""
    hook = None
    __hash__ = str.__hash__

    def __eq__(self, other):
        _run_hook(self)
        return str.__eq__(self, other)


# (earlier adds, the row's priority, the row added in one call, what is
# served then): the whole-file request of the row's file changes between its
# pairs ("t-" takes the whole file out when it is hashed, "t+" adds one at
# priority 1, in another single queue than the row's).
WHOLE_CHANGES_IN_A_ROW = {
    "comes in the row": ([], 2, ["s", "*", "t"], [("*", P, 2), ("x", D, 2)]),
    "a better one comes in the row": ([("*", 2)], 1, ["s", "*", "t"], [("*", P, 1), ("x", D, 2)]),
    "a better one comes while the row is added": ([], 2, ["s", "t+"], [("*", P, 1), ("s", P, 2), ("x", D, 2)]),
    "taken out in the row": ([("*", 2)], 2, ["s", "t-", "u"], [("t", P, 2), ("u", P, 2), ("x", D, 2)]),
}


@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("case", list(WHOLE_CHANGES_IN_A_ROW))
def test_a_scope_is_covered_by_the_whole_file_request_as_it_is_then(queue, files, case, read_first):
    # Each pair of a row sees the whole-file request its file has when the
    # pair comes, whether or not a script read the bookkeeping first.
    earlier, priority, row, served = WHOLE_CHANGES_IN_A_ROW[case]
    a = files[0]
    queue.AddScanPairs([(a, "x")], D)  # keeps a's entry when its whole file goes
    for scope, earlier_priority in earlier:
        queue.AddScanPairs([(a, scope)], P, earlier_priority)
    if read_first:
        queue._fPerLocationInfo
    hooks = {"-": lambda: queue.RemoveScanTriple((a, "*", P)), "+": lambda: queue.AddScanPairs([(a, "*")], P, 1)}
    pairs = []
    for scope in row:
        if scope[-1] in hooks:
            scope, scope.hook = _Hook(scope[:-1]), hooks[scope[-1]]
        pairs.append((a, scope))
    queue.AddScanPairs(pairs, P, priority)
    assert [(item.loc, item.scope_name, item.scan_name, item.priority) for item in order(queue)] == [
        (a,) + request for request in served]


def served_requests(queue):
    return [(item.loc, item.scope_name, str(item.scan_name), item.priority) for item in order(queue)]


def recounted(queue):
    """The (scan count, location count) of each scan name, counted again
    from the locations' entries."""
    counts = {}
    for scan_counts, _ in queue._fPerLocationInfo.values():
        for name, scans in scan_counts.items():
            total = counts.get(name, (0, 0))
            counts[name] = (total[0] + scans, total[1] + 1)
    return counts


# What code run by the hash of a scope name does to the requests of the
# call's scan name, and the counts of that name after the call.
COUNTS_CHANGED_DURING_AN_ADD = {
    "a request taken out": (lambda queue, a, c: queue.RemoveScanTriple((a, "x", P)), (2, 2)),
    "a request added": (lambda queue, a, c: queue.AddScanPairs([(c, "y")], P, 2), (4, 3)),
}


@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("case", list(COUNTS_CHANGED_DURING_AN_ADD))
def test_counts_changed_by_code_run_during_an_add_are_kept(queue, files, case, read_first):
    hook, expected = COUNTS_CHANGED_DURING_AN_ADD[case]
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "x")], P)
    if read_first:
        queue._fPerLocationInfo
    scope = _Hook("t")
    scope.hook = lambda: hook(queue, a, c)
    queue.AddScanPairs([(b, "s"), (a, scope)], P, 2)
    assert queue._fPerScanNameCounts == recounted(queue) == {P: expected}


class _AtCall:
    """Runs `action` at the n-th call of `tick` (then never again)."""

    def __init__(self, n, action):
        self.n, self.action = n, action

    def tick(self):
        self.n -= 1
        if self.n == 0:
            self.action()


class _HashAt(str):
    """A scope name whose hashes count on `at`."""
    at = None

    def __hash__(self):
        if self.at:
            self.at.tick()
        return str.__hash__(self)


class _EqAt(str):
    """A name whose comparisons for equality count on `at`."""
    at = None
    __hash__ = str.__hash__

    def __eq__(self, other):
        if self.at:
            self.at.tick()
        return str.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)


def check_counts(queue):
    """The counts per scan name agree with the locations' counts, and each
    location's counts with its pending requests; every entry holds one."""
    info = queue._fPerLocationInfo
    assert queue._fPerScanNameCounts == recounted(queue)
    assert all(pending for _, pending in info.values())
    for loc, (counts, pending) in info.items():
        filed = {}
        for _, scan_name in pending:
            filed[scan_name] = filed.get(scan_name, 0) + 1
        assert counts == filed, loc


def check_consistent(queue):
    """check_counts, and the requests queued are the ones pending, at the
    priorities they are pending at."""
    check_counts(queue)
    info = queue._fPerLocationInfo
    queued = set()
    for single in queue._fOrderedQueues:
        for loc, names in single.fOrderedDict.items():
            assert loc in info
            assert all(info[loc][1].get((name, single.fScanName)) == single.fPriority for name in names)
            queued.update((loc, name, single.fScanName, single.fPriority) for name in names)
    pending = {(loc, scope, scan, priority)
               for loc, (_, requests) in info.items() for (scope, scan), priority in requests.items()}
    assert pending <= queued


class _Raised(Exception):
    pass


def _raise():
    raise _Raised


# What code run by a hash or comparison in the middle of an add does.
RUN_DURING_AN_ADD = {
    "raises": lambda queue, b, c: _raise,
    "adds": lambda queue, b, c: lambda: queue.AddScanPairs([(c, "y")], P, 2),
    "adds, then raises": lambda queue, b, c: lambda: (queue.AddScanPairs([(c, "y")], P, 2), _raise()),
    "clears": lambda queue, b, c: queue.Clear,
    # The add's first request, filed before the hooked pair.
    "removes": lambda queue, b, c: lambda: queue.RemoveScanTriple((b, "s", P), 2),
}


HOOKED = ["scope name's hash", "scope name's equality", "scan name's hash", "scan name's equality"]


def sweep_code_run(cache, files, case, hooked, read_first, earlier, operate, check, scope_text="t"):
    """For n = 1, 2, ...: on a queue of its own holding the `earlier` adds
    ((index of the file, scope name) pairs, scan name, priority), runs
    operate(queue, scope, scan, result), where the scope name `scope_text`
    or the scan name P (`hooked`) is of a class whose n-th call (of the
    hooked method) runs the code of `case`; then check(queue, ran, raised,
    result), `result` holding what operate put there and, once the code
    ran, "noted": the length of its "check" list then. It stops after the
    first run in which the code did not run (checked as well)."""
    a, b, c = files[:3]
    for n in range(1, 40):
        queue = pp._CScanQueue(cache)
        queue.SetScansToOrder({P: 0, D: 1})
        for pairs, scan_name, priority in earlier:
            queue.AddScanPairs([(files[i], scope) for i, scope in pairs], scan_name, priority)
        if read_first:
            queue._fPerLocationInfo
        result = {}
        code = RUN_DURING_AN_ADD[case](queue, b, c)
        at = _AtCall(n, lambda: (result.setdefault("noted", len(result["check"])), code()))
        scan, scope = P, scope_text
        if hooked.startswith("scan name"):
            scan = hooked_name = (_HashAt if hooked == "scan name's hash" else _EqAt)(P)
        else:
            scope = hooked_name = (_HashAt if hooked == "scope name's hash" else _EqAt)(scope_text)
        hooked_name.at = at
        raised = False
        try:
            operate(queue, scope, scan, result)
        except _Raised:
            raised = True
        hooked_name.at = None
        ran = at.n <= 0
        check(queue, ran, raised, result)
        queue.destroy()
        if not ran:
            break
    else:
        pytest.fail("the operation still calls the hooked method after %d calls" % n)
    assert n > 1, "the operation never called the hooked method"


@pytest.mark.parametrize("scope_text", ["t", "*"])
@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("hooked", HOOKED)
@pytest.mark.parametrize("case", list(RUN_DURING_AN_ADD))
def test_code_run_at_any_point_of_an_add_leaves_the_counts_right(cache, files, case, hooked, read_first, scope_text):
    # The code runs at the first, second, ... call of the hooked method in
    # the add, until the add makes no more calls: whatever the add filed
    # before it failed is counted, a store of the counts by that code is not
    # lost under the add's own, and a clear drops what the add filed (and
    # no location is noted to check after it). Each run has a queue of its
    # own: the check reads the bookkeeping, which keeps it plain from then on.
    # A whole file ("*") replaces the file's scope of the scan name, whose
    # count comes before the file's count of another scan name.
    a, b, c = files[:3]
    earlier = [([(0, "x")], P, None), ([(1, "z")], P, None), ([(0, "w")], D, None)]

    def add(queue, scope, scan, result):
        result["check"] = []
        queue.AddScanPairs([(b, "s"), (a, scope), (c, "u")], scan, 2, result["check"])

    def check(queue, ran, raised, result):
        check_consistent(queue)
        if case == "clears" and ran:
            # As the clear after the add, or (cleared before the add began) before it.
            served = served_requests(queue)
            assert served in ([], [(b, "s", P, 2), (a, scope_text, P, 2), (c, "u", P, 2)])
            if not served:
                assert len(result["check"]) == result["noted"]
        elif not raised:
            assert queue._FindScanPriority(a, scope_text, P) == 2
            assert (a, scope_text, P, 2) in served_requests(queue)

    sweep_code_run(cache, files, case, hooked, read_first, earlier, add, check, scope_text)


@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("hooked", HOOKED)
@pytest.mark.parametrize("case", list(RUN_DURING_AN_ADD))
def test_code_run_at_any_point_of_a_removal_leaves_the_counts_right(cache, files, case, hooked, read_first):
    # The same for the removal of a request by names equal to its own. (A
    # removal that fails after its bookkeeping can leave the request in its
    # single queue: only the counts are checked then.)
    a = files[0]
    earlier = [([(0, "x")], P, None), ([(1, "z")], P, None), ([(1, "s"), (0, "t"), (2, "u")], P, 2)]

    def remove(queue, scope, scan, result):
        result["check"] = []
        queue.RemoveScanTriple((a, scope, scan), 2)

    def check(queue, ran, raised, result):
        (check_counts if raised else check_consistent)(queue)
        if case == "clears" and ran:
            assert served_requests(queue) == []
        elif not raised:
            assert ("t", P) not in (queue.GetPendingDictForLoc(a) or {})
            assert (a, "t", P, 2) not in served_requests(queue)

    sweep_code_run(cache, files, case, hooked, read_first, earlier, remove, check)


def _twin_of(loc):
    """An object of loc's hash, equal only to itself, whose comparisons run
    `hook`."""

    class Twin:
        hook = None

        def __hash__(self):
            return hash(loc)

        def __eq__(self, other):
            _run_hook(self)
            return self is other

    return Twin()


@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("twin_of_visible", [False, True])
def test_an_entry_emptied_during_its_add_is_made_anew(queue, files, twin_of_visible, read_first):
    # Code run in the middle of the add (the new scope name's own equality,
    # or that of a visible document equal in hash to the file) takes out the
    # file's only other request: the new one goes into a new entry, which
    # the dict holds.
    a = files[0]
    queue.AddScanPairs([(a, "x")], P)
    holder = _twin_of(a) if twin_of_visible else _EqHook("y")
    if twin_of_visible:
        queue.UpdateForVisibleDocuments(None, [holder])
    if read_first:
        queue._fPerLocationInfo
    holder.hook = lambda: queue.RemoveScanTriple((a, "x", P))
    queue.AddScanPairs([(a, _EqHook("y") if twin_of_visible else holder)], P)
    assert holder.hook is None
    assert dict(queue.GetPendingDictForLoc(a)) == {("y", P): 2}
    assert (queue._fPendingLocationsAdded, queue._fPendingLocationsRemoved) == ({a}, set())
    assert queue._fPerScanNameCounts == {P: (1, 1)}
    assert served_requests(queue) == [(a, "y", P, 2)]


@pytest.mark.parametrize("read_first", [False, True])
def test_an_entry_emptied_while_its_request_is_looked_up(queue, files, read_first):
    # The file's only request is the one added again at a better priority;
    # the second comparison of the new scope name (the first is with the
    # wildcard) takes it out while the location's entry is searched.
    a = files[0]
    queue.AddScanPairs([(a, "y")], P, 2)
    if read_first:
        queue._fPerLocationInfo
    scope = _EqHook("y")

    def arm():
        scope.hook = lambda: queue.RemoveScanTriple((a, "y", P))

    scope.hook = arm
    queue.AddScanPairs([(a, scope)], P, 1)
    assert scope.hook is None
    assert dict(queue.GetPendingDictForLoc(a)) == {("y", P): 1}
    assert queue._fPerScanNameCounts == {P: (1, 1)}
    assert served_requests(queue) == [(a, "y", P, 1)]


def run_where_freed_memory_is_marked(test_name):
    """Runs one test of this file in a child whose allocator fills freed
    memory with a pattern, so that a read of freed memory fails there."""
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", f"{__file__}::{test_name}"],
                          env=dict(os.environ, PYTHONMALLOC="debug"), capture_output=True, text=True, check=False)


def test_an_entry_emptied_while_its_request_is_looked_up_is_not_read_once_freed():
    done = run_where_freed_memory_is_marked("test_an_entry_emptied_while_its_request_is_looked_up")
    assert done.returncode == 0, done.stdout + done.stderr


class _Other(str):
    """A text of a class of its own: its hash and comparisons may run code
    (here they do not), so the queue takes the careful road with it."""


def entry_agrees(queue, loc):
    """Whether the location's counts by scan name agree with its pending
    requests (or it has no entry)."""
    entry = queue._fPerLocationInfo.get(loc)
    if entry is None:
        return True
    counts, pending = entry
    filed = {}
    for _, scan_name in pending:
        filed[scan_name] = filed.get(scan_name, 0) + 1
    return dict(counts) == filed


@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("scan_names", [(P, D), (D, P)])
def test_a_whole_file_is_counted_where_the_scopes_it_replaces_were(queue, files, scan_names, read_first):
    # The whole file takes the file's scope of its scan name out, and that
    # name's count with it, before it is counted: the count of the other
    # scan name may move, and the whole file's is made anew under its own
    # scan name.
    a = files[0]
    for scope, scan_name in zip(("f", "g"), scan_names):
        queue.AddScanPairs([(a, scope)], scan_name)
    if read_first:
        queue._fPerLocationInfo
    queue.AddScanPairs([(a, "*")], _Other(P))
    check_consistent(queue)
    counts = queue._fPerLocationInfo[a][0]
    assert counts == {P: 1, D: 1}
    assert [type(name) for name in counts if name == P] == [_Other]
    assert queue._fPerScanNameCounts == {P: (1, 1), D: (1, 1)}


@pytest.mark.parametrize("read_first", [False, True])
def test_a_request_filed_while_its_location_gets_its_entry_is_counted_once(queue, files, read_first):
    # Announcing the file's new entry compares the file with a location of
    # the same hash waiting to be announced: that comparison files another
    # request of the scan name in the new entry before the add counts its own.
    a = files[0]
    twin = _twin_of(a)
    queue._UpdatePendingSets({twin}, None)
    if read_first:
        queue._fPerLocationInfo
    twin.hook = lambda: queue.AddScanPairs([(a, "y")], P)
    queue.AddScanPairs([(a, _Other("t"))], P)
    assert twin.hook is None
    check_consistent(queue)
    assert queue._fPerLocationInfo[a][0] == {P: 2}
    assert queue._fPerScanNameCounts == {P: (2, 1)}


class _Released(int):
    """A priority whose release runs its `hook`."""
    hook = None

    def __del__(self):
        _run_hook(self)


# What the code run by a priority's release does to the file's requests, and
# what is served afterwards.
RUN_WHEN_A_PRIORITY_IS_RELEASED = {
    "removes a request of another scan name": (lambda queue, a: queue.RemoveScanTriple((a, "g", D)),
                                               [("u", P, 2)]),
    "clears": (lambda queue, a: queue.Clear(), []),
}


@pytest.mark.parametrize("read_first", [False, True])
@pytest.mark.parametrize("case", list(RUN_WHEN_A_PRIORITY_IS_RELEASED))
def test_code_run_when_a_removal_releases_a_priority_finds_the_request_uncounted(queue, files, case, read_first):
    # The removal lets go of the last reference to the priority the request
    # was filed at: its finalizer runs once the request is out of its file's
    # entry and uncounted there. The file's count of the request's scan name
    # comes after that of another scan name, whose request the code removes.
    action, served = RUN_WHEN_A_PRIORITY_IS_RELEASED[case]
    a = files[0]
    queue.AddScanPairs([(a, "g")], D)
    queue.AddScanPairs([(a, "u")], P)
    priority = _Released(2)
    queue.AddScanPairs([(a, "t")], P, priority)
    if read_first:
        queue._fPerLocationInfo
    seen = []
    priority.hook = lambda: (seen.append(entry_agrees(queue, a)), action(queue, a))
    del priority
    queue.RemoveScanTriple((a, "t", _Other(P)), 2)
    assert seen == [True]
    check_consistent(queue)
    assert served_requests(queue) == [(a,) + request for request in served]


class _Colliding(_EqAt):
    """A scope name whose comparisons for equality count on `at`, of one
    hash whatever its text."""

    def __hash__(self):
        return 1


def colliding_requests(queue, a, read_first):
    """The requests of two scope names of the same hash, after a hole that
    a removal left in the file's pending map; the two names."""
    queue.AddScanPairs([(a, "h")], P)
    if read_first:
        queue._fPerLocationInfo
    first, second = _Colliding("k1"), _Colliding("k2")
    queue.AddScanPairs([(a, first)], P)
    queue.AddScanPairs([(a, second)], P)
    queue.RemoveScanTriple((a, "h", P))
    return first, second


@pytest.mark.parametrize("read_first", [False, True])
def test_a_removal_finds_its_request_after_a_comparison_grew_the_pending_map(queue, files, read_first):
    # Looking the request up compares its key with the other of the same
    # hash, which files more requests of the file: the map grows and is
    # packed anew while the removal walks it.
    a = files[0]
    first, second = colliding_requests(queue, a, read_first)
    first.at = _AtCall(1, lambda: queue.AddScanPairs([(a, "n%d" % i) for i in range(8)], D))
    assert queue.RemoveScanTriple((a, second, P), 2)
    assert first.at.n <= 0
    first.at = None
    assert ("k2", P) not in queue.GetPendingDictForLoc(a)
    check_consistent(queue)


def test_a_count_taken_out_from_under_a_removal_is_never_left_below_one(cache, files):
    # A script takes the file's count of the scan name out of the plain
    # counts at the n-th comparison the removal makes: the removal then
    # either finds no count to lower, or reports the counts changed unseen.
    a = files[0]
    for n in range(1, 20):
        queue = pp._CScanQueue(cache)
        queue.SetScansToOrder({P: 0, D: 1})
        first, second = colliding_requests(queue, a, True)
        first.at = _AtCall(n, lambda: queue._fPerLocationInfo[a][0].pop(P))
        try:
            queue.RemoveScanTriple((a, second, P), 2)
        except RuntimeError as error:
            assert str(error) == "a location's scan counts changed unseen"
        ran, first.at = first.at.n <= 0, None
        counts = queue._fPerLocationInfo[a][0]
        assert all(count > 0 for count in counts.values()), counts
        queue.destroy()
        if not ran:
            break
    else:
        pytest.fail("the removal still compares after %d calls" % n)
    assert n > 1


class _FicklePrimary(str):
    """The primary scan's name, equal to it in its first two comparisons
    only (the first is the look-up of its scan order)."""
    __hash__ = str.__hash__

    def __init__(self, text):
        self.compared = 0

    def __eq__(self, other):
        self.compared += 1
        return self.compared <= 2 and str.__eq__(self, other)


@pytest.mark.parametrize("read_first", [False, True])
def test_a_scan_name_that_runs_code_finds_the_whole_file_request_for_each_pair(queue, files, read_first):
    # Each pair looks the file's whole-file request up with the call's own
    # scan name, so its answer is not kept from one pair to the next.
    a = files[0]
    queue.AddScanPairs([(a, "*")], P, 1)
    if read_first:
        queue._fPerLocationInfo
    queue.AddScanPairs([(a, "s"), (a, "t"), (a, "u")], _FicklePrimary(P), 2)
    assert served_requests(queue) == [(a, "*", P, 1), (a, "t", P, 2), (a, "u", P, 2)]


def test_visible_documents_go_in_front(queue, files):
    a, b, c = files[:3]
    queue.AddScanPairs([(a, "x"), (b, "x")], P)
    queue.UpdateForVisibleDocuments(None, [c])
    queue.AddScanPairs([(c, "x")], P)
    assert [i.loc for i in order(queue)] == [c, a, b]
    queue.AddScanPairs([(a, "x"), (c, "x")], P)
    queue.AddScanPairs([(c, "y")], P)  # an already queued visible location moves to the front
    queue.AddScanPairs([(b, "x")], P)
    assert [(i.loc, i.scope_name) for i in order(queue)] == [(c, "x"), (c, "y"), (a, "x"), (b, "x")]


def test_lookups(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "s")], D)
    assert queue.LocationInQueue(a) and queue.LocationInQueue(a, D) and not queue.LocationInQueue(a, P)
    assert not queue.LocationInQueue(b)
    assert queue._FindScanPriority(a, "s", D) == 2 and queue._FindScanPriority(b, "s", D) is None
    assert queue.GetPendingDictForLoc(b) is None


def test_bad_input(queue, files, cache):
    a, b, c = files[:3]
    order_map = queue._fScansToOrder
    with pytest.raises(TypeError):
        queue.SetScansToOrder([(P, 0)])
    assert queue._fScansToOrder is order_map
    cache.MakeRemote([b])
    with pytest.raises(ValueError):
        queue.AddScanPairs([(a, "s"), (b, "s"), (c,)], P)
    assert queue.Empty(False) and not queue.LocationInQueue(a)
    assert queue.GetWaitingCount() == 1  # the remote one read before the bad element waits
    with pytest.raises(TypeError):
        queue.AddScanPairs([(a, "s")], P, "1")
    with pytest.raises(TypeError):
        queue.AddScanPairs([(a, "s")], P, 1.0)
    assert queue.Empty(False) and queue._fOrderedQueues == []
    with pytest.raises(TypeError):
        queue.SetScansToOrder(scans_to_order={})


def test_failed_inspection_is_not_queued(queue, files, cache, capsys):
    a = files[0]
    cache.FailInspection([a])
    queue.AddScanPairs([(a, "s")], P)
    assert capsys.readouterr().out == "Not queuing scan because inspection failed: %r\n" % (a,)
    assert queue.Empty()


def test_not_ready_waits_and_default_priority(queue, files, cache):
    a, b = files[:2]
    cache.MakeRemote([a])
    queue.AddScanPairs([(a, "s"), (b, "s")], P)
    assert not queue.LocationInQueue(a) and queue.LocationInQueue(b)
    assert queue.First() == (b, "s", P, pp.kBackgroundPriority)
    queue.RemoveScanTriple((b, "s", P))
    assert not queue.Empty() and queue.Empty(include_waiting=False)


def test_requests_of_plain_values_left_to_the_collector_only_when_safe(queue, cache, loop):
    """Requests of texts and numbers are not walked by the collector; one
    whose location is an object still is, so a cycle through it is freed."""
    import gc
    import weakref

    class Loc:
        pass

    cache.IsLocationReady = bool
    queue.AddScanPairs([("file:///a.py", "s")], P, 1)
    plain = queue.First()
    queue.ScanCompleted(plain)
    assert not gc.is_tracked(plain)
    assert queue.GetScanCount(plain) == 1
    loc = Loc()
    queue.AddScanPairs([(loc, "s")], P, 1)
    item = queue.First()
    assert item.loc is loc and gc.is_tracked(item)
    queue.ScanCompleted(item)
    loc.item = item  # a cycle: loc -> item -> loc
    gone = weakref.ref(loc)
    queue.Clear()  # drops the completion counts, which hold the location
    loop.pump()  # the announcements of the location go out and let it go
    del loc, item
    gc.collect()
    assert gone() is None


def test_a_location_taken_out_during_an_add_gets_a_new_list(queue, files):
    """The next pair of the same file in the same call finds the file's list
    anew once its entry has left the single queue, even when the entry went
    while the call ran (here in a comparison of scope names)."""
    a = files[0]
    queue.AddScanPairs([(a, "m")], P)
    ordered = queue._GetSingleQueue(P, 2).fOrderedDict
    taken = []

    class Name(str):
        def __gt__(self, other):
            if not taken:
                taken.append(ordered.pop(a, None))
            return str.__gt__(self, other)

        __lt__ = __gt__

    queue.AddScanPairs([(a, Name("c")), (a, "x")], P)
    assert taken == [["m"]]
    assert sorted(map(str, ordered.get(a))) == ["c", "x"]
    assert queue._FindScanPriority(a, "x", P) == 2


def test_a_single_queue_made_again_during_an_add_is_not_read_once_freed(queue, files):
    # A comparison of scope names makes the single queue again (its old map
    # let go, a form of its own in its place): the name goes into the queue
    # as it is now. Also run in a child whose allocator marks freed memory.
    a = files[0]
    queue.AddScanPairs([(a, "m")], P)
    single = queue._GetSingleQueue(P, 2)
    single.fOrderedDict  # the plain form, held by the queue alone
    made_again = []

    class Name(str):
        def __gt__(self, other):
            if not made_again:
                made_again.append(single.__init__(P, 2, 0))
            return str.__gt__(self, other)

        __lt__ = __gt__

    queue.AddScanPairs([(a, Name("c"))], P)
    assert made_again
    assert [str(name) for name in single.fOrderedDict.get(a)] == ["c"]


def test_a_single_queue_made_again_during_an_add_in_a_child_that_marks_freed_memory():
    done = run_where_freed_memory_is_marked("test_a_single_queue_made_again_during_an_add_is_not_read_once_freed")
    assert done.returncode == 0, done.stdout + done.stderr


def test_completion_whose_key_comparison_empties_the_queue(queue):
    # The tables compare keys with the items' own equality, which may run
    # any code; here it empties the queue's tables in the middle of a lookup.
    class Loc:
        clear = False

        def __hash__(self):
            return 7

        def __eq__(self, other):
            if self.clear:
                self.clear = False
                queue.Clear()
            return self is other

    first, second = Loc(), Loc()
    queue.ScanCompleted(pp.CScanItem(first, "x", P, 2))
    first.clear = True
    queue.ScanCompleted(pp.CScanItem(second, "x", P, 2))
    assert list(queue._fCompletedCount.values()) == [1]



class Reordered(list):
    """A list whose iteration gives its items last first."""

    def __iter__(self):
        return iter(self[::-1])


def grow_on_first_check(pairs, extra):
    def ready(loc):
        if extra:
            pairs.append(extra.pop())
        return True
    return ready


def shrink_on_first_check(pairs):
    def ready(loc):
        del pairs[1:]
        return True
    return ready


# How the pairs handed to AddScanPairs are read: a list changed while it is
# read (by the readiness check) as the list's own iterator reads it, other
# iterables through theirs. Each case makes (pairs, readiness check or None)
# from the files and gives the files' indices and names in the order served.
PAIRS_READ = {
    "list grown while read": (
        lambda f: (lambda pairs: (pairs, grow_on_first_check(pairs, [(f[2], "t")])))([(f[0], "s"), (f[1], "s")]),
        [(0, "s"), (1, "s"), (2, "t")]),
    "list shrunk while read": (
        lambda f: (lambda pairs: (pairs, shrink_on_first_check(pairs)))([(f[0], "s"), (f[1], "s"), (f[2], "s")]),
        [(0, "s")]),
    "list subclass with its own order": (
        lambda f: (Reordered([(f[0], "b"), (f[1], "a"), (f[2], "a"), (f[2], "b")]), None),
        [(2, "a"), (2, "b"), (1, "a"), (0, "b")]),
    "tuple": (lambda f: (((f[1], "s"), (f[0], "s")), None), [(1, "s"), (0, "s")]),
    "generator": (lambda f: (((loc, "s") for loc in (f[2], f[0])), None), [(2, "s"), (0, "s")]),
}


def served(queue, files):
    return [(files.index(item.loc), item.scope_name) for item in order(queue)]


@pytest.mark.parametrize("case", list(PAIRS_READ))
def test_pairs_are_read_as_their_iterator_gives_them(queue, files, cache, case):
    make, expected = PAIRS_READ[case]
    pairs, ready = make(files)
    if ready:
        cache.IsLocationReady = ready
    queue.AddScanPairs(pairs, P)
    assert served(queue, files) == expected


@pytest.mark.parametrize("case", [case for case in PAIRS_READ if "while read" not in case])
def test_ready_pairs_are_read_as_their_iterator_gives_them(queue, files, case):
    make, expected = PAIRS_READ[case]
    queue._AddReadyScanPairs(make(files)[0], P, 2, None)
    assert served(queue, files) == expected
