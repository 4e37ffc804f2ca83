"""A blob that refers to one long token many times decodes to about n*n/4
bytes: the reader counts what the strings would take before building any,
and a blob over its budget is damage (None from ReadNestRecord, ValueError
from DeserializeScopesSeenDict) rather than a huge allocation."""
import os
import subprocess
import sys
import textwrap

import pytest

from recordfixtures import Record
from vornbase import location
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr

LONG = 50_000  # the long token's length; each reference to it is one byte


def _int(value):
    """An integer in the blob's encoding."""
    if value < 128:
        return bytes([0x80 + value])
    out = bytearray()
    while True:
        group, value = value & 0x3F, value >> 6
        if value == 0:
            return bytes(out + bytes([0xC0 | group]))
        out.append(0x40 | group)


def _blob(tokens, body):
    return _int(len(tokens)) + b"".join(_int(len(t)) + t for t in tokens) + body


def _repeated(index, times):
    """A string of `times` references to one token."""
    return _int(2 * index) * (times - 1) + _int(2 * index + 1)


def crafted_scope_ibytes():
    """scope_ibytes: the long token 50 000 times (2.5 GB from 100 KB)."""
    return _blob([b"x" * LONG], _repeated(0, LONG) + b"\x80" * 5)


def crafted_map_values():
    """2000 names, each the long token twice: 200 MB kept in the dict."""
    names = [b"n%d" % i for i in range(2000)]
    entries = b"".join(_int(2 * (1 + i) + 1) + _repeated(0, 2) for i in range(len(names)))
    return _blob([b"x" * LONG] + names, _int(1) + _int(len(names)) + entries + b"\x80" * 4)


def crafted_scopes_seen():
    """One location whose scope is the long token 50 000 times."""
    return _blob([b"x" * LONG], _int(1) + _int(7) + _repeated(0, LONG) + _int(0))


# The child reads with its address space capped at what it has plus 256 MB:
# reading must stay far below it, where building the strings would not.
CHILD = textwrap.dedent("""
    import resource, sys
    from vornbase import location
    from vorntest import nestrecordprobe as probe
    from zorezive import nestrecord as nr
    sys.path.insert(0, {tests!r})
    import test_decode_budget as t
    blob = getattr(t, {maker!r})()
    ser = nr.CNestRecordSerializer()
    loc = location.CreateFromUrl("file:///budget.py")
    with open("/proc/self/status") as f:
        vm = next(int(line.split()[1]) for line in f if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (vm + (256 << 20),) * 2)
    if {maker!r} == "crafted_scopes_seen":
        try:
            print(ser.DeserializeScopesSeenDict(blob, lambda file_id: loc))
        except ValueError as exc:
            print("ValueError", exc)
    else:
        key = nr.CNestRecordKey(loc, "C", ":p", loc, "C")
        print(probe.read_nest_record(ser, key, 1.0, False, blob))
""")


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer reserves more address space than the cap allows")
@pytest.mark.parametrize("maker, expected", [
    ("crafted_scope_ibytes", "None"),
    ("crafted_map_values", "None"),
    ("crafted_scopes_seen", "ValueError Invalid encoded byte string: decoded size exceeds the blob's budget"),
])
def test_crafted_blob_is_refused_without_a_large_allocation(maker, expected):
    assert len(globals()[maker]()) < 110_000
    code = CHILD.format(tests=os.path.dirname(__file__), maker=maker)
    done = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == expected


def test_crafted_blobs_are_well_formed_apart_from_their_size():
    """The same shapes with a short token read back: only the size is refused."""
    ser = nr.CNestRecordSerializer()
    loc = location.CreateFromUrl("file:///budget.py")
    short_scope = _blob([b"xy"], _repeated(0, 1000) + b"\x80" * 5)
    record = probe.read_nest_record(ser, Record(loc, "C").key, 1.0, False, short_scope)
    assert record.scope_ibytes == b"xy" * 1000
    short_seen = _blob([b"xy"], _int(1) + _int(7) + _repeated(0, 1000) + _int(0))
    assert ser.DeserializeScopesSeenDict(short_seen, lambda file_id: loc) == {(loc, b"xy" * 1000): 0.0}


def test_large_legitimate_record_reads_back_equal():
    """Far more than the largest module scope of the standard library: 20 000
    names with long dotted values that share their tokens, about 12 MB
    decoded."""
    loc = location.CreateFromUrl("file:///large.py")
    parts = [b"segment%03d_" % i + b"q" * 40 for i in range(30)]
    type_equivs = {}
    for i in range(20_000):
        value = b".".join(parts[(i + j) % 30] for j in range(10))
        type_equivs["name%d" % i] = value + b" :n%d" % i
    record = Record(loc, "", type_equivs, scope_ibytes=b".".join(parts))
    record.inst_type_equivs = {"attr%d" % i: b":n%d" % i for i in range(2000)}
    ser = nr.CNestRecordSerializer()
    blob = ser.WriteNestRecord(record)
    decoded = sum(len(k) + len(v) for k, v in type_equivs.items())
    assert decoded > 10_000_000 and decoded / len(blob) > 10
    back = probe.read_nest_record(ser, record.key, 1.0, False, blob)
    assert back is not None
    assert (back.scope_ibytes, back.type_equivs, back.inst_type_equivs) == (
        record.scope_ibytes, record.type_equivs, record.inst_type_equivs)
