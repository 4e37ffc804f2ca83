"""The wrapper guard: EnsureInvalidateOnDelete and GetWrappedDescendents."""
import os

import pytest


GUARD = """
PROPERTY = b"VORN_ENSURE_WRAPPER_INVALIDATION"
def guards(obj):
    return [bytes(name) for name in obj.dynamicPropertyNames()].count(PROPERTY)
"""


def test_guard_is_set_once_and_the_dead_objects_wrapper_raises(clean_child):
    child = clean_child("""
        window = QtWidgets.QMainWindow()
        layout = window.layout()  # made by Qt, wrapped on the way out
        qtbridge.EnsureInvalidateOnDelete(layout, False)
        qtbridge.EnsureInvalidateOnDelete(layout, True)
        out(guards(layout), guards(window))
        sip.delete(window)  # the layout goes with its parent
        try:
            layout.objectName()
        except RuntimeError as exc:
            out(exc)
    """, setup=GUARD)
    assert child.lines == ["1 0", "wrapped C/C++ object of type QLayout has been deleted"]


def test_guard_invalidates_the_wrapper_when_its_last_copy_goes(clean_child):
    child = clean_child("""
        obj = QtCore.QObject()
        qtbridge.EnsureInvalidateOnDelete(obj, False)
        obj.setProperty(PROPERTY.decode(), None)  # drops the only copy
        out(sip.isdeleted(obj))
    """, setup=GUARD)
    assert child.lines == ["Calling InvalidatSipWrapper on QObject", "True"]


def test_objects_without_wrappers_are_guarded_silently(clean_child):
    child = clean_child("""
        area = QtWidgets.QScrollArea()  # its children are made by Qt and have no wrappers
        qtbridge.EnsureInvalidateOnDelete(area, True)
        out(all(guards(obj) == 1 for obj in area.findChildren(QtCore.QObject)))
        del area
        gc.collect()
        out("deleted")
    """, setup=GUARD)
    assert child.lines == ["True", "deleted"]


def test_recursion_guards_only_the_descendants_that_exist(clean_child):
    child = clean_child("""
        top = QtCore.QObject()
        first = QtCore.QObject(top)
        grandchild = QtCore.QObject(first)
        second = QtCore.QObject(top)
        qtbridge.EnsureInvalidateOnDelete(top, True)
        later = QtCore.QObject(top)
        out([guards(obj) for obj in (top, first, grandchild, second, later)])
    """, setup=GUARD)
    assert child.lines == ["[1, 1, 1, 1, 0]"]


def test_wrapped_descendents_depth_first_without_the_object_itself(clean_child):
    child = clean_child("""
        out(qtbridge.GetWrappedDescendents(QtCore.QObject()))
        top = QtCore.QObject()
        first = QtCore.QObject(top)
        grandchild = QtCore.QObject(first)
        second = QtCore.QObject(top)
        found = qtbridge.GetWrappedDescendents(top)
        out([f is w for f, w in zip(found, (first, grandchild, second))], len(found))
        out([guards(obj) for obj in (top, first, grandchild, second)])
    """, setup=GUARD)
    assert child.lines == ["[]", "[True, True, True] 3", "[0, 1, 1, 1]"]


def test_wrapped_descendents_skip_unwrapped_ones_but_guard_them(clean_child):
    child = clean_child("""
        area = QtWidgets.QScrollArea()
        out(qtbridge.GetWrappedDescendents(area))
        out(all(guards(obj) == 1 for obj in area.findChildren(QtCore.QObject)))
        other = QtWidgets.QScrollArea()
        grandchild = QtWidgets.QWidget()
        other.setWidget(grandchild)  # placed in the viewport, which Qt made and nobody wrapped
        found = qtbridge.GetWrappedDescendents(other)
        out(len(found), found[0] is grandchild, guards(grandchild), guards(other.viewport()))
    """, setup=GUARD)
    assert child.lines == ["[]", "True", "1 True 1 1"]


def test_none_is_refused(clean_child):
    child = clean_child("""
        for call in (lambda: qtbridge.EnsureInvalidateOnDelete(None, True),
                     lambda: qtbridge.GetWrappedDescendents(None)):
            try:
                call()
            except TypeError as exc:
                out("TypeError")
    """, setup=GUARD)
    assert child.lines == ["TypeError", "TypeError"]


def test_a_failed_allocation_leaves_every_live_wrapper_valid(qt_child, built_modules):
    # Each round fails one more C++ allocation of the walk over a fresh tree,
    # until the walk makes fewer: wherever it fails, the call raises
    # MemoryError or succeeds, and no live object's wrapper reads as deleted.
    failnew = os.path.join(built_modules, "libqtbridge_failnew.so")
    if not os.path.exists(failnew):
        pytest.skip("the allocation-failing library is not built")
    child = qt_child("""
        import ctypes
        fail_new_after = ctypes.CDLL(None).vorn_fail_new_after
        fail_new_after.restype, fail_new_after.argtypes = ctypes.c_long, [ctypes.c_long]
        trees, outcomes, dead = [], set(), 0
        for n in range(10000):
            root = QtCore.QObject()
            tree = [root] + [QtCore.QObject(root) for _ in range(3)]
            tree.append(QtCore.QObject(tree[1]))
            trees.append(tree)  # kept alive: a guard's deletion would print
            fail_new_after(n)
            try:
                qtbridge.EnsureInvalidateOnDelete(root, True)
                outcomes.add("done")
            except MemoryError:
                outcomes.add("MemoryError")
            if fail_new_after(-1) >= 0:
                break  # the walk made fewer than n allocations
            dead += sum(sip.isdeleted(obj) for obj in tree)
        out(n > 5, sorted(outcomes), dead)
    """, setup=GUARD, env_extra={"LD_PRELOAD": failnew})
    assert child.returncode == 0 and child.stderr == "", child
    assert child.lines == ["True ['MemoryError', 'done'] 0"]
