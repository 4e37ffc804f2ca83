"""The analysis database: the record cache's scope records, their scans-done
texts and the files they belong to, in one SQLite file.

Tables (see store.py): `files` gives every file the database has heard of a
lasting id, its URL, the one time its data is stored under and a counter
of the writes that changed that data; `records`
holds one row per record key of a stored file."""
from analysisdb.database import CAnalysisDb
from analysisdb.rows import kStoredUrlSchemes
from analysisdb.store import kBusyTimeout

__all__ = ["CAnalysisDb", "kBusyTimeout", "kStoredUrlSchemes"]
