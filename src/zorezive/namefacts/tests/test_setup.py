"""The module set-up: kinds, markers and scope-name constants, the table of
exported native entries, and the kind tests."""
import importlib

import pytest

from vorntest import namefactsprobe as probe
from zorezive import namefacts as nf

KINDS = [  # (prefix constant, kind constant, kind letter), in the module's order
    ("kSetPrefix", "kSetKind", "n"), ("kGetPrefix", "kGetKind", "g"),
    ("kSetTypeHintPrefix", "kSetTypeHintKind", "H"), ("kNonlocalPrefix", "kNonlocalKind", "o"),
    ("kGlobalPrefix", "kGlobalKind", "G"), ("kWithinExprPrefix", "kWithinExprKind", "h"),
    ("kImportPrefix", "kImportKind", "p"), ("kFromImportPrefix", "kFromImportKind", "f"),
    ("kImportAsNamePrefix", "kImportAsNameKind", "A"), ("kDecoratorPrefix", "kDecoratorKind", "@"),
    ("kSpecificScopePrefix", "kSpecificScopeKind", "s"), ("kSpecificUrlPrefix", "kSpecificUrlKind", "u"),
    ("kBuiltinModulePrefix", "kBuiltinModuleKind", "B"), ("kTypingModulePrefix", "kTypingModuleKind", "T"),
    ("kBuiltinClassPrefix", "kBuiltinClassKind", "b"), ("kTypedLiteralPrefix", "kTypedLiteralKind", "t"),
    ("kArgPrefix", "kArgKind", "a"), ("kTypeHintPrefix", "kTypeHintKind", "y"),
    ("kPlainEquivSpec", "kPlainEquivKind", "!"), ("kExpressionEquivPrefix", "kExpressionEquivKind", "O"),
    ("kMethodPrefix", "kMethodKind", "m"), ("kUnboundMethodPrefix", "kUnboundMethodKind", "U"),
    ("kFunctionPrefix", "kFunctionKind", "d"), ("kClassPrefix", "kClassKind", "c"),
    ("kSelfPrefix", "kSelfKind", "l"), ("kInstancePrefix", "kInstanceKind", "i"),
    ("kModulePrefix", "kModuleKind", "M"), ("kInferredTypeHintPrefix", "kInferredTypeHintKind", "Y"),
    ("kCalledPrefix", "kCalledKind", "C"),
]

EXPORTED_CONSTANTS = (
    [name for prefix, kind, letter in KINDS for name in (prefix, kind)][:20] + ["kClassInstanceSuffix"]
    + [name for prefix, kind, letter in KINDS for name in (prefix, kind)][20:]
    + ["kIterationSubscript", "kTypingModuleSymbol", "kTypingModuleSymbolDot", "kTypingModuleSymbolDotAny",
       "kPrefixLen", "kScopeIndexSep", "kModuleScopeName", "kWildcardScope", "gInfoBytesBuilder"])

# The info-bytes and resolved-symbol operations, exported ahead of the
# scope-name and scanning ones.
INFO_BYTES = [
    "EncodeUrl", "PrefixWithLocationAndScope", "PopLeadingPrefixes", "InfoDefinesScope", "InfoContains",
    "ScopeNameDefinedByInfo", "JoinInfoBytes", "UnpackDefInfoStr", "UnpackClassInfo", "EncodeStringLiteral",
    "DecodeStringLiteral", "BuildLiteralInfo", "UnpackLiteralInfo", "BuildDecoratorInfo", "BuildArgInfo",
    "CreateSingleResolvedForInstance", "CreateSingleResolvedForClass", "SingleResolvedInfo", "FullyScopedName",
    "FullyScopedForScopeName"]

SCANNING = [
    "JoinTwoScopeNames", "GetSpecializedClassName", "ParentScopeName", "LeafScopeName", "ParentAndLeafScopeNames",
    "IsInstanceScope", "SplitScopeNameFromSuffixes", "SplitScopeNames", "AppendScopeSuffixes",
    "RemoveAllScopeSuffixes", "RemoveAllScopeIndicies", "RemoveAllScopeNameSubscripts", "EnsureScopeNameIndicies",
    "SpecializeScopeName", "IsSingleScopeName", "GetInstanceNameForClass", "InstanceScopesBuiltFrom",
    "GetClassForInstanceName",
    "NonNestedFind", "NonNestedFindBytes", "NonNestedSplit", "NonNestedSplitBytes", "NonNestedSplitUnicode",
    "SplitTrailers", "IsSingleNameWithSuffixes", "IsPrivateName", "IsSemiPrivateName", "ObjectForStringLiteral",
    "AllDotsInSlice", "IsTupleLiteral"]


def test_exported_table_holds_exactly_the_entries_in_order():
    assert len(EXPORTED_CONSTANTS) == 68 and len(INFO_BYTES + SCANNING) == 50
    assert list(nf.__vorn_exports__) == EXPORTED_CONSTANTS + INFO_BYTES + SCANNING


@pytest.mark.parametrize("prefix, kind, letter", KINDS)
def test_kind_constants(prefix, kind, letter):
    value = getattr(nf, prefix)
    assert type(value) is bytes and value == b":" + letter.encode()
    assert getattr(nf, kind) == ord(letter)


def test_module_constants():
    assert (nf.kSetKind, nf.kPlainEquivKind, nf.kConditionalKind, nf.kPrefixLen) == (110, 33, 73, 2)
    assert nf.kConditionalPrefix == b":I" and not hasattr(nf, "kConditionalSpec")
    assert nf.kClassInstanceSuffix == b":" and nf.kClassInstanceSuffixAsStr == ":"
    assert nf.kArgPrefixStr == ":a" and nf.kIterationSubscript == b"[]" and nf.kIterationSubscriptStr == "[]"
    assert (nf.kTypingModuleSymbol, nf.kTypingModuleSymbolDot, nf.kTypingModuleSymbolDotAny) == (
        b"()", b"().", b"().Any")
    assert (nf.kTypingModuleSymbolStr, nf.kTypingModuleSymbolDotStr, nf.kTypingModuleSymbolDotAnyStr) == (
        "()", "().", "().Any")
    assert (nf.kScopeIndexSep, nf.kScopeNameSep, nf.kModuleScopeName, nf.kWildcardScope, nf.kPackageDirScope) == (
        "|", ".", "", "*", "<dir>")
    assert nf._gSavedTokenizer is None or type(nf._gSavedTokenizer).__name__ == "CBytesTokenizer"


def test_importers_read_the_module_attributes_objects():
    native = probe.constants()
    assert list(native) == EXPORTED_CONSTANTS
    for name, value in native.items():
        if isinstance(value, int):
            assert value == getattr(nf, name)
        else:
            assert value is getattr(nf, name), name


def test_importer_built_against_a_header_with_one_more_entry_fails():
    with pytest.raises(ImportError, match="zorezive.namefacts does not export expected native function NonNestedRFind"):
        importlib.import_module("vorntest.namefacts_extra")


@pytest.mark.parametrize("name", INFO_BYTES)
def test_info_bytes_entries_are_module_functions_too(name):
    assert callable(getattr(nf, name))


@pytest.mark.parametrize("ibytes, kind", [
    (b"", 33), (b":", 33), (b"os.path", 33), (b":n", 110), (b":n12", 110), (b":u/p.py :n3", 117),
    (b":I(x) :n", 73), (b":\xe9", -23), (bytearray(b":c"), 99), (bytearray(), 33),
])
def test_get_info_bytes_kind(ibytes, kind):
    assert nf.GetInfoBytesKind(ibytes) == kind
    if type(ibytes) is bytes:
        assert probe.get_info_bytes_kind(ibytes) == kind


def test_get_info_bytes_kind_refuses_text():
    with pytest.raises(TypeError):
        nf.GetInfoBytesKind(":n")


@pytest.mark.parametrize("kind, expected", [(100, True), (109, True), (85, True), (99, False), (33, False),
                                            (77, False), (100.7, True)])
def test_is_def_kind(kind, expected):
    assert nf.IsDefKind(kind) is expected
    assert probe.is_def_kind(int(kind)) is expected
    assert nf._ByteCodeIsDefKind(kind) is (expected and type(kind) is int)


@pytest.mark.parametrize("kind, error, message", [
    (300, OverflowError, "value too large to convert to char"), ("d", TypeError, "an integer is required"),
])
def test_strict_is_def_kind_rejects_what_the_loose_one_takes(kind, error, message):
    with pytest.raises(error, match=message):
        nf.IsDefKind(kind)
    assert nf._ByteCodeIsDefKind(kind) is False
    assert nf.IsDefKind is not nf._ByteCodeIsDefKind


@pytest.mark.parametrize("value, expected", [("", True), (b"", True), ("a", False), ([], True)])
def test_is_top_level_module_scope(value, expected):
    assert nf.IsTopLevelModuleScope(value) is expected
    assert nf._ByteCode_IsTopLevelModuleScope(value) is expected
    assert probe.is_top_level_module_scope(value) == expected


def test_is_top_level_module_scope_of_none():
    with pytest.raises(TypeError, match="has no len"):
        nf.IsTopLevelModuleScope(None)
    with pytest.raises(TypeError, match="has no len"):
        probe.is_top_level_module_scope(None)
