"""Scope records at work: a record for every scope of a project's modules
(the module, each class with its instances, each def), built from the
syntax tree with info-bytes-like values, encoded in the record format,
decoded again and compared; sizes, counts and times are printed."""
import ast
import time

from vorn_commands import ProjectFiles, command, step

# Info-bytes-like values, as the primary scan writes them: sets ":n<line>",
# defs ":d" / methods ":m" with their arguments, classes ":c" with their
# bases, imports ":p" and from-imports ":f", arguments ":a<index>".


def _text(node):
    try:
        return ast.unparse(node)
    except Exception:  # a node ast cannot render back: keep its kind
        return type(node).__name__


class _Scope:
    def __init__(self, name, ibytes):
        self.name = name
        self.ibytes = ibytes
        self.names = {}       # name -> [info bytes]
        self.domains = {}     # name -> [words]
        self.inst = {}        # instance attribute -> [info bytes]


class _RecordBuilder(ast.NodeVisitor):
    """The scopes of one module, each with its names' info bytes."""

    def __init__(self, module_name):
        self.module_name = module_name
        self.scopes = [_Scope("", b"")]
        self.stack = [self.scopes[0]]
        self.counts = {}
        self.class_stack = []

    def _add(self, name, info, scope=None):
        (scope or self.stack[-1]).names.setdefault(name, []).append(info.encode("utf-8"))

    def _enter(self, node, ibytes_fmt):
        parent = self.stack[-1]
        index = self.counts.get((parent.name, node.name), 0)
        self.counts[(parent.name, node.name)] = index + 1
        local = "%s|%d|" % (node.name, index)
        name = local if not parent.name else parent.name + "." + local
        scope = _Scope(name, ibytes_fmt(name).encode("utf-8"))
        self.scopes.append(scope)
        self._add(node.name, ibytes_fmt(name))
        return scope

    def visit_ClassDef(self, node):
        bases = ", ".join(_text(b) for b in node.bases)
        scope = self._enter(node, lambda name: ":c%s(%s)" % (name, bases) if bases else ":c" + name)
        self.stack.append(scope)
        self.class_stack.append(scope)
        self.generic_visit(node)
        self.class_stack.pop()
        self.stack.pop()

    def visit_FunctionDef(self, node):
        a = node.args
        params = (a.posonlyargs + a.args + ([a.vararg] if a.vararg else []) + a.kwonlyargs
                  + ([a.kwarg] if a.kwarg else []))
        args = ", ".join(p.arg for p in params)
        kind = ":m" if self.stack[-1] is (self.class_stack[-1] if self.class_stack else None) else ":d"
        scope = self._enter(node, lambda name: "%s%s(%s)" % (kind, name, args))
        for i, a in enumerate(params):
            self._add(a.arg, ":a%d %s" % (i, _text(a.annotation) if a.annotation else a.arg), scope)
        self.stack.append(scope)
        saved, self.class_stack = self.class_stack, self.class_stack if kind == ":m" else []
        self.generic_visit(node)
        self.class_stack = saved
        self.stack.pop()

    visit_AsyncFunctionDef = visit_FunctionDef

    def _target(self, target, node):
        if isinstance(target, ast.Name):
            self._add(target.id, ":n%d" % node.lineno)
            value = getattr(node, "value", None)
            if isinstance(value, (ast.Call, ast.Attribute, ast.Name)):
                self._add(target.id, _text(value))
        elif isinstance(target, ast.Attribute) and isinstance(target.value, ast.Name) and target.value.id == "self":
            if self.class_stack:
                self.class_stack[-1].inst.setdefault(target.attr, []).append(b":n%d" % node.lineno)
        elif isinstance(target, (ast.Tuple, ast.List)):
            for elt in target.elts:
                self._target(elt, node)

    def visit_Assign(self, node):
        for target in node.targets:
            self._target(target, node)
        self.generic_visit(node)

    def visit_AnnAssign(self, node):
        self._target(node.target, node)
        if isinstance(node.target, ast.Name):
            self._add(node.target.id, ":y" + _text(node.annotation))
        self.generic_visit(node)

    def visit_Import(self, node):
        for alias in node.names:
            self._add(alias.asname or alias.name.split(".")[0], ":p" + alias.name)

    def visit_ImportFrom(self, node):
        module = "." * node.level + (node.module or "")
        for alias in node.names:
            self._add(alias.asname or alias.name, ":f%s %s" % (module, alias.name))

    def visit_Attribute(self, node):
        # Attribute reads give the domain words of the name they read from.
        if isinstance(node.value, ast.Name):
            self.stack[-1].domains.setdefault(node.value.id, set()).add(node.attr)
        self.generic_visit(node)


def build_records(nr, loc, tree, module_name, scan=":p", disk_mtime=1000.0):
    """The primary records of every scope of a module's syntax tree."""
    builder = _RecordBuilder(module_name)
    builder.visit(tree)
    records = []
    for scope in builder.scopes:
        key = nr.CNestRecordKey(loc, scope.name, scan, loc, scope.name)
        record = nr.CNestRecord(key, scope.ibytes, disk_mtime, False)
        record.type_equivs = {name: b";".join(sorted(set(infos))) for name, infos in scope.names.items()}
        domains = {name: ";".join(sorted(words)).encode("utf-8") for name, words in scope.domains.items()
                   if name in scope.names}
        record._domains = domains or None
        if scope.inst:
            record.inst_type_equivs = {name: b";".join(sorted(set(infos))) for name, infos in scope.inst.items()}
        record.FinishedBuilding()
        records.append(record)
    return records


def parse(project, path, raw):
    """The module's syntax tree, or None (skipped, or counted as beyond ast)."""
    parsed = project.parse(path, raw)
    return None if parsed is None else parsed[1]


def project_records(nr, location, project):
    """(records, module count) of every module of the project."""
    records, modules = [], 0
    for path, raw in project:
        tree = parse(project, path, raw)
        if tree is None:
            continue
        modules += 1
        records.extend(build_records(nr, location.CreateFromUrl("file://" + path), tree, path))
    return records, modules


def _same(a, b):
    return (a.key == b.key and a.scope_ibytes == b.scope_ibytes and a.type_equivs == b.type_equivs
            and a._domains == (b._domains or None) and a.inst_type_equivs == (b.inst_type_equivs or None)
            and a._inst_domains == (b._inst_domains or None) and a.does_not_exist == b.does_not_exist)


@command
def records(args):
    """Builds a scope record for every scope and reads each back. Encodes and
    decodes each record and prints sizes, counts and times."""
    from vornbase import location
    from zorezive import nestrecord as nr
    # ReadNestRecord is a native operation (the record cache's per-file
    # entry reads stored blobs with it); the command reaches it through the
    # build's importer module, as another native module would.
    from vorntest import nestrecordprobe

    project = ProjectFiles(args.project)
    start = time.perf_counter()
    recs, modules = project_records(nr, location, project)
    built = time.perf_counter() - start
    ser = nr.CNestRecordSerializer()
    step("encoding and decoding the records")
    start = time.perf_counter()
    blobs = [ser.WriteNestRecord(r) for r in recs]
    encoded = time.perf_counter() - start
    start = time.perf_counter()
    back = [nestrecordprobe.read_nest_record(ser, r.key, r.disk_mtime, False, b) for r, b in zip(recs, blobs)]
    decoded = time.perf_counter() - start
    differ = sum(1 for a, b in zip(back, recs) if a is None or not _same(a, b))
    names = sum(len(r.type_equivs) + len(r.inst_type_equivs or ()) for r in recs)
    size = sum(map(len, blobs))
    text = sum(len(k.encode()) + len(v) for r in recs for d in (r.type_equivs, r._domains, r.inst_type_equivs)
               for k, v in (d or {}).items())
    print("files %d, skipped %d, scopes %d, names %d" % (modules, project.skipped, len(recs), names))
    note = project.ast_note("their records, which are made from its trees, are")
    if note:
        print(note)
    print("record blobs %d bytes (%.1f per scope), %.2f of the names' and values' own bytes (%d)"
          % (size, size / max(1, len(recs)), size / max(1, text), text))
    if blobs:
        print("largest blob %d bytes; blobs with a zero byte: %d" % (max(map(len, blobs)),
                                                                    sum(1 for b in blobs if b"\0" in b)))
    print("built %.3f s, encoded %.3f s (%.1f us per scope), decoded %.3f s (%.1f us per scope)"
          % (built, encoded, 1e6 * encoded / max(1, len(recs)), decoded, 1e6 * decoded / max(1, len(recs))))
    print("read back equal: %d of %d" % (len(recs) - differ, len(recs)))
    return 1 if differ else 0
