"""Stand-in for the primary scanners: one call scans a whole file and stores
the primary record of every scope in it, with the instance record of every
class, in the analysis manager's record cache.

The records are those the real scanners write: the file's logical lines
are analysed by the manager's treeprobe analyzer (its stub analyzer for a
.pyi file), the scope change finder names the scope of each line, and each
scope's per-name info, first positions, definition records and instance
attributes are built with namefacts' builders. Not read yet: simple
conditions and type comments. There are no time slices: a scan runs to its
end whatever the end time."""
import io
import os
import tokenize

from vornbase import location
from zorezive import namefacts as nf
from zorezive import nestrecord as nr
from zorezive import stanza
from zorezive.nestblockstore import CChangeFinder, GetFullNameForScopeDef
from zorezive.utils import GetLogicalsFromText

# The names the interpreter binds in every module, with their types.
_kStandardModuleNames = (("__name__", "str"), ("__builtins__", "dict"), ("__doc__", "str"), ("__file__", "str"),
                         ("__package__", "str"))


def _Position(index):
    return str(index).encode("ascii")


def IsAsyncDef(scope_def):
    """Whether a def line defines an async function."""
    if scope_def is None or scope_def.fType != stanza.kFunctionDef:
        return False
    for tok in scope_def.fToks:
        if tok == "async":
            return True
        if tok == "def":
            return False
    return False


def FindDecoratorLogicals(scope_i, logical_list):
    """The decorator lines directly above the line at scope_i, comment lines
    and lines without tokens passed over, in source order."""
    found = []
    for i in range(scope_i - 1, -1, -1):
        toks = logical_list[i].fToks
        if not toks or toks[0].startswith("#"):
            continue
        if toks[0] != "@":
            break
        found.insert(0, logical_list[i])
    return found


def FindDecoratorDottedName(logical):
    """The decorator's dotted name, or None for any other decorator."""
    parts = []
    for tok in logical.fToks:
        if tok and (tok[0].isalpha() or tok[0] == "_" or tok == "."):
            parts.append(tok)
        elif tok != "@":
            return None
    return "".join(parts) or None


def SignatureText(toks, is_def):
    """The parenthesised list after the defined name, and for a def its
    return annotation, rendered as the definition records carry them."""
    toks = list(toks)
    signature, close = "()", -1
    if len(toks) >= 4 and toks[2] == "(":
        close = nf.FindNestingEnd(toks, 2)
        if close < len(toks) and toks[close] == ")":
            signature = nf.JoinTokens(toks[2:close + 1]).decode("utf-8")
    if is_def and close != -1 and close + 1 < len(toks) and toks[close + 1] == "->":
        colon = nf.FindNonNestedTokenInList(toks, ":", close + 2)
        signature += nf.JoinTokens(toks[close + 1:colon]).decode("utf-8")
    return signature


def DecoratorNames(decorator_logicals):
    """The dotted decorator names, the one nearest the def first."""
    names = (FindDecoratorDottedName(line) for line in reversed(decorator_logicals))
    return [name for name in names if name is not None]


def CreateClassInstInfo(cls_info, method_info_list, scan_name):
    """The instance record of a class: its own record and the attributes its
    methods set through their first parameter. Sorts method_info_list."""
    inst_scope = nf.GetInstanceNameForClass(cls_info.for_scope)
    for_loc = cls_info.key.for_loc
    key = nr.CNestRecordKey(for_loc, inst_scope, scan_name, for_loc, inst_scope)
    record = nr.CNestRecord(key, nf.kInstancePrefix + cls_info.scope_ibytes[nf.kPrefixLen:], cls_info.disk_mtime,
                            cls_info.incomplete)
    if record.inst_type_equivs is None:
        record.inst_type_equivs = {}
    cls_bytes = nf.PrefixWithLocationAndScope(nf.kClassPrefix + cls_info.for_scope.encode("utf-8"), None,
                                              nf.ParentScopeName(cls_info.for_scope))
    record.inst_type_equivs["__class__"] = nf.kSetPrefix + b";" + cls_bytes
    method_info_list.sort(key=lambda info: info.key.for_scope)
    record = nr.MergeNestRecordSeq(record, [cls_info], method_info_list)
    seen = {(cls_info.key.for_loc, cls_info.key.for_scope): cls_info.disk_mtime}
    for method in method_info_list:
        seen[(method.key.for_loc, method.key.for_scope)] = method.disk_mtime
    record.scope_seen_dict = seen
    return record


class _CScope:
    """One scope of the file: its defining line and decorators (None and []
    for the module), its containing class's defining line, its body."""

    def __init__(self, name, scope_def, decorators, containing_class_def):
        self.name = name
        self.scope_def = scope_def
        self.decorators = decorators
        self.containing_class_def = containing_class_def
        self.body = []
        self.children = []


class _CScopeScanner:
    """The primary record of one scope, from its defining line and body."""

    def __init__(self, file_scan, scope):
        self.fFile = file_scan
        self.fScope = scope
        self.fScopeName = scope.name
        self.fScopeDef = scope.scope_def
        self.fIsAsyncDef = IsAsyncDef(scope.scope_def)
        self._fLogicalIndex = 0
        self._fNotParsedCount = 0
        self._fSelfDotName = None
        self._fTypeEquivs, self._fInstTypeEquivs, self._fDomains = {}, {}, {}
        self._fFirstNameSet, self._fFirstNameGet, self._fFirstAttribSet, self._fFirstTypeHintSet = {}, {}, {}, {}

    # ---- per-name collection ----

    def _AddPerName(self, by_name, name, equiv):
        open_at = name.find("[")
        if open_at >= 0:
            close_at = nf.NonNestedFind(name, "]", open_at + 1)
            if close_at != len(name) - 1:
                return
            if close_at > open_at + 1:
                self._AddPerName(by_name, name[:open_at] + "[]", equiv)
        value = by_name.get(name)
        if value is None:
            by_name[name] = equiv
        elif isinstance(value, bytes):
            by_name[name] = {value, equiv}
        else:
            value.add(equiv)

    def _AddToFirstDict(self, name, first_dict):
        if name not in first_dict:
            first_dict[name] = _Position(self._fLogicalIndex)

    def _ProcessSingleInfoStr(self, name, info):
        if nf.GetInfoBytesKind(info) == nf.kTypeHintKind:
            self._AddToFirstDict(name, self._fFirstTypeHintSet)
        self._AddPerName(self._fTypeEquivs, name, info)

    def _AddStandardModuleNames(self):
        for name, type_name in _kStandardModuleNames:
            if name in self._fFirstNameSet:
                continue
            self._fFirstAttribSet[name] = -1
            self._AddPerName(self._fTypeEquivs, name, nf.BuildLiteralInfo(type_name, None))

    @staticmethod
    def _FinalizeNameDict(by_name, defined=None, used=None, hinted=None):
        for name, value in list(by_name.items()):
            if not isinstance(value, bytes):
                value = b";".join(sorted(value))
            for first, prefix in ((defined, nf.kSetPrefix), (used, nf.kGetPrefix), (hinted, nf.kSetTypeHintPrefix)):
                if first is not None and name in first:
                    value += b";" + prefix + _AsBytes(first.pop(name))
            by_name[name] = value
        for name, pos in (defined or {}).items():
            by_name[name] = nf.gInfoBytesBuilder.SetInfo(int(pos))
        for name, pos in (used or {}).items():
            record = nf.kGetPrefix + _Position(int(pos))
            by_name[name] = by_name[name] + b";" + record if name in by_name else record
        for name, pos in (hinted or {}).items():
            by_name[name] = nf.kSetTypeHintPrefix + _Position(int(pos))

    # ---- the lines ----

    def _TryAnalyzeSingleLogical(self, logical):
        if not logical.fParsed:
            first_in_def = (self._fLogicalIndex == 0 and self.fScopeDef is not None
                            and self.fScopeDef.fType == stanza.kFunctionDef)
            self.fFile.fAnalyzer.AnalyzeSingleLogical(logical, self.fIsAsyncDef, first_in_def)
        if not logical.fParsed:
            self._fNotParsedCount += 1

    def _ScanDefiningScopeDef(self):
        scope_def = self.fScopeDef
        if scope_def is None:
            return
        self._TryAnalyzeSingleLogical(scope_def)
        names = set()
        for i, line in enumerate(self.fScope.decorators):
            name = FindDecoratorDottedName(line)
            if name is not None:
                names.add(name)
                self._AddPerName(self._fTypeEquivs, "", nf.BuildDecoratorInfo(i, name))
        if scope_def.fType == stanza.kFunctionDef:
            self._ScanParameters(scope_def, names)
        elif scope_def.fType == stanza.kClassDef:
            self._AddPerName(self._fTypeEquivs, "return", nf.kInstancePrefix)

    def _ScanParameters(self, scope_def, decorator_names):
        parent = nf.ParentScopeName(self.fScopeName)
        cls_def = self.fScope.containing_class_def
        first = None
        position = 0
        for name, info in scope_def.fArgTypeEquivs or ():
            name = _AsStr(name)
            kind = nf.GetInfoBytesKind(info)
            if kind == nf.kSetKind:
                if first is None:
                    first = name
                self._AddPerName(self._fDomains, name, b"argument")
                # Argument records number the parameters: a default value's
                # entry, which follows its parameter's, takes no number.
                self._AddPerName(self._fTypeEquivs, name, nf.BuildArgInfo(position, None))
                position += 1
                self._fFirstNameSet[name] = "-1"
                continue
            if kind in (nf.kTypeHintKind, nf.kPlainEquivKind):
                info = nf.PrefixWithLocationAndScope(info, None, parent)
            self._AddPerName(self._fTypeEquivs, name, info)
        if "staticmethod" in decorator_names or first is None or cls_def is None:
            return
        is_new = (scope_def.fLocalScopeName or "").startswith("__new__|")
        if "classmethod" in decorator_names or is_new:
            cls_name = nf.JoinTwoScopeNames(cls_def.fScopeName, cls_def.fLocalScopeName)
            self._AddPerName(self._fTypeEquivs, first, cls_name.encode("utf-8"))
        else:
            self._fSelfDotName = first + "."
            self._AddPerName(self._fTypeEquivs, first, nf.kSelfPrefix)

    def _ScanBodyLogicals(self):
        body = self.fScope.body
        for index, line in enumerate(body):
            self._fLogicalIndex = index
            self._TryAnalyzeSingleLogical(line)
            if line.fType in (stanza.kFunctionDef, stanza.kClassDef):
                self._ScanSingleScopeDefInBody(line, index)
            elif line.fType in (stanza.kImport, stanza.kFromImport):
                for name, info in line.fTypeEquivs or ():
                    if info == nf.kSetPrefix and _AsStr(name) != "*":
                        self._AddPerName(self._fDomains, _AsStr(name), b"imported")
            if line.fType == stanza.kComment:
                continue  # type comments are not read yet
            for name, info in line.fTypeEquivs or ():
                self._ScanEquiv(_AsStr(name), info)
        self._fLogicalIndex = len(body)

    def _ScanEquiv(self, name, info):
        kind = nf.GetInfoBytesKind(info)
        attr = None
        if self._fSelfDotName is not None and name.startswith(self._fSelfDotName):
            attr = name[len(self._fSelfDotName):]
        if kind == nf.kGetKind:
            self._AddToFirstDict(name, self._fFirstNameGet)
        elif kind == nf.kSetKind:
            if attr is None:
                self._AddToFirstDict(name, self._fFirstNameSet)
            elif "." not in attr:
                self._AddToFirstDict(attr, self._fFirstAttribSet)
        else:
            self._ProcessSingleInfoStr(name, info)
            if attr is not None and "." not in attr:
                self._AddPerName(self._fInstTypeEquivs, attr,
                                 nf.PrefixWithLocationAndScope(info, None, self.fScopeName))

    def _ScanSingleScopeDefInBody(self, logical, logical_i):
        local = logical.fLocalScopeName
        if local is None:
            return
        bound = nf.SplitScopeNameFromSuffixes(local)[0]
        nested = nf.JoinTwoScopeNames(self.fScopeName, local) if self.fScopeName else local
        self._AddToFirstDict(bound, self._fFirstNameSet)
        decorators = FindDecoratorLogicals(logical_i, self.fScope.body)
        if logical.fType == stanza.kFunctionDef:
            in_class = self.fScopeDef is not None and self.fScopeDef.fType == stanza.kClassDef
            prefix = nf.kUnboundMethodPrefix if in_class else nf.kFunctionPrefix
            info = nf.BuildDefInfoStr(prefix, nested, SignatureText(logical.fToks, True), DecoratorNames(decorators))
        else:
            info = nf.BuildClassInfo(nested, None, None, SignatureText(logical.fToks, False))
        self._AddPerName(self._fTypeEquivs, bound, info)

    def _GetScopeDefInfoBytes(self):
        scope_def = self.fScopeDef
        if not self.fScopeName or not scope_def.fLocalScopeName:
            return b""
        if scope_def.fType == stanza.kFunctionDef:
            prefix = nf.kFunctionPrefix if self.fScope.containing_class_def is None else nf.kUnboundMethodPrefix
            return nf.BuildDefInfoStr(prefix, self.fScopeName, SignatureText(scope_def.fToks, True),
                                      DecoratorNames(self.fScope.decorators))
        return nf.BuildClassInfo(self.fScopeName, None, None, SignatureText(scope_def.fToks, False))

    def Scan(self):
        """The scope's primary record."""
        self._ScanDefiningScopeDef()
        self._ScanBodyLogicals()
        if not self.fScopeName:
            self._AddStandardModuleNames()
        file_scan = self.fFile
        key = nr.CNestRecordKey(file_scan.fLocation, self.fScopeName, file_scan.fScanName, file_scan.fLocation,
                                self.fScopeName)
        record = nr.CNestRecord(key, self._GetScopeDefInfoBytes(), file_scan.fDiskMTime, self._fNotParsedCount != 0)
        self._FinalizeNameDict(self._fTypeEquivs, self._fFirstNameSet, self._fFirstNameGet, self._fFirstTypeHintSet)
        record.type_equivs = self._fTypeEquivs
        self._FinalizeNameDict(self._fInstTypeEquivs, self._fFirstAttribSet)
        record.inst_type_equivs = self._fInstTypeEquivs
        self._FinalizeNameDict(self._fDomains)
        if self._fDomains:
            record._domains = self._fDomains
        record.FinishedBuilding()
        return record


def _Decoded(raw):
    """The file's text in the encoding it declares (UTF-8 by default); bytes
    that do not decode become replacement characters."""
    try:
        encoding, _ = tokenize.detect_encoding(io.BytesIO(raw).readline)
        return raw.decode(encoding, "replace")
    except (SyntaxError, LookupError):
        return raw.decode("utf-8", "replace")


def _AsStr(name):
    return name.decode("utf-8") if isinstance(name, bytes) else name


def _AsBytes(position):
    """A first position (bytes, str or int) as its decimal bytes."""
    return position if isinstance(position, bytes) else str(position).encode("ascii")


class CWholeFileScan:
    """The primary records of every scope of one file: ScanRecords() gives
    them (the instance records of its classes last), or None when the file
    cannot be read."""

    def __init__(self, ana_mgr, loc):
        self.fLocation = loc
        self.fScanName = ana_mgr.fPrimaryScanName
        is_stub = loc.fUrl.lower().endswith(".pyi")
        self.fAnalyzer = ana_mgr.fPyiLogicalAnalyzer if is_stub else ana_mgr.fLogicalAnalyzer
        self.fDiskMTime = None
        self.fFileDoesntExist = False

    def _ReadLogicals(self):
        path = location.PathForLocation(self.fLocation)
        try:
            if path is None:
                raise OSError("not a local file")
            self.fDiskMTime = os.stat(path).st_mtime
            with open(path, "rb") as f:
                text = f.read()
        except OSError:
            self.fFileDoesntExist = True
            return None
        lines = GetLogicalsFromText(_Decoded(text))
        CChangeFinder(lines).FindChanges(list(lines), [])
        return lines

    @staticmethod
    def _Scopes(lines):
        """The file's scopes, each with its body, in the order the scanners
        finish them: nested scopes before the scope that holds them."""
        module = _CScope("", None, [], None)
        scopes = {"": module}
        for i, line in enumerate(lines):
            if line.fType in (stanza.kFunctionDef, stanza.kClassDef) and line.fLocalScopeName:
                parent = scopes.get(line.fScopeName)
                containing_class = None
                if line.fType == stanza.kFunctionDef and parent is not None and parent.scope_def is not None and \
                        parent.scope_def.fType == stanza.kClassDef:
                    containing_class = parent.scope_def
                scope = _CScope(GetFullNameForScopeDef(line), line, FindDecoratorLogicals(i, lines), containing_class)
                scopes[scope.name] = scope
                if parent is not None:
                    parent.children.append(scope)
            owner = scopes.get(line.fScopeName)
            if owner is not None:
                owner.body.append(line)
        order = []

        def Visit(scope, depth):
            if depth > 200:  # deeper nesting than any parser accepts
                return
            for child in scope.children:
                Visit(child, depth + 1)
            order.append(scope)
        Visit(module, 0)
        return order

    def ScanRecords(self):
        lines = self._ReadLogicals()
        if lines is None:
            return None
        records, instance_records = [], []
        by_scope = {}
        for scope in self._Scopes(lines):
            record = _CScopeScanner(self, scope).Scan()
            by_scope[scope.name] = record
            records.append(record)
            if scope.scope_def is not None and scope.scope_def.fType == stanza.kClassDef:
                methods = [by_scope[child.name] for child in scope.children
                           if child.scope_def.fType == stanza.kFunctionDef]
                instance_records.append(CreateClassInstInfo(record, methods, self.fScanName))
        return records + instance_records


def ScanFile(ana_mgr, loc):
    """Scans the whole file at loc and stores its records in the manager's
    record cache, the file's primary scan marked done and written to the
    database. False when the file cannot be read (nothing is stored)."""
    scan = CWholeFileScan(ana_mgr, loc)
    records = scan.ScanRecords()
    if records is None:
        return False
    cache = ana_mgr.fInfoCache
    # Each record is its own scope's primary record (scanned from that
    # scope), as the scanners store them; the records of scopes the file no
    # longer has then leave the cache.
    for record in records:
        cache.AddNestRecord(record)
    cache.FinishedWithScans(loc, "*", ana_mgr.fPrimaryScanName)
    cache.ChangeScansDone(loc, ana_mgr.fPrimaryScanName, True)
    cache.WriteToDatabase([loc])
    return True
