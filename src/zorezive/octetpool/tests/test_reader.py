"""CEncodedOctetPoolReader: integers, token tables, tokenized strings, raw
bytes and string dicts."""
import gc
import weakref

import pytest

from encoded import enc_int, enc_refs, enc_tokens
from vorntest import octetprobe as probe
from zorezive import octetpool

SHORT_INT = "Invalid encoded byte string: buffer too short in ReadInt"
SHORT_BYTES = "Invalid encoded byte string: buffer too short in ReadBytes"
TOO_LARGE = "Invalid encoded byte string: integer too large in ReadInt"


def reader_for(body, tokens=()):
    reader = octetpool.CEncodedOctetPoolReader()
    reader.SetStr(enc_tokens(list(tokens)) + body)
    return reader


@pytest.mark.parametrize("data, value", [
    (b"\x80", 0), (b"\x85", 5), (b"\xff", 127),
    (b"\x40\xc2", 128), (b"\x40\x40\xc1", 4096), (b"\x7f\xc1", 127), (b"\x00\x80", 0),
    (b"\x3f\x7f\xff", 2 ** 18 - 1),
    (enc_int(2 ** 64 - 2), 2 ** 64 - 2),
    (enc_int(2 ** 64 - 1), 2 ** 64 - 1),
    (b"\x40" * 10 + b"\xc0", 0),                 # eleven bytes, the last group at shift 60
    (b"\x40" * 10 + b"\xcf", 15 << 60),
])
def test_read_int(data, value):
    reader = reader_for(data)
    assert reader.ReadInt() == value
    assert probe.reader_state(reader)[1] == 0


@pytest.mark.parametrize("value", [0, 1, 63, 64, 127, 128, 4095, 4096, 2 ** 32 + 5, 2 ** 63, 2 ** 64 - 2])
def test_writer_values_round_trip(value):
    assert reader_for(enc_int(value)).ReadInt() == value
    assert len(enc_int(2 ** 64 - 2)) == 11


@pytest.mark.parametrize("data, message", [
    (b"", SHORT_INT),
    (b"\x40", SHORT_INT),
    (b"\x40\x40", SHORT_INT),
    (b"\x40" * 10 + b"\xd0", TOO_LARGE),   # a group with bits past bit 63
    (b"\x40" * 11 + b"\xc0", TOO_LARGE),   # a twelfth byte shifts past 64 bits
    (b"\x40" * 200 + b"\xc0", TOO_LARGE),
])
def test_read_int_errors(data, message):
    reader = reader_for(data)
    with pytest.raises(ValueError) as info:
        reader.ReadInt()
    assert str(info.value) == message


def test_empty_input_and_empty_table():
    reader = octetpool.CEncodedOctetPoolReader()
    with pytest.raises(ValueError, match=f"^{SHORT_INT}$"):
        reader.SetStr(b"")
    reader.SetStr(b"\x80")
    assert probe.reader_state(reader) == (1, 0, [], b"")


def test_tokens_and_references():
    reader = octetpool.CEncodedOctetPoolReader()
    data = b"\x82\x81\x61\x81\x62" + b"\x81" + b"\x80\x83" + b"\x84"
    reader.SetStr(data)
    first, second = probe.reader_state(reader)[2]
    assert (first, second) == (b"a", b"b")
    assert reader.ReadTokenizedStr() is first
    joined = reader.ReadTokenizedStr()
    assert joined == b"ab" and joined is not first
    with pytest.raises(ValueError) as info:
        reader.ReadTokenizedStr()
    assert str(info.value) == "Bad token reference: = 2, token list len = 2"


def test_bad_reference_in_the_middle_leaves_no_partial_string():
    reader = reader_for(enc_int(0) + enc_int(4) + enc_refs(1), [b"a", b"b"])
    with pytest.raises(ValueError, match="^Bad token reference: = 2, token list len = 2$"):
        reader.ReadTokenizedStr()
    assert probe.reader_state(reader)[3] == b""
    assert reader.ReadTokenizedStr() == b"b"


def test_long_joined_string_uses_the_heap():
    big = bytes(range(256)) * 20
    reader = reader_for(enc_refs(0, 1, 0) + enc_refs(1, 1), [big, b"-"])
    assert reader.ReadTokenizedStr() == big + b"-" + big
    assert reader.ReadTokenizedStr() == b"--"


def test_empty_and_binary_tokens():
    reader = octetpool.CEncodedOctetPoolReader()
    reader.SetStr(b"\x82\x80\x83\x00\xff\x0a" + b"\x81" + b"\x80\x81" + b"\x83")
    assert probe.reader_state(reader)[2] == [b"", b"\x00\xff\x0a"]
    assert reader.ReadTokenizedStr() == b""
    assert reader.ReadTokenizedStr() == b""
    assert reader.ReadTokenizedStr() == b"\x00\xff\x0a"


def test_read_bytes():
    reader = reader_for(b"xyz")
    assert reader.ReadBytes(0) == b""
    assert reader.ReadBytes(2) == b"xy"
    with pytest.raises(ValueError, match=f"^{SHORT_BYTES}$"):
        reader.ReadBytes(2)
    assert reader.ReadBytes(1) == b"z"
    assert reader.ReadBytes(0) == b""
    assert probe.reader_state(reader)[:2] == (4, 0)


@pytest.mark.parametrize("n, error", [(-1, OverflowError), (2 ** 64, OverflowError), (1.0, TypeError)])
def test_read_bytes_count_conversion(n, error):
    reader = reader_for(b"xyz")
    with pytest.raises(error) as info:
        reader.ReadBytes(n)
    if n == -1:
        assert str(info.value) == "can't convert negative value to unsigned PY_LONG_LONG"
    assert probe.reader_state(reader)[:2] == (1, 3)


def test_huge_byte_count_allocates_nothing():
    reader = reader_for(b"xyz")
    with pytest.raises(ValueError, match=f"^{SHORT_BYTES}$"):
        reader.ReadBytes(2 ** 64 - 1)
    with pytest.raises(ValueError, match=f"^{SHORT_BYTES}$"):
        probe.read_bytes(reader, 2 ** 63)


def test_before_any_input():
    reader = octetpool.CEncodedOctetPoolReader()
    with pytest.raises(ValueError, match=f"^{SHORT_INT}$"):
        reader.ReadInt()
    assert reader.ReadBytes(0) == b""
    with pytest.raises(ValueError, match=f"^{SHORT_BYTES}$"):
        reader.ReadBytes(1)
    with pytest.raises(ValueError, match=f"^{SHORT_INT}$"):
        reader.ReadTokenizedStr()


def test_read_tokens_appends_a_second_table():
    reader = reader_for(enc_tokens([b"c"]) + enc_refs(0) + enc_refs(2), [b"a", b"b"])
    reader.ReadTokens()
    assert probe.reader_state(reader)[2] == [b"a", b"b", b"c"]
    assert reader.ReadTokenizedStr() == b"a"
    assert reader.ReadTokenizedStr() == b"c"


def test_set_str_starts_over():
    reader = reader_for(b"\x85junk", [b"old"])
    assert reader.ReadInt() == 5
    reader.SetStr(enc_tokens([b"new"]) + enc_refs(0))
    assert probe.reader_state(reader)[2] == [b"new"]
    assert reader.ReadTokenizedStr() == b"new"


@pytest.mark.parametrize("data", [
    enc_int(5) + enc_int(1) + b"a",          # five tokens promised, one given
    enc_int(2 ** 40),
    enc_int(1) + enc_int(2 ** 40) + b"abc",  # a token longer than the input
])
def test_damaged_token_tables_are_refused(data):
    reader = octetpool.CEncodedOctetPoolReader()
    with pytest.raises(ValueError, match="^Invalid encoded byte string: "):
        reader.SetStr(data)


def dict_input(pairs, tokens):
    return enc_int(len(pairs)) + b"".join(enc_refs(*k) + enc_refs(*v) for k, v in pairs)


def test_read_str_dict_into():
    tokens = [b"k\xc3\xa9", b"v", b"\xff", b"w"]
    reader = reader_for(dict_input([((0,), (1,)), ((2,), (1, 3)), ((0,), (3,))], tokens), tokens)
    target = {"keep": 1}
    assert reader.ReadStrDictInto(target, True) is target
    assert target == {"keep": 1, "k\u00e9": b"w", "\ufffd": b"vw"}


def test_read_str_dict_into_bytes_keys_and_keywords():
    tokens = [b"a", b"b"]
    reader = reader_for(dict_input([((0,), (1,)), ((0, 1), (0,))], tokens), tokens)
    result = reader.ReadStrDictInto(d={}, str_keys=0)
    assert result == {b"a": b"b", b"ab": b"a"}


@pytest.mark.parametrize("d", [{}, None, {"x": 1}])
def test_read_str_dict_into_empty(d):
    reader = reader_for(enc_int(0))
    before = None if d is None else dict(d)
    assert reader.ReadStrDictInto(d, True) is d
    assert d == before


def test_read_str_dict_into_none_with_items():
    tokens = [b"a", b"b"]
    reader = reader_for(dict_input([((0,), (1,))] * 2, tokens), tokens)
    with pytest.raises(TypeError, match="^'NoneType' object is not subscriptable$"):
        reader.ReadStrDictInto(None, False)
    assert probe.reader_state(reader)[0] == len(enc_tokens(tokens)) + 3


@pytest.mark.parametrize("args, kwargs, error, message", [
    (([], True), {}, TypeError, "Argument 'd' has incorrect type (expected dict, got list)"),
    ((type("D", (dict,), {})(), True), {}, TypeError, "Argument 'd' has incorrect type (expected dict, got D)"),
    (({},), {}, TypeError, None),
    ((), {"d": {}}, TypeError, None),
])
def test_read_str_dict_into_arguments(args, kwargs, error, message):
    reader = reader_for(enc_int(0))
    with pytest.raises(error) as info:
        reader.ReadStrDictInto(*args, **kwargs)
    if message:
        assert str(info.value) == message


def test_dict_count_beyond_the_input_is_refused():
    reader = reader_for(enc_int(2 ** 50) + enc_refs(0) + enc_refs(0), [b"a"])
    target = {}
    with pytest.raises(ValueError, match="^Invalid encoded byte string: "):
        reader.ReadStrDictInto(target, False)
    assert target == {}


@pytest.mark.parametrize("value, type_name", [
    ("s", "str"), (bytearray(b"\x80"), "bytearray"), (None, "NoneType"), (type("B", (bytes,), {})(b"\x80"), "B"),
])
def test_set_str_takes_exact_bytes(value, type_name):
    reader = octetpool.CEncodedOctetPoolReader()
    with pytest.raises(TypeError) as info:
        reader.SetStr(value)
    assert str(info.value) == f"Argument 's' has incorrect type (expected bytes, got {type_name})"


def test_class_surface():
    cls = octetpool.CEncodedOctetPoolReader
    assert cls.SetStr.__doc__ == (" Set the string to decode.  Clears any current string being decoded\n"
                                  "    and reads the tokens. ")
    assert cls.ReadStrDictInto.__doc__ == " Read serialized dict and add contents to given dict. "
    assert cls.__doc__.startswith(" Class to read encoded string as used by the analysis db cache.\n  \n")
    assert cls.__doc__.endswith("description of encoded\n  format\n  ")
    with pytest.raises(TypeError):
        cls(b"")
    names = [n for n in dir(octetpool) if not n.startswith("__")]
    assert names == ["CEncodedOctetPoolReader", "CWritableOctetPool"]


def test_operation_table():
    tokens = [b"a", b"b"]
    reader = octetpool.CEncodedOctetPoolReader()
    probe.set_str(reader, enc_tokens(tokens) + enc_int(2 ** 64 - 1) + enc_refs(0, 1) + b"xy" +
                  dict_input([((1,), (0,))], tokens))
    assert probe.read_int(reader) == 2 ** 64 - 1
    assert probe.read_tokenized_str(reader) == b"ab"
    assert probe.read_bytes(reader, 2) == b"xy"
    assert probe.read_str_dict_into(reader, {}, True) == {"b": b"a"}
    with pytest.raises(ValueError, match=f"^{SHORT_INT}$"):
        probe.read_int(reader)


def test_cycle_through_the_input_is_collected():
    # Natively, SetStr takes a bytes subclass too; its instance can point back
    # at the reader, and the collector must see the reader's hold on it.
    class Input(bytes):
        pass

    class Reader(octetpool.CEncodedOctetPoolReader):
        pass

    reader = Reader()
    data = Input(enc_tokens([b"a"]))
    data.reader = reader
    probe.set_str(reader, data)
    alive = weakref.ref(reader)
    del reader, data
    gc.collect()
    assert alive() is None
