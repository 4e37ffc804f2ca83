"""Scope names and source-text scanning at work: every class and def of a
project named and read back, every call's argument list split outside
brackets and string literals, and every literal read back by value."""
import ast
import collections
import io
import time
import tokenize

from vorn_commands import ProjectFiles, command


def _source(project, path, raw):
    """The file's text and syntax tree, or None when it cannot be decoded or
    parsed (the project counts it as skipped)."""
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
        text = raw.decode(encoding).lstrip("\ufeff")
    except (SyntaxError, UnicodeDecodeError, LookupError) as exc:
        project.skip(path, "cannot be decoded: %s" % exc)
        return None
    try:
        return text, ast.parse(text)
    except (SyntaxError, ValueError) as exc:
        project.skip(path, "cannot be parsed: %s" % exc)
        return None


class _Segments:
    """Source text of nodes by their positions (UTF-8 byte columns)."""

    def __init__(self, text):
        self.data = text.encode("utf-8")
        self.line_starts = [0]
        for line in io.BytesIO(self.data):
            self.line_starts.append(self.line_starts[-1] + len(line))

    def offset(self, lineno, col):
        return self.line_starts[lineno - 1] + col

    def text(self, start, end):
        return self.data[start:end].decode("utf-8", "replace")


class _ScopeNamer(ast.NodeVisitor):
    """Names every class and def as the scanners do: each part is the name
    with its index among the definitions of that name in its scope."""

    def __init__(self, nf):
        self.nf = nf
        self.scope = nf.kModuleScopeName
        self.counts = collections.Counter()
        self.names = []  # (scope name, parent, plain name, index, is class)

    def _define(self, node, is_class):
        nf = self.nf
        index = self.counts[(self.scope, node.name)]
        self.counts[(self.scope, node.name)] += 1
        parent = self.scope
        name = nf.AppendScopeIndex(nf.JoinTwoScopeNames(parent, node.name), index)
        self.names.append((name, parent, node.name, index, is_class))
        self.scope = name
        self.generic_visit(node)
        self.scope = parent

    def visit_ClassDef(self, node):
        self._define(node, True)

    def visit_FunctionDef(self, node):
        self._define(node, False)

    visit_AsyncFunctionDef = visit_FunctionDef


def _scope_name_faults(nf, name, parent, plain, index, is_class):
    """What does not read back from one scope name."""
    faults = []
    if nf.ParentScopeName(name) != parent:
        faults.append("parent")
    if nf.LeafScopeName(name) != "%s|%d|" % (plain, index) or not nf.IsSingleScopeName(nf.LeafScopeName(name)):
        faults.append("leaf")
    if nf.SplitScopeNameFromSuffixes(name) != (nf.JoinTwoScopeNames(parent, plain), index, None):
        faults.append("suffixes")
    if nf.EnsureScopeNameIndicies(name) is not name:
        faults.append("indexes")
    if nf.RemoveAllScopeIndicies(name) != ".".join(nf.SplitScopeNameFromSuffixes(p)[0]
                                                   for p in nf.SplitScopeNames(name)):
        faults.append("removal")
    if is_class:
        instance = nf.GetInstanceNameForClass(name)
        if not nf.IsInstanceScope(instance) or nf.GetClassForInstanceName(instance) != name:
            faults.append("instance")
    return faults


def _argument_count_difference(node, arglist):
    """Why a call's argument list may split into another count than the
    parser's: a comment, a lambda with several parameters or a generator
    expression without its own brackets holds a comma at depth 0."""
    if "#" in arglist:
        return "comments"
    for arg in list(node.args) + [k.value for k in node.keywords]:
        if isinstance(arg, ast.Lambda) and len(arg.args.args) + len(arg.args.kwonlyargs) > 1:
            return "lambdas"
        if isinstance(arg, ast.GeneratorExp) and len(node.args) == 1 and not node.keywords:
            return "generator expressions"
    return "other"


def _is_one_string_token(source):
    """Whether a str constant's source is what the scanners hand over: one
    literal (or literals on one line), not a piece of an f-string and not
    literals joined across lines."""
    body = source.lstrip("rRuU")
    if len(source) - len(body) > 1 or body[:1] not in ("'", '"'):
        return False
    if "\n" not in source:
        return True
    triple = body[:3]
    return triple in ("'''", '"""') and body.endswith(triple) and triple not in body[3:-3]


def _literal_source(node, segments):
    start = segments.offset(node.lineno, node.col_offset)
    return segments.text(start, segments.offset(node.end_lineno, node.end_col_offset))


@command
def scope_names(args):
    """Names every class and def of the project's .py files and reads each
    name back (parent, leaf, suffixes, indexes, instance names); splits every
    call's argument list outside brackets and string literals and compares
    the pieces with the parser's arguments; reads every string and number
    literal back by value."""
    from zorezive import namefacts as nf

    files = scopes = classes = 0
    scope_faults = collections.Counter()
    scope_examples = []
    deepest = ""
    busiest = (0, "", "")
    calls = agree = 0
    differ = collections.Counter()
    differ_examples = {}
    strings = numbers = shortcut = 0
    literal_faults = []
    start_time = time.perf_counter()
    project = ProjectFiles(args.project)
    for path, raw in project:
        parsed = _source(project, path, raw)
        if parsed is None:
            continue
        text, tree = parsed
        files += 1
        segments = _Segments(text)

        namer = _ScopeNamer(nf)
        namer.visit(tree)
        for name, parent, plain, index, is_class in namer.names:
            scopes += 1
            classes += is_class
            faults = _scope_name_faults(nf, name, parent, plain, index, is_class)
            for fault in faults:
                scope_faults[fault] += 1
            if faults and len(scope_examples) < 5:
                scope_examples.append((path, name, faults))
            if len(nf.SplitScopeNames(name)) > len(nf.SplitScopeNames(deepest) if deepest else []):
                deepest = name
            if index + 1 > busiest[0]:
                busiest = (index + 1, nf.LeafScopeName(name), path)

        for node in ast.walk(tree):
            if isinstance(node, ast.Call):
                func_end = segments.offset(node.func.end_lineno, node.func.end_col_offset)
                tail = segments.text(func_end, segments.offset(node.end_lineno, node.end_col_offset))
                arglist = tail[tail.find("("):]
                calls += 1
                pieces = [p for p in nf.NonNestedSplit(arglist, ",", 1, -1, True) if p]
                if len(pieces) == len(node.args) + len(node.keywords):
                    agree += 1
                else:
                    why = _argument_count_difference(node, arglist)
                    differ[why] += 1
                    differ_examples.setdefault(why, (path, node.lineno, " ".join(arglist.split())[:60], len(pieces),
                                                     len(node.args) + len(node.keywords)))
            elif isinstance(node, ast.Constant) and type(node.value) is str:
                source = _literal_source(node, segments)
                if not _is_one_string_token(source):
                    continue
                strings += 1
                shortcut += len(source) >= 4 and source[0] == source[-1] and "\\" not in source
                if nf.ObjectForStringLiteral(source) != node.value:
                    literal_faults.append((path, node.lineno, source[:40]))
            elif isinstance(node, ast.Constant) and type(node.value) in (int, float, complex):
                source = _literal_source(node, segments)
                numbers += 1
                value = nf.ObjectForConstantLiteral(source)
                if value != node.value:
                    literal_faults.append((path, node.lineno, source[:40]))
    elapsed = time.perf_counter() - start_time

    print("files %d, skipped %d, scopes named %d (classes %d, defs %d) in %.2f s" % (
        files, project.skipped, scopes, classes, scopes - classes, elapsed))
    if scope_faults:
        print("scope names that do not read back: " + ", ".join("%s %d" % kv for kv in scope_faults.items()))
        for path, name, faults in scope_examples:
            print("  %s: %s (%s)" % (path, name, ", ".join(faults)))
    else:
        print("every scope name reads back: parent, leaf, suffixes, indexes, removal, instance names")
    if deepest:
        print("deepest scope: %s (%d parts)" % (deepest, len(nf.SplitScopeNames(deepest))))
        print("most definitions of one name in one scope: %d (%s in %s)" % busiest)
    if calls:
        print("call argument lists %d: %d (%.2f%%) split into the parser's argument count" % (
            calls, agree, 100.0 * agree / calls))
        for why, count in differ.most_common():
            path, line, arglist, pieces, expected = differ_examples[why]
            print("  %d differ (%s), e.g. %s:%d %s -> %d pieces, %d arguments" % (
                count, why, path, line, arglist, pieces, expected))
    print("string literals %d read back by value (%d without the parser), numbers %d; %d differ" % (
        strings, shortcut, numbers, len(literal_faults)))
    for path, line, source in literal_faults[:5]:
        print("  %s:%d %s" % (path, line, source))
    return 1 if scope_faults or literal_faults else 0
