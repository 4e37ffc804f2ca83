"""Values a map's owner gives it (AdoptValue): out of the collector while
only the map holds them, back in before anything else may, and cycles
through them collected in both states."""
import gc
import weakref

import pytest

from zorezive.recencymap import CRecencyMap
from vorntest import recencyprobe


class Canary:
    pass


def Adopted(record, keep=None):
    """A map holding ((record, "needs"), "deps") under "k", given with
    SetAdopted; `keep` names what the caller holds back ("pair" or "entry")."""
    m = CRecencyMap()
    m["other"] = 1
    held = recencyprobe.set_adopted(m, "k", record, keep)
    return m, held


@pytest.mark.parametrize("keep, tracked", [
    (None, (False, False)),        # the entry and its pair leave the collector
    ("pair", (False, True)),       # a pair held elsewhere stays in it
    ("entry", (True, True)),       # so does an entry held elsewhere, and what it holds
], ids=["held by the map alone", "pair held elsewhere", "entry held elsewhere"])
def test_what_is_adopted(keep, tracked):
    m, held = Adopted([], keep=keep)
    assert recencyprobe.tracked(m, "k") == tracked
    assert m.get("k", None, False)[0][1] == "needs"


def test_a_map_whose_entries_were_handed_out_adopts_nothing():
    m = CRecencyMap()
    m["other"] = 1
    assert m._fFirst is not None          # the entries are the collector's from now on
    recencyprobe.set_adopted(m, "k", [], None)
    assert recencyprobe.tracked(m, "k") == (True, True)


def test_a_key_already_there_takes_the_value_without_adopting_it():
    m, _ = Adopted([])
    recencyprobe.set_adopted(m, "k", [], None)
    assert recencyprobe.tracked(m, "k") == (True, True)


def test_a_value_read_in_place_stays_adopted():
    m, _ = Adopted([])
    m.Set("other", 2)                     # now in front of "k"
    assert recencyprobe.in_place(m, "k") and not recencyprobe.in_place(m, "missing")
    assert recencyprobe.tracked(m, "k") == (False, False)
    assert m.keys() == ["k", "other"]      # moved to the front all the same


@pytest.mark.parametrize("read", [
    lambda m: m.get("k", None, False),
    lambda m: m.pop("k", None),
    lambda m: dict(m.items())["k"],
    lambda m: m._fFirst.val,
], ids=["get", "pop", "items", "an entry's value"])
def test_reading_the_value_hands_it_back(read):
    m, _ = Adopted([])
    entry = read(m)
    assert gc.is_tracked(entry) and gc.is_tracked(entry[0])


def test_a_plain_value_read_stays_out():
    m, _ = Adopted(1)
    entry = m.get("k")
    assert not gc.is_tracked(entry) and not gc.is_tracked(entry[0])


def CycleThroughAHandedOutEntry(canary):
    m, _ = Adopted([canary])
    entry = m.get("k", None, False)
    entry[0][0].append(entry)
    del entry
    m.pop("k", None)                            # only the cycle holds it now


def CycleThroughAnEntryStillAdopted(canary):
    record = [canary]
    m, _ = Adopted(record)
    record.append(m)                            # the map is reached only through its adopted value
    assert recencyprobe.tracked(m, "k") == (False, False)


@pytest.mark.parametrize("make", [CycleThroughAHandedOutEntry, CycleThroughAnEntryStillAdopted])
def test_a_cycle_through_an_adopted_value_is_collected(make):
    canary = Canary()
    alive = weakref.ref(canary)
    make(canary)
    del canary
    gc.collect()
    assert alive() is None


def ThreeKeys():
    """A map of "a", "b", "c", front to back, each mapped to its upper case."""
    m = CRecencyMap()
    for key in "cba":
        m[key] = key.upper()
    return m


@pytest.mark.parametrize("adopt", [False, True], ids=["SetIfAbsent", "SetAdoptedIfAbsent"])
@pytest.mark.parametrize("first, order", [
    (True, ["new", "a", "b", "c"]),
    (False, ["a", "b", "c", "new"]),
], ids=["to the front", "to the back"])
def test_a_key_new_to_the_map_is_set_in_place(adopt, first, order):
    m = ThreeKeys()
    value = []
    assert recencyprobe.set_if_absent(m, "new", value, first, adopt) == (1, 0)
    if adopt:
        assert recencyprobe.tracked(m, "new") == (False, False)   # adopted as SetAdopted adopts
    assert m.keys() == order
    stored = m.get("new", None, False)
    assert (stored[0][0] if adopt else stored) is value


@pytest.mark.parametrize("adopt", [False, True], ids=["SetIfAbsent", "SetAdoptedIfAbsent"])
@pytest.mark.parametrize("first", [True, False], ids=["to the front", "to the back"])
@pytest.mark.parametrize("key", ["a", "b", "c"])
def test_a_key_already_there_keeps_its_value_and_place(adopt, first, key):
    m = ThreeKeys()
    answer = recencyprobe.set_if_absent(m, key, [], first, adopt)
    # With adopt, the offered entry is the caller's alone once more.
    assert answer == ((0, 1) if adopt else (0, 0))
    assert m.keys() == ["a", "b", "c"]
    assert m.items() == [("a", "A"), ("b", "B"), ("c", "C")]
