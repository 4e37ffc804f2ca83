"""Scope names and source-text scanning at work: every class and def of a
project named and read back, every def's record built and read back with
its parameters, every call's argument list split outside brackets and
string literals, and every literal read back by value."""
import ast
import collections
import io
import time
import tokenize

from vorn_commands import ProjectFiles, command, kAstRefusals, relative, shown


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
        self.defs = []  # (scope name, def node, whether it is a method)
        self.classes = set()

    def _define(self, node, is_class):
        nf = self.nf
        index = self.counts[(self.scope, node.name)]
        self.counts[(self.scope, node.name)] += 1
        parent = self.scope
        name = nf.AppendScopeIndex(nf.JoinTwoScopeNames(parent, node.name), index)
        self.names.append((name, parent, node.name, index, is_class))
        if is_class:
            self.classes.add(name)
        else:
            self.defs.append((name, node, parent in self.classes))
        self.scope = name
        self.generic_visit(node)
        self.scope = parent

    def visit_ClassDef(self, node):
        self._define(node, True)

    def visit_FunctionDef(self, node):
        self._define(node, False)

    visit_AsyncFunctionDef = visit_FunctionDef


def _native_scopes(nf, text):
    """(scope name, parent, plain name, index, is class) of every class and
    def, as the logical-line cache names them: no ast needed."""
    from zorezive import stanza
    from zorezive.logicalcache import CLogicalLineCache

    kinds = {stanza.kClassDef: True, stanza.kFunctionDef: False}
    cache = CLogicalLineCache(text)
    try:
        found = []
        for line in cache.fLogicals:
            local = line.fLocalScopeName
            if line.fType not in kinds or not local:
                continue
            plain, index = local.split("|")[:2]
            parent = line.fScopeName or nf.kModuleScopeName
            name = nf.AppendScopeIndex(nf.JoinTwoScopeNames(parent, plain), int(index))
            found.append((name, parent, plain, int(index), kinds[line.fType]))
        return found
    finally:
        cache.destroy()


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


_HEADER_SKIPPED = (tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT)


def def_signature(nf, data, start, end):
    """A def's signature as the scanners write it: the tokens of the def line
    in data[start:end] (UTF-8) from the "(" after its name to the ":" that
    ends the line, joined compactly by JoinTokens, comments left out."""
    tokens = tokenize.generate_tokens(io.StringIO(data[start:end].decode("utf-8", "replace")).readline)
    out, depth = [], 0
    for tok in tokens:
        if tok.type in _HEADER_SKIPPED or (not out and tok.string != "("):
            continue
        if tok.string in ("(", "[", "{"):
            depth += 1
        elif tok.string in (")", "]", "}"):
            depth -= 1
        elif tok.string == ":" and depth == 0:
            break
        out.append(tok.string.encode("utf-8"))
    return nf.JoinTokens(out)


def _same_expression(text, node):
    if text is None or node is None:
        return text is None and node is None
    try:
        return ast.dump(ast.parse(text.strip(), mode="eval").body) == ast.dump(node)
    except kAstRefusals:
        return False


def _parser_parameters(args):
    """(name, position, star prefix, positional-only, keyword-only, hint node,
    default node) of each parameter the parser sees, in order."""
    positional = args.posonlyargs + args.args
    defaults = [None] * (len(positional) - len(args.defaults)) + args.defaults
    out = [(arg.arg, i, None, i < len(args.posonlyargs), False, arg.annotation, default)
           for i, (arg, default) in enumerate(zip(positional, defaults))]
    if args.vararg:
        out.append((args.vararg.arg, -1, "*", False, True, args.vararg.annotation, None))
    out.extend((arg.arg, -1, None, False, True, arg.annotation, default)
               for arg, default in zip(args.kwonlyargs, args.kw_defaults))
    if args.kwarg:
        out.append((args.kwarg.arg, -1, "**", False, True, args.kwarg.annotation, None))
    return out


def parameters_agree(info, node):
    """Whether an unpacked def record's parameters (markers left out) and
    return hint are those the parser gives the def: names, positions, star
    prefixes, positional- and keyword-only flags, hints and defaults."""
    params = [a for a in info.arg_info_list if a.name is not None]
    expected = _parser_parameters(node.args)
    if len(params) != len(expected):
        return False
    for arg, (name, pos_index, prefix, pos_only, kw_only, hint, default) in zip(params, expected):
        if (arg.name, arg.pos_index, arg.prefix, arg.pos_only, arg.kw_only) != (
                name, pos_index, prefix, pos_only, kw_only):
            return False
        if not _same_expression(arg.type_hint, hint) or not _same_expression(arg.value, default):
            return False
    return _same_expression(info.return_hint, node.returns)


def _def_record_fault(nf, segments, name, node, is_method):
    """Builds the def's record as the scanners do and reads it back: what
    does not come back ("record") or disagrees with the parser
    ("parameters"), or None."""
    start = segments.offset(node.lineno, node.col_offset)
    body = node.body[0]
    signature = def_signature(nf, segments.data, start, segments.offset(body.lineno, body.col_offset))
    decorators = [" ".join(_literal_source(d, segments).split()) for d in node.decorator_list]
    prefix = nf.kMethodPrefix if is_method else nf.kFunctionPrefix
    record = nf.BuildDefInfoStr(prefix, name, signature.decode("utf-8"), decorators)
    info = nf.UnpackDefInfoStr(record, True)
    if ((info.prefix, info.scope_name, info.signature.encode("utf-8"), list(info.decorators)) !=
            (prefix, name, signature, decorators) or nf.ScopeNameDefinedByInfo(record) != name or
            nf.BuildDefInfoStr(info.prefix, info.scope_name, info.signature, info.decorators) != record):
        return "record", record
    if not parameters_agree(info, node):
        return "parameters", record
    return None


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
    """Names every class and def and reads the names and records back. Names
    every class and def of the project's .py files and reads each name back (parent, leaf, suffixes, indexes, instance names); splits every
    call's argument list outside brackets and string literals and compares
    the pieces with the parser's arguments; builds every def's record and
    reads it back with its parameters, compared with the parser's; reads
    every string and number literal back by value."""
    from zorezive import namefacts as nf

    files = scopes = classes = 0
    scope_faults = collections.Counter()
    scope_examples = []
    deepest = ""
    busiest = (0, "", "")
    calls = agree = 0
    differ = collections.Counter()
    differ_examples = {}
    def_records = 0
    def_faults = collections.Counter()
    def_examples = []
    strings = numbers = shortcut = 0
    literal_faults = []
    checked = differ_from_ast = 0
    native_seconds = ast_seconds = 0.0
    ast_differences = []
    start_time = time.perf_counter()
    project = ProjectFiles(args.project)
    for full_path, raw in project:
        text = project.decode(full_path, raw)
        if text is None:
            continue
        files += 1
        path = relative(full_path, args.project)
        began = time.perf_counter()
        native = _native_scopes(nf, text)
        native_seconds += time.perf_counter() - began
        # ast's tree cross-checks the names, where this interpreter reads the file.
        began = time.perf_counter()
        parsed = project.parse(full_path, raw)
        if parsed is not None:
            tree = parsed[1]
            namer = _ScopeNamer(nf)
            namer.visit(tree)
        ast_seconds += time.perf_counter() - began
        if parsed is not None:
            checked += 1
            if [entry[0] for entry in native] != [entry[0] for entry in namer.names]:
                differ_from_ast += 1
                if len(ast_differences) < 5:
                    first = next((a[0], b[0]) for a, b in zip(native + [("-",)] * len(namer.names),
                                                               namer.names + [("-",)] * len(native)) if a[0] != b[0])
                    ast_differences.append((path, first))
        for name, parent, plain, index, is_class in native:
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
        if parsed is None:
            continue
        segments = _Segments(text)
        for name, node, is_method in namer.defs:
            def_records += 1
            fault = _def_record_fault(nf, segments, name, node, is_method)
            if fault:
                def_faults[fault[0]] += 1
                if len(def_examples) < 5:
                    def_examples.append((path, node.lineno, fault))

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
                    differ_examples.setdefault(why, (path, node.lineno, shown(" ".join(arglist.split()), 60), len(pieces),
                                                     len(node.args) + len(node.keywords)))
            elif isinstance(node, ast.Constant) and type(node.value) is str:
                source = _literal_source(node, segments)
                if not _is_one_string_token(source):
                    continue
                strings += 1
                shortcut += len(source) >= 4 and source[0] == source[-1] and "\\" not in source
                if nf.ObjectForStringLiteral(source) != node.value:
                    literal_faults.append((path, node.lineno, source))
            elif isinstance(node, ast.Constant) and type(node.value) in (int, float, complex):
                source = _literal_source(node, segments)
                numbers += 1
                value = nf.ObjectForConstantLiteral(source)
                if value != node.value:
                    literal_faults.append((path, node.lineno, source))
    elapsed = time.perf_counter() - start_time

    print("files %d, skipped %d, scopes named %d (classes %d, defs %d) in %.2f s (named natively in %.2f s; ast's "
          "parse and naming for the cross-check %.2f s; reading back %.2f s)" % (
              files, project.skipped, scopes, classes, scopes - classes, elapsed, native_seconds, ast_seconds,
              elapsed - native_seconds - ast_seconds))
    print("scope names agree with ast's in %d of %d files%s" % (
        checked - differ_from_ast, checked, "" if not project.not_by_ast else
        " (%d files named without the cross-check)" % project.not_by_ast))
    for path, (ours, theirs) in ast_differences:
        print("  %s: %s here, %s by ast" % (path, ours, theirs))
    note = project.ast_note("their def records, argument lists and literals, which come from its trees, are")
    if note:
        print(note)
    if scope_faults:
        print("scope names that do not read back: " + ", ".join("%s %d" % kv for kv in scope_faults.items()))
        for path, name, faults in scope_examples:
            print("  %s: %s (%s)" % (path, name, ", ".join(faults)))
    else:
        print("every scope name reads back: parent, leaf, suffixes, indexes, removal, instance names")
    if deepest:
        print("deepest scope: %s (%d parts)" % (deepest, len(nf.SplitScopeNames(deepest))))
        print("most definitions of one name in one scope: %d (%s in %s)" % busiest)
    if def_records:
        print("def records %d: %d read back with every parameter as the parser has it; %s" % (
            def_records, def_records - sum(def_faults.values()),
            ", ".join("%s differ %d" % kv for kv in sorted(def_faults.items())) or "none differs"))
        for path, line, (what, record) in def_examples:
            print("  %s:%d %s: %s" % (path, line, what, shown(record.decode("utf-8", "replace"))))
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
        print("  %s:%d %s" % (path, line, shown(source, 40)))
    return 1 if scope_faults or def_faults or literal_faults or differ_from_ast else 0
