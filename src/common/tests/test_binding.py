"""The binding kit: entries, classes and operation tables bound by module name."""
import importlib
import sys
import warnings

import pytest

from vorntest import bindprobe, exporter


def test_function_binds_and_runs():
    assert bindprobe.bind_function("vorntest.exporter", "Add", "long (long, long)") == 42


def test_constant_is_read_through_the_exporters_variable():
    assert bindprobe.bind_constant("vorntest.exporter", "kAnswer", "PyObject *") == 42
    exporter.set_answer("replaced")
    try:
        assert bindprobe.bind_constant("vorntest.exporter", "kAnswer", "PyObject *") == "replaced"
    finally:
        exporter.set_answer(42)


@pytest.mark.parametrize("bind, args, error, text", [
    (bindprobe.bind_function, ("math", "Add", "long (long, long)"), AttributeError, "__vorn_exports__"),
    (bindprobe.bind_function, ("vorntest.exporter", "Sub", "long (long, long)"), ImportError,
     "vorntest.exporter does not export expected native function Sub"),
    (bindprobe.bind_constant, ("vorntest.exporter", "kMissing", "PyObject *"), ImportError,
     "vorntest.exporter does not export expected native constant kMissing"),
    (bindprobe.bind_function, ("vorntest.exporter", "Add", "int (int)"), TypeError,
     "(expected int (int), got long (long, long))"),
    (bindprobe.bind_constant, ("vorntest.exporter", "kAnswer", "int"), TypeError,
     "(expected int, got PyObject *)"),
    (bindprobe.bind_function, ("vorntest.no_such_module", "Add", "x"), ImportError, "no_such_module"),
])
def test_entry_binding_failures(bind, args, error, text):
    with pytest.raises(error) as info:
        bind(*args)
    assert text in str(info.value)


def test_class_that_is_not_a_type():
    with pytest.raises(TypeError, match=r"^vorntest\.exporter\.not_a_type is not a type object$"):
        bindprobe.bind_type("vorntest.exporter", "not_a_type", 0)


def test_class_size_checks():
    assert bindprobe.bind_type("vorntest.exporter", "Thing", 0) is exporter.Thing
    # Built against a larger object than the module has: refuse.
    with pytest.raises(ValueError, match="vorntest.exporter.Thing size changed"):
        bindprobe.bind_type("vorntest.exporter", "Thing", 8)
    # Built against a smaller one: only warn.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert bindprobe.bind_type("vorntest.exporter", "Thing", -8) is exporter.Thing
    assert any("size changed" in str(w.message) for w in caught)


def test_operation_table():
    assert bindprobe.bind_optable("vorntest.exporter", "Thing", 21) == 42
    with pytest.raises(KeyError):
        bindprobe.bind_optable("vorntest.exporter", "NoTable", 1)
    with pytest.raises(RuntimeError, match="^invalid vtable found for imported type$"):
        bindprobe.bind_optable("vorntest.exporter", "BadTable", 1)


def test_second_import_reuses_the_module():
    calls = bindprobe.exec_calls()
    del sys.modules["vorntest.bindprobe"]
    again = importlib.import_module("vorntest.bindprobe")
    assert again is bindprobe
    assert bindprobe.exec_calls() == calls


def test_failed_setup_leaves_the_error_and_forgets_the_module():
    for _ in range(2):  # the module is not kept: the second try runs set-up again
        with pytest.raises(ValueError, match="set-up failed") as info:
            importlib.import_module("vorntest.failinit")
        assert "init vorntest.failinit" in [entry.name for entry in info.traceback]
        assert "vorntest.failinit" not in sys.modules
