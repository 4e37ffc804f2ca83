"""A digest of what a whole `index --db` run stores, and the keys on which two
databases differ.

  index_digest.py run [--root TREE] [--no-follow-imports] [--db FILE] [--keep FILE] [folder]
      runs `index --db` over the folder (the standard library by default) with
      TREE's build (this tree by default), pinned to the processors this
      process may use, then prints the database's digest. --db writes the
      database there (kept), else into a temporary folder; --keep writes the
      normalised rows as text, one a line, for a diff by hand.
  index_digest.py digest DB
      prints the digest of a database already written.
  index_digest.py compare A.db B.db [--limit N]
      lists the keys (file URL, scope, kind of scan, scanned file and scope)
      whose rows differ, with a short diff of each, and the files whose rows
      differ; the status is 0 when the two digests are equal, 1 otherwise.

What is arbitrary in a database does not count:
  - file ids: every file id (a row's own file, its scanned file, the files
    inside its scopes-seen blob) is replaced by the file's URL;
  - order: rows are sorted by key, the scopes-seen entries by URL, the pieces
    of the class and import equivalents (kept in the order the record's map
    was filled) sorted;
  - the record blob counts by what it reads back as (its maps, each sorted),
    not by its bytes, when this build can read it;
  - a file's `changes` counter: it counts the database writes that changed
    the file's rows, for other connections to notice them, so it depends on
    how the run's writes were batched, not on what the files say;
  - a file row with nothing stored (no time, no scans done): it only gives
    the file the id that scopes-seen blobs name it by, and those count.
A file's modification time and scans-done text count.

The digest of a tree's run comes from this tree's reader, so an older
build's database (--root) is read the same way as this one's.
"""
import argparse
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import _bench
import _paths  # noqa: F401  (puts the build on sys.path)

kHere = os.path.dirname(os.path.abspath(__file__))
kRecordMaps = ("type_equivs", "_domains", "inst_type_equivs", "_inst_domains")


# ---- reading a database ----

def _shown(value):
    """A stored text or name as one printable line."""
    if isinstance(value, bytes):
        value = value.decode("utf-8", "backslashreplace")
    return value.encode("unicode_escape").decode("ascii") if not value.isprintable() else value


class RecordReader:
    """Reads a record blob back into its maps through this build's decoder;
    None when the build cannot (no decoder, or bytes it refuses)."""

    def __init__(self):
        try:
            from vornbase import location
            from vorntest import nestrecordprobe
            from zorezive import nestrecord
        except ImportError:
            self._read = None
            return
        self._serializer = nestrecord.CNestRecordSerializer()
        self._key_class = nestrecord.CNestRecordKey
        self._location = location.CreateFromUrl("file:/digest")
        self._read = nestrecordprobe.read_nest_record

    def maps(self, blob):
        """(scope info bytes, does-not-exist, each map as sorted pairs), or None."""
        if self._read is None or blob is None:
            return None
        key = self._key_class(self._location, "", ":p", self._location, "")
        try:
            record = self._read(self._serializer, key, 0.0, False, bytes(blob))
        except (TypeError, ValueError):
            return None
        if record is None:
            return None
        return (record.scope_ibytes, bool(record.does_not_exist),
                tuple(tuple(sorted((getattr(record, name) or {}).items())) for name in kRecordMaps))


def _scopes_seen(blob, url_of_id):
    """The scopes-seen blob as sorted (URL, time) pairs; the raw bytes when
    it cannot be read."""
    if not blob:
        return ()
    from zorezive import nestrecord
    urls = {}

    def location_for(file_id):
        # Stands for the file by its URL: the reader only keys a map by it.
        urls[file_id] = url_of_id.get(file_id, "<file id %d>" % file_id)
        return ("url", urls[file_id])
    try:
        seen = nestrecord.CNestRecordSerializer().DeserializeScopesSeenDict(bytes(blob), location_for)
    except (TypeError, ValueError):
        return ("unreadable", bytes(blob).hex())
    return tuple(sorted((loc[1], t) for (loc, _scope), t in (seen or {}).items()))


def _pieces(blob):
    return tuple(sorted(bytes(blob).split(b";"))) if blob else ()


class Digest:
    """The normalised rows of one database: files by URL, records by key."""

    def __init__(self, path):
        self.path = path
        self.files = {}    # URL -> (mtime, scans done)
        self.records = {}  # key -> {field: value}
        if not os.path.isfile(path):
            raise SystemExit("%s: no such database file" % path)
        reader = RecordReader()
        self.decoded = reader._read is not None
        conn = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
        conn.text_factory = lambda raw: raw.decode("utf-8", "surrogateescape")
        try:
            url_of_id = {}
            for file_id, url, mtime, scans_done in conn.execute(
                    "SELECT file_id, url, mtime, scans_done FROM files"):
                url_of_id[file_id] = url
                if mtime is not None or scans_done:
                    self.files[url] = (mtime, scans_done)
            for row in conn.execute("SELECT file_id, for_scope, scan_name, scanned_file_id, scanned_scope, "
                                    "scopes_seen, class_equivs, import_equivs, record_blob FROM records"):
                file_id, for_scope, scan_name, scanned_id, scanned_scope, seen, classes, imports, blob = row
                key = (url_of_id.get(file_id, "<file id %d>" % file_id), for_scope, scan_name,
                       url_of_id.get(scanned_id, "<file id %d>" % scanned_id), scanned_scope)
                maps = reader.maps(blob)
                self.records[key] = {
                    "scopes seen": _scopes_seen(seen, url_of_id),
                    "class equivalents": _pieces(classes),
                    "import equivalents": _pieces(imports),
                    "record": maps if maps is not None else ("bytes", bytes(blob).hex() if blob else None),
                }
        finally:
            conn.close()

    def lines(self):
        """The normalised rows as text, one a line, sorted."""
        for url in sorted(self.files, key=_sort_key):
            mtime, scans_done = self.files[url]
            yield "file %s mtime=%r scans=%s" % (_shown(url), mtime, scans_done)
        for key in sorted(self.records, key=_sort_key):
            fields = self.records[key]
            yield "record %s %s" % (_key_text(key), " ".join("%s=%r" % (name.split()[0], fields[name])
                                                            for name in sorted(fields)))

    def sums(self):
        """(digest of the file rows, of the records, of both, of the records'
        keys and contents without their scopes seen)."""
        whole, parts = hashlib.sha256(), {"file": hashlib.sha256(), "record": hashlib.sha256()}
        for line in self.lines():
            data = line.encode("utf-8", "surrogateescape") + b"\n"
            parts[line.split(" ", 1)[0]].update(data)
            whole.update(data)
        contents = hashlib.sha256()
        for key in sorted(self.records, key=_sort_key):
            fields = self.records[key]
            contents.update(repr((key, [fields[name] for name in sorted(fields) if name != "scopes seen"]))
                            .encode("utf-8", "surrogateescape"))
        return (parts["file"].hexdigest()[:16], parts["record"].hexdigest()[:16], whole.hexdigest()[:16],
                contents.hexdigest()[:16])

    def report(self):
        files, records, whole, contents = self.sums()
        stored = sum(1 for mtime, _ in self.files.values() if mtime is not None)
        print("%s: %d files (%d with a stored time), %d records; digest %s (files %s, records %s; "
              "records without their scopes seen %s)%s"
              % (self.path, len(self.files), stored, len(self.records), whole, files, records, contents,
                 "" if self.decoded else "; record blobs compared as bytes"))
        return whole


def _sort_key(item):
    """Sorts text and the bytes of names that are not UTF-8 together."""
    if isinstance(item, tuple):
        return tuple(_sort_key(part) for part in item)
    return item.encode("utf-8", "surrogateescape") if isinstance(item, str) else (item or b"")


def _key_text(key):
    url, scope, scan, scanned_url, scanned_scope = key
    scanned = "" if (scanned_url, scanned_scope) == (url, scope) else " from %s:%s" % (
        _short_url(scanned_url), _shown(scanned_scope) or "''")
    return "%s:%s [%s]%s" % (_short_url(url), _shown(scope) or "''", scan, scanned)


def _short_url(url):
    return _shown(url[len("file:"):] if isinstance(url, str) and url.startswith("file:") else url)


# ---- comparing two ----

def _map_diff(name, a, b, limit=3):
    """A line per name added, removed or changed between two sorted maps."""
    da, db = dict(a), dict(b)
    lines = []
    for key in sorted(set(da) | set(db), key=_sort_key):
        if da.get(key) != db.get(key):
            lines.append("      %s[%s]: %s -> %s" % (name, _shown(key), _value(da.get(key)), _value(db.get(key))))
    if len(lines) > limit:
        lines[limit:] = ["      %s: %d more names differ" % (name, len(lines) - limit)]
    return lines


def _value(value):
    if value is None:
        return "(none)"
    text = _shown(value)
    return text if len(text) <= 100 else text[:97] + "..."


def field_diff(name, a, b):
    """Lines saying how one field of a record differs."""
    if name == "record" and a and b and a[0] != "bytes" and b[0] != "bytes":
        lines = []
        if a[0] != b[0]:
            lines.append("      scope info: %s -> %s" % (_value(a[0]), _value(b[0])))
        if a[1] != b[1]:
            lines.append("      does not exist: %s -> %s" % (a[1], b[1]))
        for map_name, ma, mb in zip(kRecordMaps, a[2], b[2]):
            lines.extend(_map_diff(map_name, ma, mb))
        return lines
    if name == "scopes seen":
        sa, sb = set(a), set(b)
        return (["      scope seen only in the first: %s @ %r" % (_short_url(u), t) for u, t in sorted(sa - sb)][:3]
                + ["      scope seen only in the second: %s @ %r" % (_short_url(u), t)
                   for u, t in sorted(sb - sa)][:3])
    sa, sb = set(a), set(b)
    return ["      %s: only in the first %s; only in the second %s" % (
        name, [_value(p) for p in sorted(sa - sb)][:3], [_value(p) for p in sorted(sb - sa)][:3])]


def compare(first, second, limit=50, out=sys.stdout):
    """Prints the keys on which the two digests differ; the number of them."""
    a, b = first.records, second.records
    only_a = sorted(set(a) - set(b), key=_sort_key)
    only_b = sorted(set(b) - set(a), key=_sort_key)
    changed = sorted((k for k in set(a) & set(b) if a[k] != b[k]), key=_sort_key)
    print("records: %d only in the first, %d only in the second, %d differ, %d equal"
          % (len(only_a), len(only_b), len(changed), len(set(a) & set(b)) - len(changed)), file=out)
    shown = 0
    for label, keys in (("only in the first", only_a), ("only in the second", only_b)):
        held = a if label.endswith("first") else b
        for key in keys[:limit]:
            record = held[key]["record"]
            absent = " (a does-not-exist record)" if record and record[0] != "bytes" and record[1] else ""
            print("  %s: %s%s" % (label, _key_text(key), absent), file=out)
        if len(keys) > limit:
            print("  ... %d more %s" % (len(keys) - limit, label), file=out)
    for key in changed:
        if shown == limit:
            print("  ... %d more differ" % (len(changed) - limit), file=out)
            break
        shown += 1
        fields = [name for name in sorted(a[key]) if a[key][name] != b[key][name]]
        print("  differs: %s (%s)" % (_key_text(key), ", ".join(fields)), file=out)
        for name in fields:
            for line in field_diff(name, a[key][name], b[key][name]):
                print(line, file=out)
    fa, fb = first.files, second.files
    file_keys = sorted(set(fa) | set(fb), key=_sort_key)
    differing = [url for url in file_keys if fa.get(url) != fb.get(url)]
    print("files: %d differ" % len(differing), file=out)
    for url in differing[:limit]:
        print("  %s: %s -> %s" % (_short_url(url), _file_state(fa.get(url)), _file_state(fb.get(url))), file=out)
    if len(differing) > limit:
        print("  ... %d more files differ" % (len(differing) - limit), file=out)
    return len(only_a) + len(only_b) + len(changed) + len(differing)


def _file_state(state):
    if state is None:
        return "(no row)"
    mtime, scans_done = state
    return "mtime %r, scans done %r" % (mtime, scans_done)


# ---- running index ----

def run_index(tree, folder, db_path, follow_imports=True):
    """Runs `index --db` of tree's build over the folder (its output to a log
    beside the database); the wall and processor seconds."""
    launcher = os.path.join(tree, "build", "build-files", "launcher")
    command = [launcher, "index", "--db", db_path] + ([] if follow_imports else ["--no-follow-imports"]) + [folder]
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    start = time.perf_counter()
    before = os.times()
    with open(db_path + ".log", "w") as log:
        subprocess.run(["taskset", "-c", cpus] + command, stdout=log, stderr=subprocess.STDOUT, check=True)
    after = os.times()
    return time.perf_counter() - start, (after.children_user + after.children_system
                                         - before.children_user - before.children_system)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    run = commands.add_parser("run", help="run index --db and print the digest")
    run.add_argument("folder", nargs="?", default=_bench.library_root())
    run.add_argument("--root", default=os.path.dirname(kHere), help="the tree whose build runs index")
    run.add_argument("--no-follow-imports", action="store_true")
    run.add_argument("--db", help="where the database is written and kept")
    run.add_argument("--keep", help="write the normalised rows to this file")
    digest = commands.add_parser("digest", help="print the digest of a database")
    digest.add_argument("db")
    digest.add_argument("--keep", help="write the normalised rows to this file")
    comparison = commands.add_parser("compare", help="list the keys on which two databases differ")
    comparison.add_argument("first")
    comparison.add_argument("second")
    comparison.add_argument("--limit", type=int, default=50, help="keys shown of each kind")
    args = parser.parse_args(argv[1:])

    if args.command == "compare":
        return 1 if compare(Digest(args.first), Digest(args.second), args.limit) else 0
    folder = None
    if args.command == "run":
        folder = tempfile.mkdtemp(prefix="index-digest-") if not args.db else None
        db_path = os.path.abspath(args.db) if args.db else os.path.join(folder, "index.db")
        for suffix in ("", "-wal", "-shm"):
            if os.path.exists(db_path + suffix):
                os.unlink(db_path + suffix)
        wall, cpu = run_index(os.path.abspath(args.root), os.path.abspath(args.folder), db_path,
                              not args.no_follow_imports)
        print("index of %s by %s: %.1f s wall, %.1f s processor" % (args.folder, args.root, wall, cpu))
    else:
        db_path = args.db
    try:
        result = Digest(db_path)
        result.report()
        if args.keep:
            with open(args.keep, "w", encoding="utf-8", errors="surrogateescape") as f:
                for line in result.lines():
                    f.write(line + "\n")
    finally:
        if folder:
            shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
