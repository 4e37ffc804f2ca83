import pytest

from conftest import run_child

from vornbase.destroyable import NoArgCallback, NoObjCallback


def record():
    calls = []
    return calls, lambda *args: calls.append(args) or "result"


@pytest.mark.parametrize("make, args, kwargs, passed", [
    (NoObjCallback, ("a", "b", "c"), {}, ("b", "c")),
    (NoObjCallback, ("a",), {}, ()),
    (NoObjCallback, (), {"_obj": "a"}, ()),
    (NoArgCallback, ("a", "b"), {}, ()),
    (NoArgCallback, (), {}, ()),
])
def test_adapter_passes_the_right_arguments(make, args, kwargs, passed):
    calls, f = record()
    assert make(f)(*args, **kwargs) == "result"
    assert calls == [passed]


@pytest.mark.parametrize("make, args, kwargs", [
    (NoObjCallback, (), {}),
    (NoObjCallback, ("a",), {"other": 1}),
    (NoObjCallback, ("a",), {"_obj": 1}),
    (NoArgCallback, (), {"x": 1}),
])
def test_adapter_refuses_bad_calls(make, args, kwargs):
    calls, f = record()
    with pytest.raises(TypeError):
        make(f)(*args, **kwargs)
    assert calls == []


def test_adapters_are_new_and_named():
    f = print
    assert NoObjCallback(f) is not NoObjCallback(f)
    assert NoObjCallback(f).__qualname__ == "NoObjCallback.<locals>.<lambda>"
    assert NoArgCallback(f).__qualname__ == "NoArgCallback.<locals>.<lambda>"
    with pytest.raises(TypeError):
        NoArgCallback(5)()  # not callable: fails only when called
    with pytest.raises(ZeroDivisionError):
        NoArgCallback(lambda: 1 / 0)()


def test_adapter_classes_cannot_be_instantiated_from_scripts():
    # An adapter made without a callback would call through an empty field.
    code = (
        "from vornbase.destroyable import NoArgCallback, NoObjCallback\n"
        "for make in (NoArgCallback, NoObjCallback):\n"
        "    try:\n"
        "        type(make(print))()('a')\n"
        "    except TypeError:\n"
        "        pass\n"
        "    else:\n"
        "        raise SystemExit('made')\n"
    )
    child = run_child(code, optimize=True)
    assert (child.returncode, child.stderr) == (0, "")
