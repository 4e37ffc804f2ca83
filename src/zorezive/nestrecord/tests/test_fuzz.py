"""Random and damaged blobs: ReadNestRecord answers a record or None and
DeserializeScopesSeenDict a map or ValueError, never anything else.

The suite runs a few seconds of each; run longer by hand with
VORN_FUZZ_SECONDS (per target), e.g. under `ulimit -v` so that an
allocation the bytes do not justify fails loudly:

    VORN_FUZZ_SECONDS=300 python3 -m pytest -s src/zorezive/nestrecord/tests/test_fuzz.py
"""
import os
import random
import time

import pytest

from recordfixtures import Key
from vornbase import location
from vorntest import nestrecordprobe as probe
from zorezive import nestrecord as nr

SECONDS = float(os.environ.get("VORN_FUZZ_SECONDS", "1.0"))
WORDS = [b"", b"m", b"os.path", b":c", b":n3", b"(x, y)", b"[0]", b";", "é".encode(), b"\x00", b"*", b"self."]


def random_text(rng):
    return b"".join(rng.choice(WORDS) for _ in range(rng.randrange(4)))


def random_map(rng):
    if rng.random() < 0.3:
        return None
    return {random_text(rng).decode("utf-8", "replace"): random_text(rng) for _ in range(rng.randrange(4))}


def valid_record_blob(rng, ser, key):
    record = nr.CNestRecord(key, random_text(rng), 1.0, False, rng.random() < 0.5)
    record.type_equivs = random_map(rng) or {}
    record._domains, record.inst_type_equivs, record._inst_domains = random_map(rng), random_map(rng), random_map(rng)
    return ser.WriteNestRecord(record)


def valid_seen_blob(rng, ser, locs):
    times = [0.0, 1.0, -1.0, 1e9 + rng.random()]
    seen = {(rng.choice(locs), random_text(rng).decode("utf-8", "replace")): rng.choice(times)
            for _ in range(rng.randrange(5))}
    return ser.SerializeScopesSeenDict(seen, lambda loc: locs.index(loc) * 70)


# Integers that steer the reader into its corners: huge counts and lengths,
# the largest 64-bit value, an integer that overflows it.
INTERESTING = [bytes.fromhex(h) for h in ("80", "ff", "7f" * 10 + "cf", "7f" * 11 + "c1", "40 c2", "7f 7f 7f c3")]


def mutate(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 5)):
        kind = rng.randrange(6)
        pos = rng.randrange(len(data) + 1)
        if kind == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1:
            del data[pos:]
        elif kind == 2:
            data[pos:pos] = rng.choice(INTERESTING)
        elif kind == 3 and data:
            del data[pos:pos + rng.randrange(1, 4)]
        elif kind == 4:
            data[pos:pos] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 4)))
        else:
            start = rng.randrange(len(data) + 1)
            data[pos:pos] = data[start:start + rng.randrange(1, 8)]
    return bytes(data)


def inputs(rng, make_valid):
    """Blobs until the time is up: random bytes, or valid ones damaged."""
    end = time.monotonic() + SECONDS
    count = 0
    while time.monotonic() < end:
        count += 1
        if rng.random() < 0.2:
            yield bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        else:
            yield mutate(rng, make_valid())
    assert count > 100
    print("%d inputs in %.0f s" % (count, SECONDS))


@pytest.mark.parametrize("seed", [1, 2])
def test_read_nest_record_fuzz(seed):
    rng = random.Random(seed)
    loc = location.CreateFromUrl("file:///fuzz.py")
    key, ser, writer = Key(loc, "C"), nr.CNestRecordSerializer(), nr.CNestRecordSerializer()
    for blob in inputs(rng, lambda: valid_record_blob(rng, writer, key)):
        record = probe.read_nest_record(ser, key, 2.0, False, blob)
        assert record is None or isinstance(record, nr.CNestRecord), blob.hex()
        if record is not None:
            # Whatever decodes writes again and reads back the same.
            again = probe.read_nest_record(ser, key, 2.0, False, writer.WriteNestRecord(record))
            assert again.type_equivs == record.type_equivs and again._domains == record._domains


@pytest.mark.parametrize("seed", [1, 2])
def test_deserialize_scopes_seen_fuzz(seed):
    rng = random.Random(seed)
    locs = [location.CreateFromUrl("file:///fuzz%d.py" % i) for i in range(3)]
    by_id = {i * 70: loc for i, loc in enumerate(locs)}
    ser, writer = nr.CNestRecordSerializer(), nr.CNestRecordSerializer()
    for blob in inputs(rng, lambda: valid_seen_blob(rng, writer, locs)):
        try:
            seen = ser.DeserializeScopesSeenDict(blob, lambda file_id: by_id.get(file_id, locs[0]))
        except ValueError:
            continue
        assert seen is None or isinstance(seen, dict), blob.hex()
        assert all(type(t) is float and loc in locs for (loc, _), t in (seen or {}).items())
