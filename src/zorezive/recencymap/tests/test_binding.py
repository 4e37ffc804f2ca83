"""A module binding recencymap natively sees the same map."""

from zorezive.recencymap import CRecencyMap
from vorntest import recencyprobe


def test_queue_through_the_table():
    m = CRecencyMap()
    m["old"] = 0
    assert recencyprobe.queue_cycle(m, ("a", "b")) == (0, 0, 2)
    assert m.keys() == ["a", "b"]
    assert recencyprobe.walk(m) == ["a", "b"]
