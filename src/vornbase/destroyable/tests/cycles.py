"""Reference cycles through each collectable class of vornbase.destroyable,
one per field a script can reach (see src/common/tests/test_every_module.py)."""
from vornbase import destroyable

try:
    from PyQt5.QtCore import QObject
except ImportError:  # without Qt the callback class is never made
    QObject = None
from vornbase.destroyable import CDestroyable, _CEmissionStackItem, _CHandlerRecord


def through_signal_catchers(canary):
    obj = CDestroyable()
    obj.connect("destroy", lambda obj_again: (obj, canary))


def through_heap_type(canary):
    # A subclass without a dict or slots of its own: only CDestroyable's
    # traverse visits the instance's class. The instance is not initialised,
    # which would register its class for good.
    cls = type("Held", (CDestroyable,), {"__slots__": ()})
    cls.instance = cls.__new__(cls)
    cls.canary = canary


def _record_field(name):
    def make(canary):
        record = _CHandlerRecord("changed", print, (), None)
        setattr(record, name, [record, canary])

    make.__name__ = f"through_record_{name}"
    return make


def through_record_extra(canary):
    record = _CHandlerRecord("changed", print, (), None)
    record.extra = ([record, canary],)


def _item_field(name):
    def make(canary):
        item = _CEmissionStackItem(None, "changed", None)
        setattr(item, name, [item, canary])

    make.__name__ = f"through_item_{name}"
    return make


def through_item_handlers(canary):
    item = _CEmissionStackItem(None, "changed", None)
    item.handlers = [item, canary]


def through_qt_link(canary):
    # Connected while a Qt object lives: the record's link holds the callback
    # Qt calls, which holds the object's disconnecting method.
    obj = CDestroyable()
    obj.connect_while_alive("destroy", print, QObject(), canary)


def _adapter(factory):
    def make(canary):
        held = [canary]
        held.append(factory(held.append))

    make.__name__ = f"through_{factory.__name__}"
    return make


CYCLES = {
    "vornbase.destroyable.CDestroyable": [through_signal_catchers, through_heap_type],
    "vornbase.destroyable._CHandlerRecord": [
        _record_field("signal_name"), _record_field("proc"), through_record_extra, _record_field("cls"),
        _record_field("while_alive")],
    "vornbase.destroyable._CEmissionStackItem": [
        _item_field("obj"), _item_field("signal_name"), through_item_handlers],
    "vornbase.destroyable._NoObjCallback": [_adapter(destroyable.NoObjCallback)],
    "vornbase.destroyable._NoArgCallback": [_adapter(destroyable.NoArgCallback)],
}
if QObject is not None:
    CYCLES["vornbase.destroyable._QtDestroyedCallback"] = [through_qt_link]
