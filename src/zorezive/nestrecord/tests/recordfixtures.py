"""Keys and records for the tests."""
from zorezive import nestrecord as nr


def Key(loc, scope, scan=":p", scanned_loc=None, scanned_scope=None):
    """A key; the scanned file and scope default to the described ones."""
    return nr.CNestRecordKey(loc, scope, scan, scanned_loc or loc, scope if scanned_scope is None else scanned_scope)


def Record(loc, scope, type_equivs=None, scope_ibytes=b"", incomplete=False, does_not_exist=False, **key_args):
    record = nr.CNestRecord(Key(loc, scope, **key_args), scope_ibytes, 1000.0, incomplete, does_not_exist)
    if type_equivs:
        record.type_equivs = dict(type_equivs)
    return record


class TableOps:
    """The native-only operations of a _CCrossFileData or a _CPerFileEntry,
    called through the probe as another module would: ops.Name(*args)."""

    def __init__(self, obj):
        from vorntest import nestrecordprobe as probe
        from zorezive import nestrecord
        self._call = probe.cross_call if isinstance(obj, nestrecord._CCrossFileData) else probe.entry_call
        self._obj = obj

    def __getattr__(self, name):
        return lambda *args: self._call(self._obj, name, args)
