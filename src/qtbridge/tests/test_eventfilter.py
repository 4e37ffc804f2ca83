"""VGuiByTypeEventFilter: only events of the chosen types reach the target's
eventFilter, and the target's answer stands."""

FILTER = """
class Target(QtCore.QObject):
    def __init__(self, answer):
        super().__init__()
        self.answer, self.seen = answer, []
    def eventFilter(self, watched, event):
        self.seen.append((watched is watched_obj, int(event.type())))
        return self.answer

class Watched(QtCore.QObject):
    got = []
    def event(self, event):
        self.got.append(int(event.type()))
        return super().event(event)

watched_obj = Watched()
KEY, MOUSE = int(QtCore.QEvent.KeyPress), int(QtCore.QEvent.MouseButtonPress)

def send_key():
    event = QtGui.QKeyEvent(QtCore.QEvent.KeyPress, QtCore.Qt.Key_A, QtCore.Qt.NoModifier, "a")
    return QtWidgets.QApplication.sendEvent(watched_obj, event)

def send_mouse():
    event = QtGui.QMouseEvent(QtCore.QEvent.MouseButtonPress, QtCore.QPointF(1, 1), QtCore.Qt.LeftButton,
                              QtCore.Qt.LeftButton, QtCore.Qt.NoModifier)
    return QtWidgets.QApplication.sendEvent(watched_obj, event)
"""


def test_key_presses_reach_the_target_and_its_answer_stands(clean_child):
    child = clean_child("""
        for answer in (True, False):
            target = Target(answer)
            filter = qtbridge.VGuiByTypeEventFilter(target)
            filter.SetValidEventTypes([KEY])
            watched_obj.installEventFilter(filter)
            del Watched.got[:]
            out(answer, send_key(), send_mouse(), target.seen, Watched.got)
            watched_obj.removeEventFilter(filter)
    """, setup=FILTER)
    assert child.lines == ["True True False [(True, 6)] [2]", "False False False [(True, 6)] [6, 2]"]


def test_valid_types_are_replaced_and_an_empty_set_stops_all(clean_child):
    child = clean_child("""
        target = Target(True)
        filter = qtbridge.VGuiByTypeEventFilter(target)
        watched_obj.installEventFilter(filter)
        out(send_key(), send_mouse())
        filter.SetValidEventTypes([KEY, MOUSE])
        out(send_key(), send_mouse())
        filter.SetValidEventTypes(iter([]))
        out(send_key(), send_mouse(), len(target.seen))
        filter.SetValidEventTypes(t for t in (KEY,))
        try:
            filter.SetValidEventTypes([MOUSE, "key"])
        except TypeError:
            out("TypeError")
        out(send_key(), send_mouse())
    """, setup=FILTER)
    assert child.lines == ["False False", "True True", "False False 2", "TypeError", "True False"]


def test_created_instance_belongs_to_its_parent(clean_child):
    child = clean_child("""
        parent = QtCore.QObject()
        target = Target(True)
        filter = qtbridge.VGuiByTypeEventFilter.CreateInstance(target, parent)
        out(type(filter).__name__, sip.ispyowned(filter), filter.parent() is parent)
        filter.SetValidEventTypes([KEY])
        watched_obj.installEventFilter(filter)
        del filter
        gc.collect()
        out(send_key())
        kept = parent.children()[0]
        sip.delete(parent)
        out(sip.isdeleted(kept), send_key(), len(target.seen))
    """, setup=FILTER)
    assert child.lines == ["VGuiByTypeEventFilter False True", "True", "True False 1"]


def test_target_deleted_while_the_filter_is_installed(clean_child):
    child = clean_child("""
        target = Target(True)
        filter = qtbridge.VGuiByTypeEventFilter(target)
        filter.SetValidEventTypes([KEY])
        watched_obj.installEventFilter(filter)
        out(send_key())
        del target  # a Python-made target goes with its wrapper
        gc.collect()
        del Watched.got[:]
        out(send_key(), send_key(), Watched.got)
    """, setup=FILTER)
    assert child.lines == ["True", "False False [6, 6]"]


def test_none_target_or_creation_parent_is_refused(clean_child):
    child = clean_child("""
        calls = (lambda: qtbridge.VGuiByTypeEventFilter(None),
                 lambda: qtbridge.VGuiByTypeEventFilter(None, QtCore.QObject()),
                 lambda: qtbridge.VGuiByTypeEventFilter.CreateInstance(None, QtCore.QObject()),
                 lambda: qtbridge.VGuiByTypeEventFilter.CreateInstance(QtCore.QObject(), None))
        for call in calls:
            try:
                call()
            except TypeError:
                out("TypeError")
    """, setup=FILTER)
    assert child.lines == ["TypeError"] * 4
