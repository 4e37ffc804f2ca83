import textwrap

import pytest

from conftest import run_child


@pytest.fixture
def pair(make_class):
    Cls = make_class()
    return Cls(), Cls()


@pytest.mark.parametrize("ended_by", ["emitter", "alive", "disconnect"])
def test_while_alive_ends_with_either_side(pair, ended_by):
    emitter, alive = pair
    calls = []
    record = emitter.connect_while_alive("changed", lambda *a: calls.append(a), alive, "extra")
    assert alive.num_catchers("destroy") == 1
    assert emitter.num_catchers("changed") == 1
    assert record.while_alive[0] is alive
    emitter.emit("changed", 1)
    assert calls == [(1, "extra")]
    if ended_by == "emitter":
        emitter.destroy()
        # The record itself is left as it was: only its link ended.
        assert record.proc is not None
    elif ended_by == "alive":
        alive.destroy()
        assert emitter.num_catchers("changed") == 0
        assert record.proc is None
    else:
        emitter.disconnect(record)
        assert emitter.num_catchers("changed") == 0
    assert alive.num_catchers("destroy") == 0
    assert record.while_alive is None
    # Destroying what is left calls nothing across the ended link.
    emitter.destroy()
    alive.destroy()
    assert calls == [(1, "extra")]


def test_alive_object_may_be_the_emitter(pair):
    emitter, _ = pair
    emitter.connect_while_alive("changed", print, emitter)
    assert emitter.destroy() is None
    assert emitter.num_catchers("destroy") == 0


@pytest.mark.parametrize("alive", [None, 5])
def test_bad_alive_object_leaves_forward_connection(pair, alive):
    emitter, _ = pair
    with pytest.raises(AttributeError):
        emitter.connect_while_alive("changed", print, alive)
    assert emitter.num_catchers("changed") == 1


def test_while_alive_checks_signal_name(pair):
    emitter, alive = pair
    with pytest.raises(TypeError, match="Bad signal nope passed to connect"):
        emitter.connect_while_alive("nope", print, alive)
    assert alive.num_catchers("destroy") == 0


def test_class_connect_accepts_any_name_and_each_record_stands_alone(make_class):
    Cls = make_class()
    obj = Cls()
    calls = []
    first = Cls.class_connect("undeclared", calls.append, "a")
    Cls.class_connect("undeclared", calls.append, "b")
    assert first.cls is Cls
    obj.emit("undeclared")
    Cls.class_disconnect(first)
    obj.emit("undeclared")
    assert calls == ["a", "b", "b"]
    assert first.proc is None


@pytest.mark.parametrize("bad, error", [(None, AttributeError), ("record", TypeError)])
def test_class_disconnect_rejects_non_records(make_class, bad, error):
    with pytest.raises(error):
        make_class().class_disconnect(bad)


def test_class_connect_while_alive(make_class):
    Cls = make_class()
    Owner = make_class()
    obj = Cls()
    calls = []
    owner = Owner()
    record = Cls.class_connect_while_alive("changed", calls.append, owner)
    assert record.while_alive is None
    assert owner.num_catchers("destroy") == 1
    obj.emit("changed", 1)
    owner.destroy()
    obj.emit("changed", 2)
    assert calls == [1]
    assert record.proc is None


def test_class_disconnect_leaves_reverse_handler(make_class):
    Cls = make_class()
    owner = make_class()()
    record = Cls.class_connect_while_alive("changed", print, owner)
    Cls.class_disconnect(record)
    assert owner.num_catchers("destroy") == 1
    assert owner.destroy() is None


QT = textwrap.dedent("""
    from PyQt5 import sip
    from PyQt5.QtCore import QObject
    from vornbase import destroyable

    class Cls(destroyable.CDestroyable):
        def __init__(self):
            destroyable.CDestroyable.__init__(self, ("changed",))

    def receivers(q):
        return q.receivers(q.destroyed)

    calls = []
    # The Qt object goes first: its destroyed signal ends the connection.
    emitter, q = Cls(), QObject()
    base = receivers(q)
    record = emitter.connect_while_alive("changed", calls.append, q)
    print("linked", receivers(q) > base, emitter.num_catchers("changed"))
    record.while_alive[1](q, "any", "arguments")
    print("called", emitter.num_catchers("changed"), record.proc)
    emitter.connect_while_alive("changed", calls.append, q)
    sip.delete(q)
    print("deleted", emitter.num_catchers("changed"))

    # The emitter goes first: the callable leaves the Qt object's signal.
    emitter, q = Cls(), QObject()
    link = emitter.connect_while_alive("changed", calls.append, q).while_alive[1]
    emitter.destroy()
    try:
        q.destroyed.disconnect(link)
        print("still connected")
    except TypeError:
        print("destroyed 0")

    # Class-level, ended by the Qt object.
    q = QObject()
    record = Cls.class_connect_while_alive("changed", calls.append, q)
    sip.delete(q)
    print("class", record.proc)
    try:
        record.while_alive = None
        emitter = Cls()
        rec = emitter.connect_while_alive("changed", calls.append, QObject())
        rec.while_alive[1](key=1)
    except TypeError:
        print("keywords refused")
    print("calls", calls)
""")


def needs_qt():
    try:
        import PyQt5.QtCore  # noqa: F401
    except ImportError as exc:
        pytest.skip("PyQt5 cannot load in this interpreter: %s" % exc)


def test_qt_object_as_alive_object():
    needs_qt()
    child = run_child(QT, optimize=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:-1] == [
        "linked True 1",
        "called 0 None",
        "deleted 0",
        "destroyed 0",
        "class None",
        "keywords refused",
        "calls []",
    ]


NO_QT = textwrap.dedent("""
    import sys
    import PyQt5.QtCore  # Qt is loaded: a link asks for the Qt base module
    sys.modules["guiutils.qt_base"] = None  # the import fails once
    from vornbase import destroyable
    emitter = destroyable.CDestroyable(("changed",))
    alive = destroyable.CDestroyable()
    emitter.connect_while_alive("changed", print, alive)
    del sys.modules["guiutils.qt_base"]
    from PyQt5.QtCore import QObject
    try:
        emitter.connect_while_alive("changed", print, QObject())
    except AttributeError:
        print("not treated as a Qt object")
""")


def test_qt_class_import_is_tried_once():
    needs_qt()
    child = run_child(NO_QT, optimize=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.strip() == "not treated as a Qt object"


# Links to objects while Qt is not loaded: none of them can be a Qt object,
# and the links do not load it.
WITHOUT_QT_LOADED = textwrap.dedent("""
    import sys
    from vornbase import destroyable
    emitter = destroyable.CDestroyable(("changed",))
    alive = destroyable.CDestroyable()
    emitter.connect_while_alive("changed", print, alive)
    emitter.emit("changed", "called")
    alive.destroy()
    emitter.emit("changed", "not called")
    print("PyQt5.QtCore" in sys.modules)
""")


def test_links_made_while_qt_is_not_loaded_leave_it_unloaded():
    child = run_child(WITHOUT_QT_LOADED, optimize=True)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split("\n")[:-1] == ["called", "False"]
