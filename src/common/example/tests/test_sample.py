"""The worked example of docs/writing-a-module.md: it builds, behaves as it says,
and that page shows exactly this module."""
import gc
import inspect
import os
import pathlib
import weakref

import pytest

from vorntest import sample


def test_fields_filled_by_init_and_read_as_members():
    box = sample.Wrap([1], label="one")
    assert (box.content, box.label) == ([1], "one")
    box.label = "uno"
    assert box.label == "uno"
    with pytest.raises(AttributeError):
        box.content = 2
    unset = sample.Box.__new__(sample.Box)
    assert (unset.content, unset.label) == (None, None)
    assert sample.DescribeBox(unset) == "box of None"


@pytest.mark.parametrize("call, message", [
    (lambda: sample.Wrap(), r"Wrap\(\) takes at least 1 positional argument \(0 given\)"),
    (lambda: sample.Wrap(1, color=2), r"Wrap\(\) got an unexpected keyword argument 'color'"),
    (lambda: sample.DescribeBox(3), r"Expected Box, got int"),
])
def test_bad_calls_raise_type_error(call, message):
    with pytest.raises(TypeError, match=message):
        call()


def test_override_is_called_by_native_callers():
    class Loud(sample.Box):
        def Describe(self):
            return "LOUD"

    class Quiet(sample.Box):
        pass

    assert sample.DescribeBox(Loud(1)) == "LOUD"
    assert sample.DescribeBox(Quiet(1)) == "box of 1"
    Quiet.Describe = lambda self: "changed later"
    assert sample.DescribeBox(Quiet(1)) == "changed later"


@pytest.mark.parametrize("field", ["content", "label"])
def test_cycle_through_each_field_is_collected(field):
    class Canary:
        pass
    canary = Canary()
    alive = weakref.ref(canary)
    cycle = [canary]
    box = sample.Box(cycle) if field == "content" else sample.Box(None, label=cycle)
    cycle.append(box)
    del box, cycle, canary
    gc.collect()
    assert alive() is None


def test_signatures_and_docs_come_from_the_parameter_lists():
    assert str(inspect.signature(sample.Wrap)) == "(content, label=None)"
    assert str(inspect.signature(sample.DescribeBox)) == "(box, /)"
    assert str(inspect.signature(sample.Box)) == "(content, label=None)"
    assert str(inspect.signature(sample.Box(1).Describe)) == "()"
    assert sample.Wrap.__doc__ == "A new Box of content."
    assert sample.Box.__doc__ == "A box holding one object."


def test_writing_a_module_page_shows_this_module_verbatim():
    root = pathlib.Path(os.environ.get("VORN_SOURCE_DIR", pathlib.Path(__file__).parents[4]))
    readme = (root / "docs" / "writing-a-module.md").read_text()
    shown = readme.split("## Writing a module", 1)[1].split("\n## ", 1)[0]
    indented = lambda text: "\n".join("    " + line if line else "" for line in text.splitlines())
    here = pathlib.Path(__file__).parents[1]
    for name in ("module.cpp", "CMakeLists.txt"):
        assert indented((here / name).read_text()) in shown, f"docs/writing-a-module.md's copy of {name} is stale"
