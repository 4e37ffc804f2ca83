"""Helpers of the analysis database's tests: a scopes-seen codec with the
serializer's contract and byte format, locations and rows to save."""
import collections
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

from vornbase import location  # noqa: E402


def Loc(path):
    return location.CreateFromUrl("file:" + path)


# ---- the scopes-seen blob ----

def EncodeInt(value):
    """One byte 0x80 + value below 128; otherwise 6-bit groups, least
    significant first, 0x40 + group, the last one 0xC0 + group."""
    if value < 128:
        return bytes([0x80 + value])
    out = bytearray()
    while True:
        group, value = value & 0x3F, value >> 6
        if value == 0:
            out.append(0xC0 + group)
            return bytes(out)
        out.append(0x40 + group)


def DoubleBits(t):
    return struct.unpack("<Q", struct.pack("<d", t))[0]


def BitsDouble(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def Byte(self):
        if self.pos >= len(self.data):
            raise ValueError("Invalid encoded byte string: buffer too short in ReadInt")
        self.pos += 1
        return self.data[self.pos - 1]

    def Int(self):
        byte = self.Byte()
        if byte >= 0x80:
            return byte - 0x80
        value, shift = byte & 0x3F, 6
        while byte < 0x80:
            byte = self.Byte()
            value |= (byte & 0x3F) << shift
            shift += 6
        return value

    def Bytes(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("Invalid encoded byte string: buffer too short in ReadBytes")
        self.pos += n
        return self.data[self.pos - n:self.pos]

    def TokenizedStr(self, tokens):
        pieces = []
        while True:
            ref = self.Int()
            if ref >> 1 >= len(tokens):
                raise ValueError("Bad token reference: = {}, token list len = {}".format(ref >> 1, len(tokens)))
            pieces.append(tokens[ref >> 1])
            if ref & 1:
                return b"".join(pieces)


class CScopesSeenCodec:
    """SerializeScopesSeenDict and DeserializeScopesSeenDict of the record
    serializer, byte for byte: a token table holding "*", the number of
    locations, then per location its file id, "*" and the bits of its time
    (the last one the map gives it)."""

    def SerializeScopesSeenDict(self, scopes_seen, get_file_id_func):
        if scopes_seen is None:
            return b""
        if not isinstance(scopes_seen, dict):
            raise TypeError("Expected dict, got %s" % type(scopes_seen).__name__)
        times = {}
        for (loc, _scope), mtime in scopes_seen.items():
            times[loc] = float(mtime)
        body = EncodeInt(len(times)) + b"".join(
            EncodeInt(get_file_id_func(loc)) + EncodeInt(1) + EncodeInt(DoubleBits(t)) for loc, t in times.items())
        table = EncodeInt(1) + EncodeInt(1) + b"*" if times else EncodeInt(0)
        return table + body

    def DeserializeScopesSeenDict(self, serialized, get_location_func):
        if not serialized:
            return None
        reader = _Reader(serialized)
        tokens = [reader.Bytes(reader.Int()) for _ in range(reader.Int())]
        seen = {}
        for _ in range(reader.Int()):
            file_id, scope, bits = reader.Int(), reader.TokenizedStr(tokens), reader.Int()
            loc = get_location_func(file_id)
            if loc is None:
                print("The loc is None when Deserializing seen dict: {}".format(repr(file_id)))
                continue
            seen[(loc, scope)] = BitsDouble(bits)
        return seen


def Collapsed(scopes_seen):
    """What a scopes-seen map reads back as: one (location, "*") key per
    location, with the time of its last key."""
    if scopes_seen is None:
        return None
    return {(loc, "*"): float(t) for (loc, _scope), t in scopes_seen.items()}


# ---- rows ----

def Row(loc, for_scope, scan=":p", scanned_loc=None, scanned_scope=None, seen=None,
        classes=b"", imports=b"", blob=b"blob"):
    """A record as the cache hands it to SaveDataForFile."""
    return (loc, for_scope, scan, scanned_loc or loc, for_scope if scanned_scope is None else scanned_scope,
            seen, classes, imports, blob, -1)


def ReadBack(row):
    """The row as it reads back: its scopes-seen map collapsed."""
    return row[:5] + (Collapsed(row[5]),) + row[6:]


def OpenDb(path, **kwargs):
    from analysisdb import CAnalysisDb
    return CAnalysisDb(path, serializer=CScopesSeenCodec(), **kwargs)


def ChildEnv():
    """The environment of a child process that imports what the tests do."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([HERE] + sys.path)
    return env


# ---- writes ----

Key = collections.namedtuple("Key", "for_loc for_scope scan_name scanned_loc scanned_scope")

# Writes of a file stored with records x and y at 5.0, each answering true
# once committed.
kWrites = {
    "save": lambda db, loc: db.SaveDataForFile(loc, [Row(loc, "z")], "new", 6.0),
    "save at the same time": lambda db, loc: db.SaveDataForFile(loc, [Row(loc, "x", blob=b"other")], ":p", 5.0),
    "clear": lambda db, loc: db.ClearInfoForFiles([loc]),
    "remove a record": lambda db, loc: db.RemoveDataRecords(loc, [Key(loc, "x", ":p", loc, "x")], 5.0),
}
