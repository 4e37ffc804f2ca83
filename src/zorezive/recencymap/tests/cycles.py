"""Reference cycles through each collectable class of zorezive.recencymap,
one per field a script can reach (see src/common/tests/test_every_module.py)."""
from zorezive.recencymap import CRecencyMap, _CRecencyMapItem, _CRecencyMapIter


class Key:
    """A key that holds what it is told to."""

    def __init__(self, *held):
        self.held = held

    def __hash__(self):
        return 1

    def __eq__(self, other):
        return self is other


def through_untracked_entry_value(canary):
    # The map visits the values of the entries it keeps out of the collector.
    m = CRecencyMap()
    m["a"] = 1
    m.Set("k", [m, canary], False)


def through_untracked_entry_key(canary):
    m = CRecencyMap()
    m[Key(m, canary)] = 1


def through_handed_out_ends(canary):
    # Reading an end hands the entries to the collector: first and last.
    m = CRecencyMap()
    m["k"] = [m, canary]
    m["other"] = 2
    assert m._fFirst is not m._fLast


def _item_field(name):
    def make(canary):
        item = _CRecencyMapItem(None, None)
        setattr(item, name, [item, canary])

    make.__name__ = f"through_item_{name}"
    return make


def _item_link(name):
    def make(canary):
        item = _CRecencyMapItem("k", canary)
        setattr(item, name, item)

    make.__name__ = f"through_item_{name}"
    return make


class Ends:
    """What an iterator over a map of another kind reads: its two ends."""

    _fFirst = None
    _fLast = None


def through_iter_odict(canary):
    odict = Ends()
    odict.held = (_CRecencyMapIter(odict, False, 1), canary)


def through_iter_next(canary):
    odict = Ends()
    entry = _CRecencyMapItem("k", None)
    odict._fFirst = entry
    it = _CRecencyMapIter(odict, False, 1)
    del odict._fFirst
    entry.val = [it, canary]


CYCLES = {
    "zorezive.recencymap.CRecencyMap": [
        through_untracked_entry_value, through_untracked_entry_key, through_handed_out_ends],
    "zorezive.recencymap._CRecencyMapItem": [
        _item_field("key"), _item_field("val"), _item_link("next"), _item_link("prev")],
    "zorezive.recencymap._CRecencyMapIter": [through_iter_odict, through_iter_next],
}
