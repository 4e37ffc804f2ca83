"""Emission to three handlers (one with extra arguments, one class-level)
through CDestroyable against a pure-Python observer list with the same
rules: a copy of the handlers per emission, extra arguments appended, handler
errors logged."""

import logging

import _paths  # noqa: F401
from _bench import report, timed
from vornbase.destroyable import CDestroyable

N = 300_000


class Emitter(CDestroyable):
    def __init__(self):
        CDestroyable.__init__(self, ("changed",))


class PyObserved:
    class_handlers = {}

    def __init__(self):
        self.handlers = {}

    def connect(self, name, proc, *extra):
        self.handlers.setdefault(name, []).append((proc, extra))

    @classmethod
    def class_connect(cls, name, proc, *extra):
        cls.class_handlers.setdefault(name, []).append((cls, proc, extra))

    def emit(self, name, *args):
        handlers = list(self.handlers.get(name, ()))
        handlers += [(proc, extra) for cls, proc, extra in self.class_handlers.get(name, ())
                     if isinstance(self, cls)]
        for proc, extra in handlers:
            try:
                proc(*(args + extra))
            except BaseException:
                logging.exception("Error during emit(): %r", repr(proc))
        return False


def sink(*args):
    pass


def wire(obj, cls):
    obj.connect("changed", sink)
    obj.connect("changed", sink, 1, 2)
    cls.class_connect("changed", sink)
    return obj


def emit_all(emit):
    for i in range(N):
        emit("changed", i)


def run(obj):
    return timed(emit_all, obj.emit)[0]


def main():
    ours = run(wire(Emitter(), Emitter))
    baseline = run(wire(PyObserved(), PyObserved))
    report("destroyable_emit", ours, baseline, ratio_places=2)


if __name__ == "__main__":
    main()
