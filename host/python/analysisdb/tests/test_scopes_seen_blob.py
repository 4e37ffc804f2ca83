"""The tests' scopes-seen codec writes the serializer's bytes, so that what
they store is what the product stores."""
import pytest

from analysisdb import CAnalysisDb
from dbfixtures import CScopesSeenCodec, Loc, ReadBack, Row
from zorezive import nestrecord

A, B = Loc("/p/a.py"), Loc("/p/b.py")
IDS = {A: 3, B: 130}

BLOBS = [
    (None, b""),
    ({}, bytes.fromhex("8080")),
    ({(A, "f"): 0.0}, bytes.fromhex("81812a 81 83 81 80")),
    ({(A, ""): 1.0}, bytes.fromhex("81812a 81 83 81 4040404040404040707fc3")),
    ({(A, ""): -1.0}, bytes.fromhex("81812a 81 83 81 4040404040404040707fcb")),
    # Two scopes of one location give one entry, with the last time.
    ({(A, "f"): 2.0, (B, "g"): 0.0, (A, "h"): 0.0}, bytes.fromhex("81812a 82 83 81 80 42c2 81 80")),
]


@pytest.mark.parametrize("seen, blob", BLOBS)
def test_codec_writes_the_serializers_bytes_and_reads_them_back(seen, blob):
    codec = CScopesSeenCodec()
    assert codec.SerializeScopesSeenDict(seen, IDS.__getitem__) == blob
    by_id = {file_id: loc for loc, file_id in IDS.items()}
    read = codec.DeserializeScopesSeenDict(blob, by_id.get)
    assert read == (None if seen is None else {(loc, b"*"): t for (loc, _), t in seen.items()})


def test_codec_agrees_with_the_record_serializer():
    serializer, codec = nestrecord.CNestRecordSerializer(), CScopesSeenCodec()
    by_id = {file_id: loc for loc, file_id in IDS.items()}
    for seen, blob in BLOBS:
        assert serializer.SerializeScopesSeenDict(seen, IDS.__getitem__) == blob
        assert serializer.DeserializeScopesSeenDict(blob, by_id.get) == codec.DeserializeScopesSeenDict(blob, by_id.get)


def test_the_database_stores_seen_maps_with_the_record_serializer_by_default(db_path):
    a, b = Loc("/p/a.py"), Loc("/p/b.py")
    row = Row(a, "", seen={(a, ""): 10.0, (b, "f"): 20.0, (b, "g"): 21.5})
    db = CAnalysisDb(db_path)
    try:
        assert type(db._fSerializer) is nestrecord.CNestRecordSerializer
        assert db.SaveDataForFile(a, [row], ":p", 10.0) is True
        assert db.ReadScopeDataRecords(a, [":p"], ["*"], 10.0) == [ReadBack(row)]
    finally:
        db.destroy()
