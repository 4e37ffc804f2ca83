"""What import lines record: the names they bind, what each is bound to and
its alias; never a load."""
import pytest

from walking import walk, walkers  # noqa: F401 (fixtures)


def as_bytes(pairs):
    return [(name.encode(), info.encode()) for name, info in pairs]


IMPORT_LINES = [
    ("import os", [("os", ":n"), ("os", ":pos")]),
    ("import a.b.c", [("a", ":n"), ("a", ":pa")]),
    ("import a.b.c as d", [("d", ":n"), ("d", ":pa.b.c"), ("d", ":Ad")]),
    ("import x, y as z", [("x", ":n"), ("x", ":px"), ("z", ":n"), ("z", ":py"), ("z", ":Az")]),
    ("from os import path", [("path", ":n"), ("path", ":fos path")]),
    ("from os import path as p", [("p", ":n"), ("p", ":fos path"), ("p", ":Ap")]),
    ("from . import mod", [("mod", ":n"), ("mod", ":f. mod")]),
    ("from ..pkg import f", [("f", ":n"), ("f", ":f..pkg f")]),
    ("from a.b import (c as d, e,)", [("d", ":n"), ("d", ":fa.b c"), ("d", ":Ad"), ("e", ":n"), ("e", ":fa.b e")]),
    ("from m import *", [("*", ":fm *")]),
    ("from .. import *", [("*", ":f.. *")]),
]


@pytest.mark.parametrize("source, expected", IMPORT_LINES)
def test_import_lines(walk, source, expected):
    assert walk(source).equivs == as_bytes(expected)


@pytest.mark.parametrize("source, expected", [
    ("import a.b as c", [("c", ":n"), ("c", ":pa.b"), ("c", ":Ac")]),
    ("from m import x as y", [("y", ":n"), ("y", ":fm x"), ("y", ":Ay")])])
def test_python2_import_lines(walk, source, expected):
    assert walk(source, py27=True).equivs == as_bytes(expected)


def test_an_import_inside_a_one_line_body_records_its_names_and_the_header_loads(walk):
    # The import is not the root here, so the loads of the header are kept.
    assert walk("if x: import os").equivs == as_bytes([("os", ":n"), ("os", ":pos"), ("x", ":g")])
