"""Run as a child process by test_uninitialised_classes.py:

    python3 uninitialised_probe.py MODULE

makes every class of MODULE without its __init__ (with __new__ alone, and
as a subclass whose __init__ skips the base's), then calls every method,
reads and writes every attribute and uses the common slots, each on a fresh
object and with several sets of arguments. Before each use it prints
"USE <what>" (so a crash names the last use); a SystemError, which means a
native function failed without saying why, is printed "BAD <what>: <error>".
Any other exception is a fine answer: only a crash, a hang or a SystemError
is a fault."""
import copy
import importlib
import inspect
import os
import pickle
import sys


def samples():
    """Objects of the project's own kinds, so that argument checks pass and
    the call reaches the object's state."""
    found = {}
    try:
        from zorezive.utils import GetLogicalsFromText
        found["logical"] = GetLogicalsFromText("x = a.b(1)  # type: int\n")[0]
    except Exception:  # a module that cannot be loaded in this build
        pass
    try:
        from zorezive import treeprobe
        parser = treeprobe.CPGenParserImpl((3, 9, 0))
        found["node"] = parser.ParseToNode(found["logical"], False)
    except Exception:
        pass
    try:
        from vornbase import location
        found["loc"] = location.CreateFromUrl("file:///p/a.py")
    except Exception:
        pass
    return found


SAMPLES = samples()

# Parameter names (parts of them) and the sample each most likely wants.
BY_NAME = [
    (("logical", "line", "stanza"), lambda: SAMPLES.get("logical")),
    (("node", "tree", "atom", "trailer", "expr", "target"), lambda: SAMPLES.get("node")),
    (("loc", "file"), lambda: SAMPLES.get("loc")),
    (("text", "name", "source", "url", "path", "s"), lambda: "x"),
    (("data", "blob", "bytes", "b"), lambda: b"x"),
    (("count", "index", "size", "start", "end", "pos", "i", "n", "version"), lambda: 1),
    (("list", "items", "names", "keys"), lambda: ["x"]),
    (("dict", "map"), lambda: {"x": 1}),
]


def guess(param_name):
    name = param_name.lower()
    for parts, make in BY_NAME:
        if any(name == p or name.startswith(p + "_") or name.endswith("_" + p) or
               (len(p) > 2 and p in name) for p in parts):
            return make()
    return None


def argument_sets(fn):
    """Lists of positional arguments to call fn with."""
    try:
        params = [p for p in inspect.signature(fn).parameters.values()
                  if p.kind in (p.POSITIONAL_ONLY, p.POSITIONAL_OR_KEYWORD)]
    except (TypeError, ValueError):
        params = []
    required = [p for p in params if p.default is p.empty]
    fills = [None, 0, 1, -1, "x", b"x", [], {}, (), True, 1.5] + list(SAMPLES.values())
    sets = [[]]
    for group in (required, params) if len(params) != len(required) else (required,):
        if not group:
            continue
        sets.append([guess(p.name) for p in group])
        sets.extend([fill] * len(group) for fill in fills)
    return sets


def own_classes(module):
    """The module's classes, private ones too (a class may name its module
    by its last part alone)."""
    names = {module.__name__, module.__name__.rsplit(".", 1)[-1]}
    for attr, value in sorted(vars(module).items()):
        if isinstance(value, type) and getattr(value, "__module__", None) in names:
            yield attr, value


def makers(cls):
    """(label, make) of the ways to get an instance whose __init__ did not run."""
    yield "__new__", lambda: cls.__new__(cls)
    if cls.__flags__ & (1 << 10):  # a base type: a script may subclass it
        try:
            sub = type(cls.__name__ + "Sub", (cls,), {"__init__": lambda self, *args, **kwargs: None})
        except TypeError:  # (an enumeration refuses subclasses)
            return
        yield "subclass", sub


def attempt(label, call):
    print("USE", label, flush=True)
    try:
        call()
    except SystemError as error:
        print("BAD", label + ":", repr(error), flush=True)
    except BaseException:  # noqa: B036 (any answer but a crash will do)
        pass


SLOTS = [
    ("repr", repr), ("str", str), ("hash", hash), ("bool", bool), ("len", len), ("iter", lambda o: list(iter(o))),
    ("next", next), ("eq", lambda o: o == o), ("lt", lambda o: o < o), ("getitem", lambda o: o[0]),
    ("getitem-str", lambda o: o["x"]), ("contains", lambda o: 0 in o), ("call", lambda o: o()),
    ("copy", copy.copy), ("deepcopy", copy.deepcopy), ("pickle", pickle.dumps), ("dir", dir),
    ("setitem", lambda o: o.__setitem__(0, 0)), ("delitem", lambda o: o.__delitem__(0)),
    ("await", lambda o: o.__await__()),
]


def probe_class(module_name, attr, cls):
    for how, make in makers(cls):
        try:
            make()
        except Exception:  # a class that cannot be made this way
            continue
        where = f"{module_name}.{attr} ({how})"
        for name, value in sorted(vars(cls).items()):
            if name.startswith("__") and name.endswith("__"):
                continue
            if callable(value) and not isinstance(value, type):
                for args in argument_sets(getattr(make(), name)):
                    attempt(f"{where}.{name}{tuple(type(a).__name__ for a in args)}",
                            lambda: getattr(make(), name)(*args))
            else:  # a member, getter or constant
                attempt(f"{where}.{name} read", lambda: getattr(make(), name))
                for fill in (None, 0, "x", SAMPLES.get("node")):
                    attempt(f"{where}.{name} = {type(fill).__name__}", lambda: setattr(make(), name, fill))
                attempt(f"{where}.{name} del", lambda: delattr(make(), name))
        for label, use in SLOTS:
            attempt(f"{where} {label}", lambda: use(make()))


def main():
    module_name = sys.argv[1]
    module = importlib.import_module(module_name)
    os.chdir(sys.argv[2] if len(sys.argv) > 2 else os.getcwd())
    for attr, cls in own_classes(module):
        probe_class(module_name, attr, cls)
    import gc
    gc.collect()
    print("DONE", flush=True)


if __name__ == "__main__":
    main()
