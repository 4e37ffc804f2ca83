"""The analysis manager's location data cache stand-in."""
from vornbase import location
from zorezive.analysismgr import CLocationDataCache


def test_local_remote_ready_and_failed():
    a, b = location.CreateFromUrl("file:///d/a.py"), location.CreateFromUrl("ssh://h/b.py")
    cache = CLocationDataCache()
    heard = []
    cache.connect("now-ready", lambda c, locs: heard.append(("ready", c, locs)))
    cache.connect("inspect-failed", lambda c, locs: heard.append(("failed", c, locs)))
    assert cache.IsLocationReady(a) is True
    cache.MakeRemote([a, b])
    assert cache.IsLocationReady(a) is False and cache.IsLocationReady(b) is False
    cache.StartInspection(iter([a]))
    assert cache.fInspectionsStarted == [[a]]
    cache.CompleteInspection([a])
    cache.FailInspection([b])
    assert heard == [("ready", cache, {a}), ("failed", cache, {b})]
    assert cache.IsLocationReady(a) is True and cache.IsLocationReady(b) is None
    cache.MakeRemote([b])
    assert cache.IsLocationReady(b) is False
    cache.destroy()
