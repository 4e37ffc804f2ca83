"""CInfoBytesBuilder and the shared builder gInfoBytesBuilder, from scripts
and through the operation table that other modules call."""
import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf

BUILDER = nf.gInfoBytesBuilder


def test_shared_builder_is_one_instance_for_scripts_and_importers():
    assert type(BUILDER) is nf.CInfoBytesBuilder
    assert probe.constants()["gInfoBytesBuilder"] is BUILDER


@pytest.mark.parametrize("call, record", [
    (lambda b: b.SetInfo(-1), b":n-1"), (lambda b: b.SetInfo(index=12), b":n12"),
    (lambda b: b.ArgInfo(0), b":a0"),
    (lambda b: b.FromImportInfo(".", "x"), b":f. x"), (lambda b: b.FromImportInfo(b"..pkg", "*"), b":f..pkg *"),
    (lambda b: b.FromImportInfo(from_name="\u00e9t\u00e9", import_name=b"a"), ":f\u00e9t\u00e9 a".encode()),
])
def test_records(call, record):
    assert call(BUILDER) == record
    assert call(nf.CInfoBytesBuilder()) == record


def test_table_operations():
    assert probe.builder_op("SetInfo", BUILDER, -1) == b":n-1"
    assert probe.builder_op("FromImportInfo", BUILDER, ".", "x") == b":f. x"
    with pytest.raises(TypeError):
        probe.builder_op("FromImportInfo", BUILDER, None, "x")


def test_table_honours_a_script_override():
    class Builder(nf.CInfoBytesBuilder):
        def SetInfo(self, index):
            return b":n" + str(index * 10).encode()
    builder = Builder()
    assert probe.builder_op("SetInfo", builder, 2) == b":n20"
    assert probe.builder_op("FromImportInfo", builder, "m", "x") == b":fm x"


@pytest.mark.parametrize("call, error", [
    (lambda: BUILDER.SetInfo("1"), TypeError), (lambda: BUILDER.SetInfo(1.0), TypeError),
    (lambda: BUILDER.SetInfo(2 ** 70), OverflowError), (lambda: BUILDER.ArgInfo(None), TypeError),
    (lambda: BUILDER.FromImportInfo(".", None), TypeError), (lambda: BUILDER.FromImportInfo(1, "x"), ValueError),
    (lambda: nf.CInfoBytesBuilder(1), TypeError),
])
def test_argument_errors(call, error):
    with pytest.raises(error):
        call()
