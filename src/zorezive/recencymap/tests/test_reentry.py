"""Code the map runs in the middle of its own operations (a value's __del__,
a key's __eq__, the collector) changes the map: afterwards the index and the
chain agree. Each case runs in a child process, where a corrupted map may
crash, with and without -O."""
import subprocess
import sys
import textwrap

import pytest

CHECK = """
import gc
from zorezive.recencymap import CRecencyMap

def agree(m):
    keys = m.keys()
    assert len(m) == len(keys) == len(set(keys)), (len(m), keys)
    assert all(k in m for k in keys), keys
    assert list(reversed(m)) == keys[::-1], (list(reversed(m)), keys)
    m.Trim(0)
    assert len(m) == 0 and m.keys() == [], m.keys()
"""


def run_child(body, flags):
    code = textwrap.dedent(CHECK) + textwrap.dedent(body)
    child = subprocess.run([sys.executable] + flags + ["-c", code], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert "Exception ignored" not in child.stderr, child.stderr
    return child.stdout.split()


FLAGS = pytest.mark.parametrize("flags", [[], ["-O"]], ids=["asserts", "optimized"])

SETS_DURING_CLEAR = """
m = CRecencyMap()
class SetsLate:
    def __del__(self):
        m.Set("late", 1)
for key in "abc":
    m.Set(key, SetsLate() if key == {finalizer!r} else key)
{hand_out}
m.Clear()
gc.collect()  # handed-out entries keep their links: the collector frees them
print(m.keys(), len(m))
agree(m)
"""


@FLAGS
@pytest.mark.parametrize("hand_out", ["", "m._fFirst"], ids=["entries-held-alone", "entries-handed-out"])
@pytest.mark.parametrize("finalizer", ["a", "b", "c"], ids=["last", "middle", "first"])
def test_value_finalizer_that_sets_a_key_during_clear(flags, hand_out, finalizer):
    body = SETS_DURING_CLEAR.format(hand_out=hand_out, finalizer=finalizer)
    assert run_child(body, flags) == ["['late']", "1"]


# Two keys of one hash that are never equal: looking `a` up compares b with
# it, and b's comparison number `countdown` takes `a` out and sets it again.
REENTERING_EQ = """
class Key:
    countdown = 0
    def __init__(self, name):
        self.name = name
    def __hash__(self):
        return 7
    def __eq__(self, other):
        if self is b and Key.countdown > 0:
            Key.countdown -= 1
            if Key.countdown == 0:
                m.pop(a, None)
                m.Set(a, "again")
        return self is other
    def __repr__(self):
        return self.name

a, b = Key("a"), Key("b")
m = CRecencyMap()
m.Set(b, 2)
m.Set(a, 1)
m.get(b)  # a is the last
Key.countdown = {countdown}
{operation}
print(m.keys(), len(m), b in m)
agree(m)
"""


@FLAGS
@pytest.mark.parametrize("countdown", [1, 2], ids=["first-lookup", "second-lookup"])
@pytest.mark.parametrize("operation", ["m.pop(a, None)", "m.Trim(1)", "del m[a]", "m._DifferenceUpdate([a])"])
def test_key_comparison_that_pops_and_sets_the_key_being_removed(flags, countdown, operation):
    body = REENTERING_EQ.format(countdown=countdown, operation=operation)
    assert run_child(body, flags) == ["[b]", "1", "True"]


def test_key_comparison_that_sets_the_key_being_added():
    # The lookup finds no `a`; while `a` is then put in the index, b's
    # comparison (its second) adds it first: one entry for `a`, holding the
    # outer value.
    out = run_child("""
        class Key:
            countdown = 0
            def __hash__(self):
                return 7
            def __eq__(self, other):
                if self is b and Key.countdown > 0:
                    Key.countdown -= 1
                    if Key.countdown == 0:
                        m.Set(a, "nested")
                return self is other
        a, b = Key(), Key()
        m = CRecencyMap()
        m.Set(b, 2)
        Key.countdown = 2
        m.Set(a, "outer")
        print(len(m), m.keys().count(a), m.get(a))
        agree(m)
    """, ["-O"])
    assert out == ["2", "1", "outer"]


def test_collector_that_refills_the_free_list_while_an_entry_is_reserved():
    # A map of 3,000 entries in a cycle, freed by the collection the next
    # reservation runs, fills the entries' free list on the way: the reserved
    # entry must not go past its end (it once overwrote the iterator type's
    # first method, whose name then read as empty).
    out = run_child("""
        import zorezive.recencymap as rm
        m = rm.CRecencyMap(); gc.disable()
        g = rm.CRecencyMap()
        for i in range(3000): g.Set(i, i)
        g.Set("me", g); del g
        gc.set_threshold(1); gc.enable(); m.Set("k", 1); gc.disable()
        print(iter(m).next.__name__)
        for i in range(5000): m.Set(i, i)
        m.Trim(0); gc.enable(); gc.collect()
        print(list(iter(m)), iter(m).next.__name__)
    """, [])
    assert out == ["next", "[]", "next"]
