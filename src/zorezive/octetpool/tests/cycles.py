"""Reference cycles through octetpool's classes, for the every-module check.

The reader's own fields hold only bytes (its input and its token table), so
no cycle can pass through them: a script reaches the reader's cycles through
the dictionary of a subclass instance. The buffer holds no objects and is not
in the collector."""
from zorezive import octetpool


class Reader(octetpool.CEncodedOctetPoolReader):
    pass


def reader_subclass_attribute(canary):
    reader = Reader()
    reader.SetStr(b"\x81\x81a")  # one token: its fields are filled
    reader.canary = canary
    canary.reader = reader


CYCLES = {
    "zorezive.octetpool.CEncodedOctetPoolReader": [reader_subclass_attribute],
}
