"""Every class the module exposes whose instances the collector tracks gives
up a reference cycle made through its instances.

stepcore binds the interpreter that loads it, and Debian's python3 is one it
refuses, so its cycle table lives here rather than in a cycles.py for the
tree-wide check: each class maps to snippets defining make(canary), which
builds a cycle through an instance and one of its fields, puts the canary
in it and keeps no reference; they run under the interpreter being tested.
The module has no classes today; a class added later must add its makers."""
import pytest

from childrun import SUPPORTED, result

CYCLES = {
    # "stepcore.Class": ["def make(canary):\n    ...\n", ...],
}

CHECK = r"""
import gc, weakref
HAVE_GC = 1 << 14
cycles = %r
collectable = sorted("stepcore." + name for name, value in vars(stepcore).items()
                     if isinstance(value, type) and value.__flags__ & HAVE_GC)
class Canary(object):
    pass
kept = []
for class_name, makers in sorted(cycles.items()):
    for index, source in enumerate(makers):
        namespace = {"stepcore": stepcore}
        exec(source, namespace)
        gc.collect()
        canary = Canary()
        alive = weakref.ref(canary)
        namespace["make"](canary)
        del canary
        gc.collect()
        if alive() is not None:
            kept.append("%%s cycle %%d" %% (class_name, index))
out({"collectable": collectable, "kept": kept})
"""


@pytest.mark.parametrize("version", SUPPORTED)
def test_every_collectable_class_gives_up_its_cycles(version):
    found = result(version, CHECK % (CYCLES,))
    assert [name for name in found["collectable"] if name not in CYCLES] == []
    assert found["kept"] == []
