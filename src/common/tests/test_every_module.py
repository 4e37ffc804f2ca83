"""What every extension module of the tree owes its users: each public
callable answers inspect.signature with the names its parameter list
unpacks, and each class in the collector gives up a reference cycle made
through its instances.

A module's cycles are listed beside its own tests, in tests/cycles.py:

    CYCLES = {
        "zorezive.octetpool.CPool": [make_cycle, ...],  # each: make_cycle(canary)
    }

where make_cycle(canary) builds a cycle through an instance of the class
and its field(s) that also holds the canary, and keeps no reference to
either. Each field a script can reach is best given its own function, so
that dropping it from the class's recipe fails. Makers more than one table
uses live in cycletools.py, beside this file."""
import gc
import importlib
import importlib.util
import inspect
import os
import pathlib
import re
import sys
import weakref

import pytest

SOURCE = pathlib.Path(os.environ.get("VORN_SOURCE_DIR", pathlib.Path(__file__).parents[3]))
HAVE_GC = 1 << 14


def product_modules():
    """The dotted names of the modules built from src/ (test probes aside)."""
    names = set()
    for cmake in (SOURCE / "src").rglob("CMakeLists.txt"):
        if "tests" in cmake.parts:
            continue
        names.update(re.findall(r"vorn_add_python_module\(NAME\s+([\w.]+)", cmake.read_text()))
    names.add("stepcore")
    return sorted(n for n in names if not n.startswith("vorntest."))


MODULES = product_modules()

# The tracer reaches interpreters through its own layer and supports other
# versions than the one the tests may run: its own tests check its
# signatures and collectable classes under each of them.
CHECKED_ELSEWHERE = {"stepcore"}


def load(name):
    if name in CHECKED_ELSEWHERE:
        pytest.skip(f"{name}: checked by its own tests")
    try:
        return importlib.import_module(name)
    except ImportError as error:  # a module built only where its platform is
        pytest.skip(f"{name}: {error}")


def own_members(module):
    for attr, value in sorted(vars(module).items()):
        if attr.startswith("_") or getattr(value, "__module__", module.__name__) != module.__name__:
            continue
        yield attr, value


def is_function_object(value):
    """Whether value is a function or method published as a function object
    of the type every module shares."""
    runtime = sys.modules.get("_vorn_runtime")
    return runtime is not None and type(value) is getattr(runtime, "native_function", None)


def public_callables(module):
    """(qualified name, callable) of the module's functions, classes and the
    methods the classes define."""
    for attr, value in own_members(module):
        if inspect.isbuiltin(value) or is_function_object(value):
            yield f"{module.__name__}.{attr}", value
        elif isinstance(value, type):
            if value.__new__ is not object.__new__ or value.__init__ is not object.__init__ or value.__text_signature__:
                yield f"{module.__name__}.{attr}", value
            for meth_name, meth in sorted(vars(value).items()):
                if meth_name.startswith("__") or not callable(meth):
                    continue
                if isinstance(meth, (staticmethod, classmethod)) or inspect.ismethoddescriptor(meth):
                    yield f"{module.__name__}.{attr}.{meth_name}", getattr(value, meth_name)


def signature_names(fn):
    sig = inspect.signature(fn)
    return [p for p in sig.parameters.values()]


@pytest.mark.parametrize("module_name", MODULES)
def test_every_public_callable_answers_its_signature(module_name):
    module = load(module_name)
    missing = []
    for qualname, fn in public_callables(module):
        try:
            inspect.signature(fn)
        except (ValueError, TypeError) as error:
            missing.append(f"{qualname}: {error}")
    assert not missing, "no signature:\n" + "\n".join(missing)


def call_with_names(fn, params):
    """Calls fn with each keyword parameter by name and one name it does not
    take: the unpacker must complain of that last one only."""
    keywords = {p.name: None for p in params if p.kind is p.POSITIONAL_OR_KEYWORD}
    keywords["vorn_no_such_parameter"] = None
    with pytest.raises(TypeError) as caught:
        fn(**keywords)
    return str(caught.value)


def bound_for_check(module, qualname, fn):
    """fn ready to be called: a module function as it is, a method bound to
    an instance made without __init__ (the unpacker runs before anything
    reads the instance); None for a class or a method whose class cannot be
    made that way."""
    parts = qualname[len(module.__name__) + 1:].split(".")
    if isinstance(fn, type) or len(parts) > 2:
        return None
    if len(parts) == 1:
        return fn
    cls = getattr(module, parts[0])
    if isinstance(vars(cls).get(parts[1]), (staticmethod, classmethod)):
        return fn
    try:
        instance = cls.__new__(cls)
    except TypeError:
        return None
    return getattr(instance, parts[1])


@pytest.mark.parametrize("module_name", MODULES)
def test_signature_names_are_the_names_unpacked(module_name):
    module = load(module_name)
    wrong = []
    for qualname, fn in public_callables(module):
        callable_now = bound_for_check(module, qualname, fn)
        if callable_now is None:
            continue
        params = signature_names(callable_now)
        if any(p.kind is p.POSITIONAL_OR_KEYWORD for p in params):
            message = call_with_names(callable_now, params)
            if "vorn_no_such_parameter" not in message:
                wrong.append(f"{qualname}: {message}")
    assert not wrong, "signature names that the unpacker refuses:\n" + "\n".join(wrong)


def cycle_tables():
    tables = {}
    here = str(pathlib.Path(__file__).parent)  # the tables' shared makers: cycletools.py
    if here not in sys.path:
        sys.path.insert(0, here)
    for path in sorted((SOURCE / "src").rglob("tests/cycles.py")):
        spec = importlib.util.spec_from_file_location(f"cycles_{len(tables)}", path)
        table = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(table)
        for class_name, makers in table.CYCLES.items():
            tables[class_name] = makers if isinstance(makers, (list, tuple)) else [makers]
    return tables


CYCLES = cycle_tables()


@pytest.mark.parametrize("module_name", MODULES)
def test_every_collectable_class_has_its_cycles(module_name):
    module = load(module_name)
    collectable = [f"{module_name}.{attr}" for attr, value in own_members(module)
                   if isinstance(value, type) and value.__flags__ & HAVE_GC]
    assert [name for name in collectable if name not in CYCLES] == []


class Canary:
    pass


@pytest.mark.parametrize("class_name, index, make", [
    (name, i, make) for name, makers in sorted(CYCLES.items()) for i, make in enumerate(makers)])
def test_cycle_through_an_instance_is_collected(class_name, index, make):
    gc.collect()
    canary = Canary()
    alive = weakref.ref(canary)
    make(canary)
    del canary
    gc.collect()
    assert alive() is None, f"{class_name} cycle {index} ({make.__name__}) was not collected"
