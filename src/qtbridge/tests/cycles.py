"""Reference cycles through qtbridge's classes, for the every-module check.

Every wrapper keeps its attributes in a dictionary the collector sees; the
application and the idle service also hold Python callables on the C++
side, which their wrappers show the collector while Python owns them. The
module is imported only when a cycle is made: this table is read where
qtbridge may not be built."""
import os

import pytest


def qtbridge():
    import qtbridge as module
    return module


def new_application():
    """A plain VGuiApplication that Python owns (the process may hold one
    application at a time, so none may be alive already)."""
    os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
    from PyQt5 import QtCore
    if QtCore.QCoreApplication.instance() is not None:
        pytest.skip("an application is alive already")
    return qtbridge().VGuiApplication()


def through_attribute(make):
    def cycle(canary):
        obj = make()
        obj.canary = canary
        canary.obj = obj
    cycle.__name__ = "through_attribute_of_" + make.__name__
    return cycle


def key_constant():
    return qtbridge().MacModifierFlags(0x24)


def key_event_view():
    return qtbridge().MacNSEventRef()


def by_type_filter():
    from PyQt5 import QtCore
    return qtbridge().VGuiByTypeEventFilter(QtCore.QObject())


def idle_service():
    return qtbridge().VGuiIdleCallbackSupport(None)


def application_file_open_callable(canary):
    app = new_application()
    canary.app = app
    app.SetFileOpenCallback(lambda path: canary)


def application_native_key_callable(canary):
    app = new_application()
    canary.app = app
    app.SetNativeKeyEventCallback(lambda event: canary)


def idle_on_remove(canary):
    service = qtbridge().VGuiIdleCallbackSupport(lambda ident: canary)
    canary.service = service


def idle_registered_callable(canary):
    # No application runs: the service's timer is refused (with Qt's warning)
    # and the callable is never called, only kept.
    service = qtbridge().VGuiIdleCallbackSupport(None)
    canary.service = service
    service.AddCallback(lambda: canary, 0)


CYCLES = {
    "qtbridge.MacModifierFlags": [through_attribute(key_constant)],
    "qtbridge.MacNSEventRef": [through_attribute(key_event_view)],
    "qtbridge.VGuiApplication": [through_attribute(new_application), application_file_open_callable,
                                 application_native_key_callable],
    "qtbridge.VGuiByTypeEventFilter": [through_attribute(by_type_filter)],
    "qtbridge.VGuiIdleCallbackSupport": [through_attribute(idle_service), idle_on_remove,
                                         idle_registered_callable],
}
