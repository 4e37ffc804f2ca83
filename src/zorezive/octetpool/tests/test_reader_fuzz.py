"""Random and damaged inputs: the reader only ever raises its own errors."""
import random

import pytest

from encoded import enc_int, enc_refs, enc_tokens
from zorezive import octetpool

ALLOWED = (
    "Invalid encoded byte string: ",
    "Bad token reference: = ",
)


def valid_record(rng):
    tokens = [bytes(rng.randrange(256) for _ in range(rng.randrange(0, 6))) for _ in range(rng.randrange(1, 6))]
    body = enc_int(rng.randrange(2 ** 64 - 1)) + enc_refs(*[rng.randrange(len(tokens)) for _ in range(3)])
    body += enc_int(2) + enc_refs(0) + enc_refs(1 % len(tokens)) + enc_refs(0, 0) + enc_refs(0)
    return enc_tokens(tokens) + body + b"raw"


def damaged(rng, data):
    data = bytearray(data)
    for _ in range(rng.randrange(1, 4)):
        kind = rng.randrange(3)
        if kind == 0 and data:
            data[rng.randrange(len(data))] = rng.randrange(256)
        elif kind == 1 and data:
            del data[rng.randrange(len(data)):]
        else:
            data.insert(rng.randrange(len(data) + 1), rng.randrange(256))
    return bytes(data)


def read_everything(rng, reader):
    ops = [
        lambda: reader.ReadInt(),
        lambda: reader.ReadTokens(),
        lambda: reader.ReadTokenizedStr(),
        lambda: reader.ReadBytes(rng.randrange(0, 8)),
        lambda: reader.ReadStrDictInto({}, rng.random() < 0.5),
    ]
    for _ in range(rng.randrange(1, 12)):
        rng.choice(ops)()


@pytest.mark.parametrize("seed", range(40))
def test_random_bytes_raise_only_the_readers_errors(seed):
    rng = random.Random(seed)
    reader = octetpool.CEncodedOctetPoolReader()
    for _ in range(100):
        if rng.random() < 0.5:
            data = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 40)))
        else:
            data = damaged(rng, valid_record(rng))
        try:
            reader.SetStr(data)
            read_everything(rng, reader)
        except ValueError as e:
            assert str(e).startswith(ALLOWED), str(e)


@pytest.mark.parametrize("seed", range(10))
def test_undamaged_records_read_back(seed):
    rng = random.Random(seed)
    data = valid_record(rng)
    reader = octetpool.CEncodedOctetPoolReader()
    reader.SetStr(data)
    reader.ReadInt()
    reader.ReadTokenizedStr()
    assert len(reader.ReadStrDictInto({}, False)) in (1, 2)
    assert reader.ReadBytes(3) == b"raw"
    with pytest.raises(ValueError, match="buffer too short in ReadBytes"):
        reader.ReadBytes(1)
