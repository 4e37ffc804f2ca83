"""The record blob and the scopes-seen blob, byte for byte, both ways."""
import types

import pytest

from recordfixtures import Key, Record
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr


class _CheckedSerializer(nr.CNestRecordSerializer):
    """Keeps every record blob it writes, to be read back at the end."""

    def __init__(self):
        self.written = []

    def WriteNestRecord(self, record):
        blob = super().WriteNestRecord(record)
        self.written.append((record, blob))
        return blob


@pytest.fixture
def ser():
    """A serializer whose every record blob must read back equal."""
    ser = _CheckedSerializer()
    yield ser
    for record, blob in ser.written:
        read = probe.read_nest_record(nr.CNestRecordSerializer(), record.key, 1.0, False, blob)
        assert (read.scope_ibytes, read.type_equivs, read.does_not_exist) == (
            record.scope_ibytes, record.type_equivs, record.does_not_exist)
        for name in ("_domains", "inst_type_equivs", "_inst_domains"):
            assert getattr(read, name) == (getattr(record, name) or None)


def written(ser, write):
    """What one write leaves in the buffer (which is then emptied)."""
    write()
    data = ser.fWriteBuffer.ToString()
    probe.clear(ser)
    return data


@pytest.mark.parametrize("value, encoded", [
    (0, "80"), (5, "85"), (64, "c0"), (127, "ff"), (128, "40 c2"), (200, "48 c3"), (300, "6c c4"),
    (4095, "7f ff"), (4096, "40 40 c1"), (2 ** 64 - 1, "7f " * 10 + "cf"),
])
def test_integers_encode_and_read_back(ser, value, encoded):
    data = written(ser, lambda: ser.WriteInt(value))
    assert data == bytes.fromhex(encoded)
    assert all(b >= 0x40 for b in data)
    # Read back through a blob with an empty token table.
    reader = ser.fEncodedReader
    reader.SetStr(b"\x80" + data)
    assert reader.ReadInt() == value


@pytest.mark.parametrize("value, error", [(-1, OverflowError), (2 ** 64, OverflowError), (1.5, TypeError)])
def test_write_int_refuses_what_is_not_a_64_bit_unsigned_integer(ser, value, error):
    with pytest.raises(error):
        ser.WriteInt(value)


@pytest.mark.parametrize("text, encoded, tokens", [
    (b"a.", "80 83", [b"a", b"."]),
    (".", "81", [b"."]),
    (b"f(x, y)", "80 82 84 86 88 8a 8d", [b"f", b"(", b"x", b",", b" ", b"y", b")"]),
    ("a..b", "80 82 82 85", [b"a", b".", b"b"]),
    ("(x)", "80 82 85", [b"(", b"x", b")"]),
    ("", "81", [b""]),
    ("m.f", "80 82 85", [b"m", b".", b"f"]),
    ("é[0]", "80 82 84 87", ["é".encode(), b"[", b"0", b"]"]),
])
def test_strings_are_cut_into_tokens(ser, text, encoded, tokens):
    ser.fWriteBuffer.Reset()
    probe.write_str(ser, text)
    table = probe.tokens(ser)
    assert ser.fWriteBuffer.ToString() == bytes.fromhex(encoded)
    assert sorted(table, key=table.get) == tokens
    probe.clear(ser)


def test_a_token_used_twice_is_entered_once(ser):
    assert [probe.get_token_index(ser, t) for t in (b"a", b"b", b"a", b"")] == [0, 1, 0, 2]
    probe.clear(ser)
    assert probe.get_token_index(ser, b"b") == 0


def test_dict_keys_are_written_in_ascending_order_whatever_the_dicts_order(ser):
    forward = written(ser, lambda: probe.write_str_dict(ser, {"a": b"1", "b": b"2", "é": b"3"}))
    backward = written(ser, lambda: probe.write_str_dict(ser, {"é": b"3", "b": b"2", "a": b"1"}))
    assert forward == backward == bytes.fromhex("83 81 83 85 87 89 8b")
    assert written(ser, lambda: probe.write_str_dict(ser, None)) == written(
        ser, lambda: probe.write_str_dict(ser, {})) == b"\x80"


# (record fields, blob): the worked examples of the format.
RECORDS = [
    # m.f defined, x -> m.f: tokens m . f x, 21 bytes in all.
    (dict(scope_ibytes=b"m.f", type_equivs={"x": b"m.f"}),
     "84 81 6d 81 2e 81 66 81 78" " 80 82 85 81 87 80 82 85 80 80 80 80"),
    # An empty record: one token, the empty one.
    (dict(), "81 80" " 81 80 80 80 80 80"),
    # a -> b.c, and the scope does not exist.
    (dict(type_equivs={"a": b"b.c"}, does_not_exist=True),
     "85 80 81 61 81 62 81 2e 81 63" " 81 81 83 84 86 89 80 80 80 81"),
]


def make(locs, scope_ibytes=b"", type_equivs=None, does_not_exist=False, **maps):
    record = Record(locs.a, "C", type_equivs, scope_ibytes=scope_ibytes, does_not_exist=does_not_exist)
    for name, value in maps.items():
        setattr(record, name, value)
    return record


@pytest.mark.parametrize("fields, blob", RECORDS)
def test_worked_record_blobs(ser, locs, fields, blob):
    record = make(locs, **fields)
    data = ser.WriteNestRecord(record)
    assert data == bytes.fromhex(blob)
    read = probe.read_nest_record(ser, record.key, 5.0, True, data + b"\x00tail\x00bytes")
    assert (read.key, read.scope_ibytes, read.type_equivs, read.does_not_exist) == (
        record.key, record.scope_ibytes, record.type_equivs, record.does_not_exist)
    assert (read.disk_mtime, read.incomplete) == (5.0, True)
    assert read._domains is read.inst_type_equivs is read._inst_domains is None


def test_every_map_reads_back_and_empty_maps_read_as_none(ser, locs):
    record = make(locs, b":cC(object)", {"f": b":dC.f(self)", "x": b":n3;:bint"},
                  _domains={"f": b"a;b"}, inst_type_equivs={}, _inst_domains={"y": b""})
    read = probe.read_nest_record(ser, record.key, 1.0, False, ser.WriteNestRecord(record))
    assert read.scope_kind == ord("c")
    assert (read.type_equivs, read._domains, read.inst_type_equivs, read._inst_domains) == (
        record.type_equivs, {"f": b"a;b"}, None, {"y": b""})


def _exact_maps(read):
    return [[(type(k), type(v)) for k, v in m.items()] for m in (
        read.type_equivs, read._domains or {}, read.inst_type_equivs or {}, read._inst_domains or {})]


def test_names_and_values_of_every_shape_read_back_equal(ser, locs):
    # Names of every length around the word sizes the reader copies by,
    # non-ASCII and cut into pieces, each a key of several maps and a word of
    # the values; values of many pieces, some longer than sixteen bytes; over
    # 64 tokens, so that references take two bytes.
    long_name = "n" * 23
    names = ["", "x", "os", "abc", "abcdefg", "abcdefgh", "abcdefghi", long_name, "é", "naïve_long_name",
             "a.b(c)", "f(x, y)", "日本"] + ["v%d" % i for i in range(70)]
    values = {n: b":a0 " + n.encode() + b"(" + long_name.encode() + b".attr, [x])" for n in names}
    record = make(locs, b":dC.f(" + long_name.encode() + b")", values, _domains={n: b"w;" + n.encode() for n in names},
                  inst_type_equivs={n: n.encode() for n in names}, _inst_domains={"é": b"", "x": b"x"})
    read = probe.read_nest_record(ser, record.key, 1.0, False, ser.WriteNestRecord(record))
    assert read.scope_ibytes == record.scope_ibytes
    for name in ("type_equivs", "_domains", "inst_type_equivs", "_inst_domains"):
        assert list(getattr(read, name).items()) == sorted(getattr(record, name).items())
    assert {pair for m in _exact_maps(read) for pair in m} == {(str, bytes)}


def test_a_key_that_is_not_utf8_reads_with_replacement_characters(ser, locs):
    # One token, the byte 0xff: scope_ibytes, then {token: token}.
    blob = bytes.fromhex("81 81 ff" "81" "81 81 81" "80 80 80 80")
    read = probe.read_nest_record(ser, Key(locs.a, "C"), 1.0, False, blob)
    assert (read.scope_ibytes, read.type_equivs) == (b"\xff", {"\ufffd": b"\xff"})


def test_one_word_in_several_fields_is_stored_once(ser, locs):
    record = make(locs, b"os", {"os": b"os.path"}, _domains={"os": b"os"})
    data = ser.WriteNestRecord(record)
    assert data.count(b"os") == 1
    # The next blob starts again at index 0.
    assert ser.WriteNestRecord(make(locs)) == bytes.fromhex(RECORDS[1][1])


@pytest.mark.parametrize("blob", [
    bytes.fromhex(RECORDS[0][1])[:cut] for cut in range(len(bytes.fromhex(RECORDS[0][1])))
] + [
    bytes.fromhex("81 81 61" "83"),              # a reference to token 1 of a table of one
    bytes.fromhex("81 81 ff" "81 81 ff 81"),     # an invalid UTF-8 key
    bytes.fromhex("81 81 61" "81 7f 7f 7f 7f"),  # a count that never ends
    bytes.fromhex("81 80" "81 7f 7f 7f 7f 7f 7f 7f 7f 7f 7f cf"),  # 2**64 - 1 entries promised
    bytes.fromhex("7f 7f 7f 7f 7f 7f 7f cf"),    # a token table of 2**46 tokens promised
    bytes.fromhex("81 7f 7f 7f 7f 7f cf"),       # a token of 2**36 bytes promised
])
def test_damaged_blobs_read_as_none(ser, locs, blob):
    assert probe.read_nest_record(ser, Key(locs.a, "C"), 1.0, False, blob) is None


def test_reading_needs_bytes_and_a_key(ser, locs):
    with pytest.raises(TypeError):
        probe.read_nest_record(ser, Key(locs.a, "C"), 1.0, False, "81 80")
    with pytest.raises(TypeError):
        probe.read_nest_record(ser, "not a key", 1.0, False, bytes.fromhex(RECORDS[1][1]))


@pytest.mark.parametrize("fields, error", [
    (dict(type_equivs={"x": "text"}), TypeError),         # a value that is not bytes
    (dict(type_equivs={"x": b"1", b"y": b"2"}), TypeError),  # keys that cannot be sorted together
    (dict(_domains=["x"]), TypeError),                    # a map that is not a dict
])
def test_a_failed_write_leaves_nothing_behind(ser, locs, fields, error):
    fresh = nr.CNestRecordSerializer().WriteNestRecord(make(locs, b"m.f", {"x": b"m.f"}))
    with pytest.raises(error):
        ser.WriteNestRecord(make(locs, b"zz", **fields))
    assert probe.tokens(ser) == {} and ser.fWriteBuffer.ToString() == b""
    assert ser.WriteNestRecord(make(locs, b"m.f", {"x": b"m.f"})) == fresh


def test_write_nest_record_wants_a_record(ser, locs, run_optimized):
    with pytest.raises(AssertionError):
        ser.WriteNestRecord(object())
    # Without assertions the fields are read by name.
    out = run_optimized(
        "import types\n"
        "from zorezive import nestrecord as nr\n"
        "fake = types.SimpleNamespace(scope_ibytes=b'', type_equivs={}, _domains=None, inst_type_equivs=None,\n"
        "                             _inst_domains=None, does_not_exist=False)\n"
        "print(nr.CNestRecordSerializer().WriteNestRecord(fake).hex())\n")
    assert out.strip() == "8180818080808080"


# ---- scopes-seen blobs ----

@pytest.fixture
def ids(locs):
    by_loc = {locs.a: 3, locs.b: 130}
    return types.SimpleNamespace(by_loc=by_loc, by_id={v: k for k, v in by_loc.items()})


@pytest.mark.parametrize("mtime, last_int", [
    (0.0, "80"), (1.0, "40 40 40 40 40 40 40 40 70 7f c3"), (-1.0, "40 40 40 40 40 40 40 40 70 7f cb"),
])
def test_scopes_seen_times(ser, locs, ids, mtime, last_int):
    blob = ser.SerializeScopesSeenDict({(locs.a, "f"): mtime}, ids.by_loc.get)
    assert blob == bytes.fromhex("81 81 2a" "81 83 81" + last_int)
    assert ser.DeserializeScopesSeenDict(blob, ids.by_id.get) == {(locs.a, b"*"): mtime}


def test_scopes_of_one_location_collapse_to_one_entry(ser, locs, ids):
    seen = {(locs.a, "f"): 2.0, (locs.b, "g"): 0, (locs.a, "h"): 0.0}
    blob = ser.SerializeScopesSeenDict(seen, ids.by_loc.get)
    assert blob == bytes.fromhex("81 81 2a" "82" "83 81 80" "42 c2 81 80")
    read = ser.DeserializeScopesSeenDict(blob, ids.by_id.get)
    assert read == {(locs.a, b"*"): 0.0, (locs.b, b"*"): 0.0}
    assert all(type(t) is float for t in read.values())


def test_none_and_empty_scopes_seen(ser, ids):
    assert ser.SerializeScopesSeenDict(None, ids.by_loc.get) == b""
    assert ser.DeserializeScopesSeenDict(b"", ids.by_id.get) is None
    assert ser.DeserializeScopesSeenDict(None, ids.by_id.get) is None
    assert ser.SerializeScopesSeenDict({}, ids.by_loc.get) == b"\x80\x80"
    assert ser.DeserializeScopesSeenDict(b"\x80\x80", ids.by_id.get) == {}


def test_an_unknown_file_id_is_reported_and_skipped(ser, locs, ids, capsys):
    blob = ser.SerializeScopesSeenDict({(locs.a, ""): 5.0, (locs.b, ""): 6.0}, ids.by_loc.get)
    assert ser.DeserializeScopesSeenDict(blob, {130: locs.b}.get) == {(locs.b, b"*"): 6.0}
    assert capsys.readouterr().out == "The loc is None when Deserializing seen dict: 3\n"


@pytest.mark.parametrize("seen, error", [
    ({"not a pair": 1.0}, TypeError),
    (("a", "b"), TypeError),
    ({("a", "b", "c"): 1.0}, ValueError),
    ({("a", "b"): "soon"}, TypeError),
])
def test_bad_scopes_seen_maps_are_refused_and_leave_nothing(ser, locs, ids, seen, error):
    with pytest.raises(error):
        ser.SerializeScopesSeenDict(seen, lambda loc: 1)
    assert ser.SerializeScopesSeenDict({}, ids.by_loc.get) == b"\x80\x80"


@pytest.mark.parametrize("file_id, error", [(-1, OverflowError), (2 ** 64, OverflowError), ("3", TypeError)])
def test_file_ids_must_be_64_bit_unsigned(ser, locs, file_id, error):
    with pytest.raises(error):
        ser.SerializeScopesSeenDict({(locs.a, ""): 1.0}, lambda loc: file_id)
    assert ser.SerializeScopesSeenDict({}, None) == b"\x80\x80"


@pytest.mark.parametrize("blob", [
    bytes.fromhex("81 81 2a" "81 83 81"),                      # cut before the time
    bytes.fromhex("81 81 2a" "81 83 83 80"),                   # a bad token reference
    bytes.fromhex("81 81 2a" "7f 7f 7f 7f 7f 7f 7f 7f 7f 7f cf 83 81 80"),  # 2**64 - 1 entries promised
    bytes.fromhex("7f 7f 7f 7f cf"),                           # a huge token table promised
])
def test_damaged_scopes_seen_blobs_raise_value_error(ser, ids, blob):
    with pytest.raises(ValueError):
        ser.DeserializeScopesSeenDict(blob, ids.by_id.get)


def test_serializer_construction():
    with pytest.raises(TypeError):
        nr.CNestRecordSerializer(1)
    ser = nr.CNestRecordSerializer()
    assert type(ser.fWriteBuffer).__name__ == "CWritableOctetPool"
    assert type(ser.fEncodedReader).__name__ == "CEncodedOctetPoolReader"


# ---- the record blob against the format written out in Python ----

_kSeparators = b" (),.[]"


def _encoded_int(value):
    if value < 128:
        return bytes([0x80 + value])
    out = bytearray()
    while True:
        group, value = value & 0x3F, value >> 6
        if value == 0:
            return bytes(out + bytes([0xC0 | group]))
        out.append(0x40 | group)


def _reference_blob(record):
    """The record blob as the format describes it, built in Python."""
    tokens, body = {}, bytearray()

    def piece(data, last):
        body.extend(_encoded_int(2 * tokens.setdefault(data, len(tokens)) + last))

    def write_str(value):
        data = value.encode("utf-8") if isinstance(value, str) else value
        run = 0
        for i, byte in enumerate(data):
            if byte in _kSeparators:
                if i > run:
                    piece(data[run:i], 0)
                piece(data[i:i + 1], int(i == len(data) - 1))
                run = i + 1
        if not data or data[-1] not in _kSeparators:
            piece(data[run:], 1)

    write_str(record.scope_ibytes)
    for name in ("type_equivs", "_domains", "inst_type_equivs", "_inst_domains"):
        mapping = getattr(record, name) or {}
        body.extend(_encoded_int(len(mapping)))
        for key in sorted(mapping):
            write_str(key)
            write_str(mapping[key])
    body.extend(_encoded_int(int(record.does_not_exist)))
    table = bytearray(_encoded_int(len(tokens)))
    for token in tokens:  # in index order: dicts keep insertion order
        table.extend(_encoded_int(len(token)) + token)
    return bytes(table + body)


def test_record_blobs_match_the_format_byte_for_byte(ser, locs):
    import random
    rng = random.Random(52)
    # Words that repeat across fields, separators in runs and at both ends,
    # empty pieces, non-ASCII text and enough distinct words for two-byte
    # token references.
    words = ["", "a", "os", "path", "\u00e9t\u00e9", "x" * 70] + ["w%d" % i for i in range(120)]

    def text():
        return "".join(rng.choice(words) + rng.choice(["", " ", ".", "(", ")", ",", "[", "]", ". ("])
                       for _ in range(rng.randrange(0, 5)))

    def mapping():
        return {text(): text().encode("utf-8") for _ in range(rng.randrange(0, 6))}

    for _ in range(300):
        record = make(locs, text().encode("utf-8"), mapping(), does_not_exist=rng.random() < 0.2,
                      _domains=mapping(), inst_type_equivs=mapping(), _inst_domains=mapping())
        assert ser.WriteNestRecord(record) == _reference_blob(record)


def test_large_maps_with_keys_sharing_prefixes_match_the_format(ser, locs):
    import random
    rng = random.Random(7)
    # More keys than a map's entries are usually sorted in at once, keys that
    # share long prefixes or are prefixes of one another, and non-ASCII keys
    # among ASCII ones.
    stems = ["", "a", "name", "name_with_a_long_common_prefix_", "\u00e9", "z\u00e9"]

    def key():
        return rng.choice(stems) + rng.choice(["", "0", "1", "_", "a", "\u00e9"]) * rng.randrange(0, 3)

    for size in (0, 1, 31, 32, 33, 100):
        keys = {key() + str(i % 7) * (i % 3) for i in range(size * 2)}
        mapping = {k: ("v%d(a, b).c[%d] " % (i, i)).encode() * (i % 4) for i, k in enumerate(sorted(keys)[:size])}
        items = list(mapping.items())
        rng.shuffle(items)
        record = make(locs, b"", dict(items), _domains=dict(reversed(items)))
        assert ser.WriteNestRecord(record) == _reference_blob(record)


@pytest.mark.parametrize("keys", [
    ["a", "a\0", "a\0\0", "a\x01", "", "\0", "\x7f", "a\x7f"],           # NUL against a key's end
    ["abcdefg", "abcdefgh", "abcdefghi", "abcdefgh\0", "abcdefgg", "abcdefh"],  # around eight bytes
    ["12345678a", "12345678b", "12345678", "1234567", "12345678\x7f", "1234567\u00e9"],
    ["x" * 40 + tail for tail in ("", "a", "\0", "b", "ab")],
], ids=["nul", "eight", "same-head", "long"])
def test_keys_ordered_at_their_first_eight_bytes_match_the_format(ser, locs, keys):
    for order in (keys, keys[::-1]):
        mapping = {k: b"v" for k in order}
        record = make(locs, b"", mapping, inst_type_equivs=dict(mapping))
        assert ser.WriteNestRecord(record) == _reference_blob(record)
