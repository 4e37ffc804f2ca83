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
that dropping it from the class's recipe fails."""
import gc
import importlib
import importlib.util
import inspect
import os
import pathlib
import re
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

# Modules still written the older way (rows without parameter lists, cycles
# not yet listed): their checks wait for them.
PENDING = {
    "qtbridge", "stepcore", "vornbase.destroyable", "vornbase.inodeview", "vornutils.hostbits",
    "vornutils.quickaids", "zorezive._quickpath", "zorezive.clausewalk", "zorezive.lexfeed",
    "zorezive.namefacts", "zorezive.nestblockstore", "zorezive.nestrecord", "zorezive.octetpool",
    "zorezive.recencymap", "zorezive.stanza", "zorezive.textkit",
}


def load(name):
    if name in PENDING:
        pytest.skip(f"{name}: not yet moved to the one way")
    try:
        return importlib.import_module(name)
    except ImportError as error:  # a module built only where its platform is
        pytest.skip(f"{name}: {error}")
    except RuntimeError as error:  # the tracer refuses interpreters it does not know; its own tests check it
        pytest.skip(f"{name}: {error}")


def own_members(module):
    for attr, value in sorted(vars(module).items()):
        if attr.startswith("_") or getattr(value, "__module__", module.__name__) != module.__name__:
            continue
        yield attr, value


def public_callables(module):
    """(qualified name, callable) of the module's functions, classes and the
    methods the classes define."""
    for attr, value in own_members(module):
        if inspect.isbuiltin(value):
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


@pytest.mark.parametrize("module_name", MODULES)
def test_signature_names_are_the_names_unpacked(module_name):
    module = load(module_name)
    wrong = []
    for qualname, fn in public_callables(module):
        if isinstance(fn, type) or "." in qualname[len(module_name) + 1:]:
            continue  # module functions: callable without an instance, unpacked before anything runs
        params = signature_names(fn)
        if any(p.kind is p.POSITIONAL_OR_KEYWORD for p in params):
            message = call_with_names(fn, params)
            if "vorn_no_such_parameter" not in message:
                wrong.append(f"{qualname}: {message}")
    assert not wrong, "signature names that the unpacker refuses:\n" + "\n".join(wrong)


def cycle_tables():
    tables = {}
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
