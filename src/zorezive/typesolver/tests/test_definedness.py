"""The definedness test: a name's records in a file's scope record, stub
records merged into it, and which location (if any) defines the name."""
import types

import pytest

from vornbase import location
from zorezive import namefacts as nf
from zorezive import nestrecord
from zorezive import typesolver as ts

PY = location.CreateFromUrl("file:///p/m.py")
PYI = location.CreateFromUrl("file:///p/m.pyi")
OTHER_PYI = location.CreateFromUrl("file:///p/other.pyi")

SET, GET, HINT = nf.kSetPrefix, nf.kGetPrefix, nf.kSetTypeHintPrefix
GLOBAL, NONLOCAL = nf.kGlobalPrefix, nf.kNonlocalPrefix
IMPORT, FROM_IMPORT, IMPORT_AS = nf.kImportPrefix, nf.kFromImportPrefix, nf.kImportAsNamePrefix


@pytest.fixture
def engine(analysis_mgr):
    engine = ts.CNativeTypeSolverImpl(types.SimpleNamespace(fLog=None), analysis_mgr)
    yield engine
    engine.destroy()


def in_stub(record, stub=PYI):
    return nf.PrefixWithLocationAndScope(record, stub, None)


def record_for(loc, scope):
    return nestrecord.CNestRecord(nestrecord.CNestRecordKey(loc, scope, ":p", loc, scope), b"", 0.0, False)


def defined(engine, records, name="x", scope="", loc=PY, include_used=False, local_only=False, pyi_only=False):
    compound = b";".join(records)
    answer = engine._IsDefinedInBytes(nf.FullyScopedName(loc, scope, name), compound, record_for(loc, scope),
                                      include_used, local_only, pyi_only, None)
    return {None: None, loc: "primary"}.get(answer, answer)


@pytest.mark.parametrize("records, name, scope, expected", [
    # A set in the file itself wins, whatever the stub says.
    ([in_stub(SET + b"1"), SET + b"2"], "x", "", "primary"),
    ([SET + b"2", in_stub(IMPORT + b"m")], "x", "", "primary"),
    # Set only in the stub: defined, unless semi-private at the top level.
    ([in_stub(SET + b"1")], "x", "", "primary"),
    ([in_stub(SET + b"1")], "_x", "", PYI),
    ([in_stub(SET + b"1")], "_x", "C", "primary"),
    ([in_stub(SET + b"1")], "__x", "", "primary"),
    # A stub import without "as" stays hidden, in any scope; with "as" defined.
    ([in_stub(SET + b"1"), in_stub(FROM_IMPORT + b"m")], "x", "C", PYI),
    ([in_stub(SET + b"1"), in_stub(IMPORT + b"m")], "x", "", PYI),
    ([in_stub(SET + b"1"), in_stub(IMPORT + b"m"), in_stub(IMPORT_AS + b"m")], "x", "", "primary"),
    # The first stub found answers.
    ([in_stub(SET + b"1", OTHER_PYI), in_stub(SET + b"2"), in_stub(IMPORT + b"m")], "x", "", OTHER_PYI),
    # Imports only, uses only, nothing.
    ([IMPORT + b"m", FROM_IMPORT + b"m"], "x", "", None),
    ([GET + b"x"], "x", "", None),
    ([], "x", "", None),
    ([HINT + b"int"], "x", "", "primary"),
])
def test_decisions(engine, records, name, scope, expected):
    assert defined(engine, records, name, scope) == expected


def test_uses_count_only_with_include_used(engine):
    assert defined(engine, [GET + b"x"], include_used=True) == "primary"


def test_pyi_only_ignores_the_files_own_records(engine):
    assert defined(engine, [SET + b"1"], pyi_only=True) is None
    assert defined(engine, [SET + b"1", in_stub(SET + b"2")], pyi_only=True) == "primary"


def test_local_only_and_globals(engine):
    assert defined(engine, [SET + b"1", GLOBAL + b"x"], local_only=True) is None
    assert defined(engine, [NONLOCAL + b"x", SET + b"1"], local_only=True) is None
    assert defined(engine, [SET + b"1", GLOBAL + b"x"]) == "primary"   # a counted set settles it at once
    assert defined(engine, [SET + b"1"], local_only=True) == "primary"


def test_a_stub_read_as_the_primary_location(engine):
    assert defined(engine, [SET + b"1"], name="_x", loc=PYI) == "primary"


def test_the_builtins_stubs_hidden_names(engine, analysis_mgr):
    builtins = analysis_mgr.fLocCache.GetBuiltinLoc()
    secondary = location.CreateFromUrl("file:///p/extra.pyi")
    for name, expected in [("function", secondary), ("ellipsis", secondary), ("len", "primary")]:
        assert defined(engine, [in_stub(SET + b"1", secondary)], name=name, loc=builtins) == expected


def test_damaged_records_are_walked_without_raising(engine):
    records = [b":uhttp://example.com/x.pyi " + SET + b"1", SET + b"'no end;" + SET + b"2"]
    assert defined(engine, records) == "primary"
    assert defined(engine, [SET + b"(1"]) == "primary"


@pytest.mark.parametrize("args, message", [
    (("x", b"", None, False, False, False, None), "fully_scoped"),
    ((None, b"", "record", False, False, False, None), "info"),
    ((None, "text", None, False, False, False, None), "compound_ibytes"),
    ((None, b"", None, False, False, False, "ctx"), "ctx"),
])
def test_argument_types(engine, args, message):
    with pytest.raises(TypeError, match=f"'{message}' has incorrect type"):
        engine._IsDefinedInBytes(*args)


def test_empty_bytes_read_no_record(engine):
    assert engine._IsDefinedInBytes(None, b"", None, True, True, True, None) is None
