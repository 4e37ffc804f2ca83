"""The text dump of the queue, within its limits."""
from conftest import D, P
from vornbase import location
from zorezive import passplanner as pp


def dump(queue, limit=None):
    lines = []
    if limit is None:
        queue.PrintScanQueues(lines.append)
    else:
        queue.PrintScanQueues(lines.append, limit)
    return lines


def test_empty_queue(queue):
    assert dump(queue) == ["_CScanQueue contents:\n"]


def test_limit_ten_cuts_the_first_location(queue, files):
    a = files[0]
    queue.AddScanPairs([(a, "s%02d" % i) for i in range(20)], P)
    queue.AddScanPairs([(files[1], "x")], D)
    queue._GetSingleQueue(P, 0)
    assert dump(queue, 10) == (
        ["_CScanQueue contents:\n", " Scan queue for :p; priority=0 count=0\n",
         " Scan queue for :p; priority=2 count=1\n", "  %r\n" % (a,)]
        + ["    s%02d\n" % i for i in range(9)]
        + ["    ...\n", "  ...\n", " Scan queue for :d; priority=2 count=1\n", "  ...\n"])


def test_exactly_the_limit_and_empty_lists(queue, files):
    a, b = files[:2]
    queue.AddScanPairs([(a, "x"), (a, "y")], P)
    assert dump(queue, 3) == ["_CScanQueue contents:\n", " Scan queue for :p; priority=2 count=1\n",
                              "  %r\n" % (a,), "    x\n", "    y\n", "  ...\n"]
    queue._GetSingleQueue(P, 2).fOrderedDict.Set(b, [], False)
    assert dump(queue, 4)[-2:] == ["  %r\n" % (b,), "  ...\n"]


def test_limit_zero_and_waiting_sections(queue, files, cache):
    f = location.CreateFromUrl("ssh://h/f.py")
    g = location.CreateFromUrl("ssh://h/g.py")
    cache.MakeRemote([f, g])
    queue.AddScanPairs([(f, "s"), (g, "s")], P)
    queue.AddScanPairs([(files[0], "s")], P)
    item = queue.First()
    queue.StartWaitingForData(item)
    assert dump(queue, 0) == ["_CScanQueue contents:\n", " Scan queue for :p; priority=2 count=0\n", "  ...\n",
                              "Waiting for 2 remote files to be inspected\n", "  ...\n",
                              "Waiting for remote on 1 scans\n", "  ...\n"]
    lines = dump(queue, 2)
    assert lines[2:] == ["Waiting for 2 remote files to be inspected\n", "  File: %r\n" % (f,),
                         "  File: %r\n" % (g,), "  ...\n", "Waiting for remote on 1 scans\n",
                         "  Scan: %r\n" % (item,)]


def test_default_write_is_standard_output(queue, capsys):
    queue.PrintScanQueues()
    assert capsys.readouterr().out == "_CScanQueue contents:\n"
