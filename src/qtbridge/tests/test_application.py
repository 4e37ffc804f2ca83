"""VGuiApplication: the one application of CreateInstance, the plain
constructor, file-open events and Python overrides of its Qt handlers."""


def test_create_instance_makes_one_application_and_ignores_later_lists(clean_child):
    child = clean_child("""
        first = qtbridge.VGuiApplication.CreateInstance(["prog", b"cut\\x00here", "\\u00e9t\\u00e9"])
        second = qtbridge.VGuiApplication.CreateInstance(["other", "list"])
        out(first is second, QtWidgets.QApplication.instance() is first, type(first).__name__)
        out(first.arguments())
        del first, second
        gc.collect()
        # Python never owned it: dropping the wrappers leaves it alive.
        again = qtbridge.VGuiApplication.CreateInstance([])
        out(type(again).__name__, sip.ispyowned(again), again.arguments())
    """, app=False)
    assert child.lines == ["True True VGuiApplication", "['prog', 'cut', 'été']",
                           "VGuiApplication False ['prog', 'cut', 'été']"]


def test_create_instance_with_bad_arguments_makes_nothing_and_may_be_tried_again(clean_child):
    child = clean_child("""
        for bad in (["prog", 3], 42, None):
            try:
                qtbridge.VGuiApplication.CreateInstance(bad)
            except TypeError as exc:
                out("TypeError", QtWidgets.QApplication.instance() is None)
        app = qtbridge.VGuiApplication.CreateInstance([b"prog"])
        out(app.arguments())
    """, app=False)
    assert child.lines == ["TypeError True"] * 3 + ["['prog']"]


def test_create_instance_refuses_a_second_application(clean_child):
    child = clean_child("""
        plain = qtbridge.VGuiApplication()
        try:
            qtbridge.VGuiApplication.CreateInstance(["prog"])
        except RuntimeError as exc:
            out(exc)
    """, app=False)
    assert child.lines == ["a QApplication already exists"]


def test_plain_application_keeps_its_argument_count_and_has_no_native_filter(clean_child):
    child = clean_child("""
        def make():
            return qtbridge.VGuiApplication()
        app = make()
        def churn(n):  # reuses the stack the constructor ran on
            return churn(n - 1) + 1 if n else 0
        churn(300)
        out(app.arguments(), sip.ispyowned(app))
        seen = []
        app.SetNativeKeyEventCallback(lambda event: seen.append(event) or True)
        out(hooks.SendNativeKeyEvent(qtbridge.MacNSKeyDown, qtbridge.MackVK_Tab, 0, "\\t", "\\t"), seen)
    """, app=False)
    assert child.lines == ["[] True", "False []"]


def test_file_open_event_reaches_the_callable_once_as_str(clean_child):
    child = clean_child("""
        opened = []
        app.SetFileOpenCallback(opened.append)
        hooks.SendFileOpenEvent("/projects/caf\\u00e9/main.py")
        out(opened)
        app.SetFileOpenCallback(None)
        hooks.SendFileOpenEvent("/after/none.py")
        app.SetFileOpenCallback(opened.append)
        app.SetFileOpenCallback("not callable")
        hooks.SendFileOpenEvent("/after/not-callable.py")
        out(opened)
    """)
    assert child.lines == ["['/projects/café/main.py']"] * 2


def test_plain_event_of_the_file_open_type_is_not_read_as_one(clean_child):
    child = clean_child("""
        opened = []
        app.SetFileOpenCallback(opened.append)
        for i in range(50):
            QtWidgets.QApplication.sendEvent(app, QtCore.QEvent(QtCore.QEvent.FileOpen))
        hooks.SendFileOpenEvent("/real.py")
        out(opened)
    """)
    assert child.lines == ["['/real.py']"]


def test_file_open_callable_errors_are_printed_and_go_no_further(qt_child):
    child = qt_child("""
        class NoTruth:
            def __bool__(self):
                raise ValueError("no truth value")
        def broken(path):
            raise KeyError(path)
        app.SetFileOpenCallback(broken)
        hooks.SendFileOpenEvent("/a.py")
        app.SetFileOpenCallback(lambda path: NoTruth())
        hooks.SendFileOpenEvent("/b.py")
        out("still running")
    """)
    assert child.returncode == 0 and child.lines == ["still running"], child
    assert child.stderr.count("Traceback") == 2
    assert "KeyError: '/a.py'" in child.stderr and "ValueError: no truth value" in child.stderr


def test_python_subclass_overrides_event_and_notify(clean_child):
    child = clean_child("""
        class App(qtbridge.VGuiApplication):
            seen = []
            def event(self, event):
                if event.type() == QtCore.QEvent.FileOpen:
                    self.seen.append("event")
                return super().event(event)
            def notify(self, receiver, event):
                if event.type() == QtCore.QEvent.FileOpen:
                    self.seen.append("notify")
                return super().notify(receiver, event)
        app = App()
        app.SetFileOpenCallback(lambda path: App.seen.append(path))
        hooks.SendFileOpenEvent("/x.py")
        out(App.seen)
    """, app=False)
    assert child.lines == ["['notify', 'event', '/x.py']"]


def test_callables_live_as_long_as_the_application_that_calls_them(clean_child):
    child = clean_child("""
        opened = []
        def keep(path, app=app):  # the only holder of the process application's wrapper
            opened.append(path)
        app.SetFileOpenCallback(keep)
        del app, keep
        gc.collect()
        hooks.SendFileOpenEvent("/kept.py")
        out(opened)
    """)
    assert child.lines == ["['/kept.py']"]


def test_a_plain_application_in_a_cycle_with_its_callables_is_collected(clean_child):
    child = clean_child("""
        class Holder:
            pass
        holder = Holder()
        holder.app = qtbridge.VGuiApplication()
        holder.app.SetFileOpenCallback(lambda path: holder)
        holder.app.SetNativeKeyEventCallback(lambda event: holder)
        alive = weakref.ref(holder)
        del holder
        gc.collect()
        out(alive() is None, QtWidgets.QApplication.instance() is None)
    """, app=False)
    assert child.lines == ["True True"]
