"""Scope stack items and their free list."""
import pytest

from zorezive import nestsweep as ns


def test_a_new_item_is_empty():
    item = ns._CScopeStackItem()
    assert item.scope_name == "" and item.scope_def is None and item.scanner is None
    assert item.containing_class_def is None and item.is_async_def is False
    assert item.body == [] and item.decorator_logicals == [] and item.child_method_list == []


def test_the_free_list_is_last_in_first_out_and_released_once():
    a, b = ns._NewStackItem(), ns._NewStackItem()
    ns._DelStackItem(a)
    ns._DelStackItem(b)
    # Releasing again changes nothing: the item must never have two owners.
    ns._DelStackItem(b)
    ns._DelStackItem(a)
    assert ns._NewStackItem() is b
    assert ns._NewStackItem() is a
    assert ns._NewStackItem() not in (a, b)


def test_releasing_empties_the_lists_in_place():
    item = ns._NewStackItem()
    body = item.body
    body.extend([1, 2])
    item.decorator_logicals.append(3)
    item.child_method_list.append(4)
    item.scope_name = "A|0|"
    ns._DelStackItem(item)
    assert body == [] and item.body is body and item.scope_name == ""
    assert ns._NewStackItem() is item


def test_scope_name_is_the_one_field_scripts_set():
    item = ns._NewStackItem()
    item.scope_name = "f|0|"
    assert item.scope_name == "f|0|"
    del item.scope_name
    assert item.scope_name is None
    with pytest.raises(TypeError):
        item.scope_name = 3
    for field in ("scope_def", "body", "scanner", "is_async_def"):
        with pytest.raises(AttributeError):
            setattr(item, field, None)


def test_clear_and_release_bad_input():
    with pytest.raises(AttributeError, match="Clear"):
        ns._DelStackItem(None)
    with pytest.raises(TypeError):
        ns._DelStackItem([])
    with pytest.raises(TypeError):
        ns._CScopeStackItem(1)
    assert ns._CScopeStackItem().Clear() is None
