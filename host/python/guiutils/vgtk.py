"""Stand-in for the script layer's main-loop module.

A small main loop of its own: idle callbacks run by priority (a smaller
number first) when no timeout is due, timeouts run once their interval has
passed, and a callback that returns a true value runs again (an idle call at
its next turn, a timeout after another interval). The loop runs with
run(), or step by step with pump() for tests, which may also give the loop a
ManualClock so that time moves only when they say.

A callback that raises is reported (vornutils.reflect) and removed, and the
loop goes on. The loop keeps the time every call took, by callable
(call_durations), for statistics of the work done in idle time.
"""
import heapq
import itertools
import time

from vornbase.destroyable import NoArgCallback, NoObjCallback

__all__ = [
    "PRIORITY_HIGH", "PRIORITY_DEFAULT", "PRIORITY_HIGH_IDLE", "PRIORITY_DEFAULT_IDLE", "PRIORITY_LOW_IDLE",
    "MainLoop", "ManualClock", "idle_add", "idle_remove", "idle_add_while_alive", "timeout_add",
    "timeout_add_while_alive", "timeout_remove", "NoArgCallback", "NoObjCallback", "get_loop", "set_loop",
]

PRIORITY_HIGH = -100
PRIORITY_DEFAULT = 0
PRIORITY_HIGH_IDLE = 100
PRIORITY_DEFAULT_IDLE = 200
PRIORITY_LOW_IDLE = 300


class ManualClock:
    """A clock for tests: reads `now`, which only advance() moves."""

    def __init__(self, now=0.0):
        self.now = now

    def __call__(self):
        return self.now

    def advance(self, seconds):
        self.now += seconds


class _Source:
    __slots__ = ("tag", "priority", "callback", "args", "interval", "due", "removed", "on_remove")

    def __init__(self, tag, priority, callback, args, interval=None, due=None):
        self.tag = tag
        self.priority = priority
        self.callback = callback
        self.args = args
        self.interval = interval
        self.due = due
        self.removed = False
        self.on_remove = None


class MainLoop:
    """Idle and timeout callbacks on the calling thread."""

    def __init__(self, clock=time.monotonic):
        self.clock = clock
        self._tags = itertools.count(1)
        self._order = itertools.count()
        self._sources = {}
        self._idle = []      # heap of (priority, order, source)
        self._timeouts = []  # heap of (due, priority, order, source)
        self._quit = False
        # callable -> list of the durations (seconds, on the loop's clock) of its calls
        self.call_durations = {}

    # ---- adding and removing ----

    def idle_add(self, callback, *args, priority=PRIORITY_DEFAULT_IDLE):
        source = _Source(next(self._tags), priority, callback, args)
        self._sources[source.tag] = source
        heapq.heappush(self._idle, (priority, next(self._order), source))
        return source.tag

    def timeout_add(self, interval_ms, callback, *args, priority=PRIORITY_DEFAULT):
        interval = max(0, interval_ms) / 1000.0
        source = _Source(next(self._tags), priority, callback, args, interval, self.clock() + interval)
        self._sources[source.tag] = source
        self._push_timeout(source)
        return source.tag

    def remove(self, tag):
        """Drops the pending call; False when the tag names none."""
        source = self._sources.pop(tag, None)
        if source is None:
            return False
        source.removed = True
        # The heaps drop removed entries lazily: let go of what the call
        # would have used now.
        source.callback, source.args = None, ()
        if source.on_remove is not None:
            on_remove, source.on_remove = source.on_remove, None
            on_remove()
        return True

    def pending(self):
        """The number of callbacks still to run."""
        return len(self._sources)

    # ---- running ----

    def pump(self):
        """Runs every timeout that is due, then the idle callbacks of the
        best priority waiting, once each, without sleeping. Returns the number
        of callbacks run."""
        ran = 0
        now = self.clock()
        while self._timeouts and self._timeouts[0][0] <= now:
            _, _, _, source = heapq.heappop(self._timeouts)
            if not source.removed:
                self._run(source, repeat=lambda s: self._reschedule(s))
                ran += 1
        if ran:
            return ran
        self._drop_removed_idle()
        if not self._idle:
            return 0
        best = self._idle[0][0]
        batch = []
        while self._idle and self._idle[0][0] == best:
            batch.append(heapq.heappop(self._idle)[2])
        for source in batch:
            if not source.removed:
                self._run(source, repeat=lambda s: heapq.heappush(self._idle, (s.priority, next(self._order), s)))
                ran += 1
        return ran

    def run(self, timeout=None):
        """Runs until quit() is called, nothing is left, or `timeout` seconds
        have passed."""
        self._quit = False
        end = None if timeout is None else self.clock() + timeout
        while not self._quit and self._sources:
            if end is not None and self.clock() >= end:
                break
            if self.pump():
                continue
            wait = self._next_due() - self.clock() if self._timeouts else 0.0
            if end is not None:
                wait = min(wait, end - self.clock())
            if wait > 0:
                if isinstance(self.clock, ManualClock):
                    self.clock.advance(wait)
                else:
                    time.sleep(wait)

    def quit(self):
        self._quit = True

    # ---- internals ----

    def _run(self, source, repeat):
        again = False
        callback = source.callback
        start = self.clock()
        try:
            again = callback(*source.args)
        except Exception:
            # One bad callback must not stop the loop: report it and drop it.
            from vornutils import reflect
            again = False
            reflect.ReportCurrentException(suppress_gui=True, extra_msg="in main-loop callback %r" % (callback,))
        finally:
            self.call_durations.setdefault(callback, []).append(self.clock() - start)
            if again and not source.removed:
                repeat(source)
            elif not source.removed:
                self.remove(source.tag)

    def _push_timeout(self, source):
        heapq.heappush(self._timeouts, (source.due, source.priority, next(self._order), source))

    def _reschedule(self, source):
        source.due = self.clock() + source.interval
        self._push_timeout(source)

    def _next_due(self):
        while self._timeouts and self._timeouts[0][3].removed:
            heapq.heappop(self._timeouts)
        return self._timeouts[0][0] if self._timeouts else self.clock()

    def _drop_removed_idle(self):
        while self._idle and self._idle[0][2].removed:
            heapq.heappop(self._idle)

    def _bind_to_life(self, tag, alive_obj):
        """Removes the call when alive_obj is destroyed, and forgets the link
        when the call ends first."""
        record = alive_obj.connect("destroy", NoArgCallback(lambda: self.remove(tag)))
        self._sources[tag].on_remove = lambda: alive_obj.disconnect(record)


_gLoop = MainLoop()


def get_loop():
    return _gLoop


def set_loop(loop):
    """Makes `loop` the one the module functions use; returns the previous."""
    global _gLoop
    previous, _gLoop = _gLoop, loop
    return previous


def idle_add(callback, *args, priority=PRIORITY_DEFAULT_IDLE):
    return _gLoop.idle_add(callback, *args, priority=priority)


def idle_remove(tag):
    return _gLoop.remove(tag)


def timeout_add(interval_ms, callback, *args, priority=PRIORITY_DEFAULT):
    return _gLoop.timeout_add(interval_ms, callback, *args, priority=priority)


def timeout_remove(tag):
    return _gLoop.remove(tag)


def idle_add_while_alive(callback, alive_obj, *args, priority=PRIORITY_DEFAULT_IDLE):
    """idle_add, removed when alive_obj (a CDestroyable) is destroyed."""
    tag = _gLoop.idle_add(callback, *args, priority=priority)
    _gLoop._bind_to_life(tag, alive_obj)
    return tag


def timeout_add_while_alive(interval_ms, callback, alive_obj, *args, priority=PRIORITY_DEFAULT):
    """timeout_add, removed when alive_obj (a CDestroyable) is destroyed."""
    tag = _gLoop.timeout_add(interval_ms, callback, *args, priority=priority)
    _gLoop._bind_to_life(tag, alive_obj)
    return tag
