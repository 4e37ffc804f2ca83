import pytest

from vornbase import destroyable


@pytest.mark.parametrize("cls, module, name", [
    # The three classes of the data model keep their short module name.
    (destroyable.CDestroyable, "destroyable", "CDestroyable"),
    (destroyable._CHandlerRecord, "destroyable", "_CHandlerRecord"),
    (destroyable._CEmissionStackItem, "destroyable", "_CEmissionStackItem"),
    (type(destroyable.NoObjCallback(print)), "vornbase.destroyable", "_NoObjCallback"),
    (type(destroyable.NoArgCallback(print)), "vornbase.destroyable", "_NoArgCallback"),
])
def test_class_names(cls, module, name):
    assert (cls.__module__, cls.__name__) == (module, name)
