// zorezive.namefacts: the info-bytes vocabulary and the scope-name and
// source-scanning operations of the analysis modules. Module init, method
// table and docstrings.
#include "common/binding.h"
#include "common/methods.h"
#include "common/module.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {

vorn::ModuleState<State> gState;

namespace {

using vorn::Interned;
using vorn::Import;

PyDoc_STRVAR(kModuleDoc,
             "Info-bytes kinds and markers, scope names, and finding and splitting Python source\n"
             "outside brackets and string literals.");

// ---- docstrings, in the order of the method table ----

PyDoc_STRVAR(kFullyScopedNameDoc,
             "FullyScopedName(loc, scope_name, name) -> CFullyScopedName\n\n"
             "The name as seen from scope_name in loc, made without the constructor's checks.");
PyDoc_STRVAR(kFullyScopedForScopeNameDoc,
             "FullyScopedForScopeName(loc, scope_name) -> CFullyScopedName\n\n"
             "The scope itself as seen from its parent: (loc, parent, leaf); (loc, '', '') for the\n"
             "module scope.");
PyDoc_STRVAR(kCreateSingleResolvedForInstanceDoc,
             "CreateSingleResolvedForInstance(loc, cls_name) -> CSingleResolvedInfo\n\n"
             "An instance of the class cls_name: the record ':i' with the class as scope name.");
PyDoc_STRVAR(kCreateSingleResolvedForClassDoc,
             "CreateSingleResolvedForClass(loc, cls_name) -> CSingleResolvedInfo\n\n"
             "The class cls_name: the record ':c' + cls_name, read in the class's parent scope.");
PyDoc_STRVAR(kSingleResolvedInfoDoc,
             "SingleResolvedInfo(ibytes, loc, scope_name, conditional) -> CSingleResolvedInfo\n\n"
             "The meaning, made without the constructor's argument handling.");

PyDoc_STRVAR(kIsInstanceScopeDoc,
             "IsInstanceScope(scope_name) -> bool\n\n"
             "Whether the name (str or bytes) ends with ':' or begins with ':i'.");
PyDoc_STRVAR(kSplitTrailersDoc,
             "SplitTrailers(text) -> list of str\n\n"
             "The base expression followed by its trailers ('.name', '(...)', '[...]').");
PyDoc_STRVAR(kIsAtomExprDoc,
             "IsAtomExpr(text) -> bool\n\n"
             "Whether the text is an atom followed only by trailers, judged by its tokens.");
PyDoc_STRVAR(kIsSingleNameDoc, "IsSingleName(text) -> bool\n\nWhether the text holds one name token.");
PyDoc_STRVAR(kTokenBytePartOfAlnumDoc,
             "_TokenBytePartOfAlnum(b) -> bool\n\n"
             "Whether the byte b (-128 to 127) is '_' or an ASCII letter or digit.");
PyDoc_STRVAR(kJoinTokensDoc,
             "JoinTokens(tok_list) -> bytes\n\n"
             "The tokens joined with blanks only where they would run together, and after ':';\n"
             "comments and error tokens are left out.");
PyDoc_STRVAR(kFindNestingEndDoc,
             "FindNestingEnd(tok_list, pos) -> int\n\n"
             "Index of the token that closes the nesting begun at pos, or len(tok_list).");
PyDoc_STRVAR(kFindNonNestedTokenInListDoc,
             "FindNonNestedTokenInList(tok_list, tok, start) -> int\n\n"
             "Index of the first token equal to tok outside brackets from start, or len(tok_list).");
PyDoc_STRVAR(kAppendScopeIndexDoc,
             "AppendScopeIndex(scope_name, index) -> str\n\n"
             "scope_name with '|index|' appended and every part given an index.");
PyDoc_STRVAR(kAppendScopeSuffixesDoc,
             "AppendScopeSuffixes(scope_name, index, subscripts) -> str\n\n"
             "scope_name with '|index|', the subscripts and any instance suffix ':' appended.");
PyDoc_STRVAR(kEnsureScopeNameIndiciesDoc,
             "EnsureScopeNameIndicies(scope_name) -> str\n\n"
             "The name with '|0|' given to every part without an index; the argument itself when\n"
             "every part has one.");
PyDoc_STRVAR(kSplitScopeNameFromSuffixesDoc,
             "SplitScopeNameFromSuffixes(scope_name) -> (name, index, subscripts or None)\n\n"
             "The name without the index and subscripts of its last part (an instance suffix\n"
             "stays on it).");
PyDoc_STRVAR(kIsSingleScopeNameDoc,
             "IsSingleScopeName(s) -> bool\n\n"
             "Whether s is one scope-name part: a name, an optional index, optional subscripts.");
PyDoc_STRVAR(kRemoveAllScopeSuffixesDoc,
             "RemoveAllScopeSuffixes(scope_name, validate=False) -> str\n\n"
             "The name with the indexes and subscripts of every part removed.");
PyDoc_STRVAR(kRemoveAllScopeIndiciesDoc,
             "RemoveAllScopeIndicies(scope_name, validate=False) -> str\n\n"
             "The name with the index of every part removed.");
PyDoc_STRVAR(kLeafScopeNameHasIndexDoc,
             "LeafScopeNameHasIndex(scope_name) -> bool\n\n"
             "Whether the last part holds '|' outside its subscripts.");
PyDoc_STRVAR(kAsIntDoc,
             "AsInt(digits, fail_value=None) -> int\n\n"
             "The integer a decimal text holds, or fail_value.");
PyDoc_STRVAR(kFindStringEndDoc,
             "FindStringEnd(text, pos=0) -> int\n\n"
             "The end of the string literal that opens at pos, or pos when none opens there.");
PyDoc_STRVAR(kNonNestedFindBytesDoc,
             "NonNestedFindBytes(text_bytes, s_bytes, start=0, end=-1, reverse=False) -> int\n\n"
             "Offset of the first (or last) s_bytes outside brackets and string literals, or -1.");
PyDoc_STRVAR(kNonNestedFindDoc,
             "NonNestedFind(text, s, start=0, end=-1, reverse=False) -> int\n\n"
             "As NonNestedFindBytes over str or bytes; offsets in the text's own units.");
PyDoc_STRVAR(kNonNestedFindStrDoc, "NonNestedFindStr(text, s, start=0, end=-1, reverse=False) -> int");
PyDoc_STRVAR(kCountPriorSlashesUnicodeDoc,
             "_CountPriorSlashesUnicode(text, i) -> int\n\nNumber of backslashes just before i.");
PyDoc_STRVAR(kGetStringTokenEndUnicodeDoc,
             "_GetStringTokenEndUnicode(text, i) -> int\n\n"
             "Offset just past the string literal whose opening quote is at i.");
PyDoc_STRVAR(kNonNestedSplitUnicodeDoc, "NonNestedSplitUnicode(text, sep, start, end, strip) -> list of str");
PyDoc_STRVAR(kNonNestedSplitBytesDoc, "NonNestedSplitBytes(text, sep, start, end, strip) -> list of bytes");
PyDoc_STRVAR(kNonNestedSplitDoc,
             "NonNestedSplit(text, sep, start=0, end=sys.maxsize, strip=False) -> list\n\n"
             "The pieces of text[start:end] cut at sep outside brackets and string literals.");
PyDoc_STRVAR(kGetSpecializedClassNameDoc,
             "GetSpecializedClassName(scope_name) -> str or None\n\n"
             "The leading parts up to the first one with subscripts.");
PyDoc_STRVAR(kRemoveAllScopeNameSubscriptsDoc,
             "RemoveAllScopeNameSubscripts(scope_name) -> str\n\nThe name without any subscripts.");
PyDoc_STRVAR(kSpecializeScopeNameDoc,
             "SpecializeScopeName(scope_name, specialized_cls_name) -> str\n\n"
             "scope_name with the subscripts of the specialized class put after its class part.");
PyDoc_STRVAR(kGetInstanceNameForClassDoc, "GetInstanceNameForClass(cls_name) -> cls_name + ':'");
PyDoc_STRVAR(kGetClassForInstanceNameDoc,
             "GetClassForInstanceName(inst_name) -> str\n\n"
             "The class scope name of an instance scope name.");
PyDoc_STRVAR(kIsSpecializedScopeDoc, "IsSpecializedScope(scope_name) -> bool\n\nWhether '[' occurs in it.");
PyDoc_STRVAR(kSplitScopeNamesDoc, "SplitScopeNames(scope_name) -> list of str\n\nThe parts of the name.");
PyDoc_STRVAR(kJoinTwoScopeNamesDoc, "JoinTwoScopeNames(first, second) -> str");
PyDoc_STRVAR(kJoinScopeNamesDoc, "JoinScopeNames(*parts) -> str\n\nThe parts joined with '.'.");
PyDoc_STRVAR(kIsNameTokenDoc, "IsNameToken(s) -> bool\n\nWhether s is exactly one name token.");
PyDoc_STRVAR(kParentScopeNameDoc,
             "ParentScopeName(scope_name) -> str or None\n\nThe lexical parent's scope name.");
PyDoc_STRVAR(kLeafScopeNameDoc, "LeafScopeName(scope_name) -> str\n\nThe last part of the name.");
PyDoc_STRVAR(kParentAndLeafScopeNamesDoc, "ParentAndLeafScopeNames(scope_name) -> (parent, leaf)");
PyDoc_STRVAR(kSubstituteTypeHintsDoc,
             "SubstituteTypeHints(hint, mapping, multi_tok_mapping=None) -> str or None\n\n"
             "Return source after substituting all tokens in mapping");
PyDoc_STRVAR(kIsFloatDoc, "IsFloat(x) -> bool\n\nWhether the text spells a float and not an integer.");
PyDoc_STRVAR(kByteCodeIsDefKindDoc, "_ByteCodeIsDefKind(kind) -> bool\n\nWhether kind equals a def kind code.");
PyDoc_STRVAR(kIsSingleNameWithSuffixesDoc,
             "IsSingleNameWithSuffixes(b, start_pos) -> bool\n\n"
             "Whether the UTF-8 text from start_pos is one name with an optional '|n|' and ':'.");
PyDoc_STRVAR(kIsPrivateNameDoc, "IsPrivateName(name) -> bool");
PyDoc_STRVAR(kIsSemiPrivateNameDoc,
             "IsSemiPrivateName(name, start_pos=0) -> bool\n\n"
             "Whether exactly one underscore begins the name at start_pos.");
PyDoc_STRVAR(kObjectForStringLiteralDoc,
             "ObjectForStringLiteral(s) -> str or None\n\nThe value of the string literal s.");
PyDoc_STRVAR(kObjectForConstantLiteralDoc,
             "ObjectForConstantLiteral(s) -> value\n\n"
             "The value of a constant literal, with an optional sign; SyntaxError otherwise.");
PyDoc_STRVAR(kAllDotsInSliceDoc, "AllDotsInSlice(s, start, end) -> bool");
PyDoc_STRVAR(kByteCodeIsTopLevelModuleScopeDoc, "_ByteCode_IsTopLevelModuleScope(scope_name) -> bool");
PyDoc_STRVAR(kSplitImportModFromAttribDoc,
             "SplitImportModFromAttrib(dotted_name) -> (module, attribute or None)\n\n"
             "The import text split at its last '.'.");
PyDoc_STRVAR(kIsTupleLiteralDoc, "IsTupleLiteral(code) -> bool");
PyDoc_STRVAR(kIsIndexedArgNameDoc, "IsIndexedArgName(s) -> bool\n\nWhether s begins with ':a'.");
PyDoc_STRVAR(kDropParensDoc, "_DropParens(s) -> str\n\ns without redundant enclosing parentheses.");
PyDoc_STRVAR(kGetNamedTupleDisplayNameDoc,
             "_GetNamedTupleDisplayName(single, loc_cache) -> (CFullyScopedName or None, kind or None)\n\n"
             "The display name of a named-tuple class, instance or hint of the typing module.");
PyDoc_STRVAR(kGetDisplaySubscriptsDoc,
             "_GetDisplaySubscripts(subscripts, loc, scope, loc_cache=None) -> str\n\n"
             "The subscripts with each type shown by the display name of what it resolves to.");
PyDoc_STRVAR(kUnwrapTermAndPopPrefixesDoc,
             "UnwrapTermAndPopPrefixes(term, loc_cache=None) -> CFullyScopedName\n\n"
             "The term without enclosing parentheses; a record's leading prefixes become the\n"
             "term's location and scope name.");
PyDoc_STRVAR(kIsDefKindDoc, "IsDefKind(kind) -> bool\n\nWhether the kind code is a def kind.");
PyDoc_STRVAR(kGetInfoBytesKindDoc,
             "GetInfoBytesKind(ibytes_ptr) -> int\n\nThe kind code of an info-bytes record.");
PyDoc_STRVAR(kEncodeUrlDoc,
             "EncodeUrl(u) -> bytes\n\n"
             "The URL (str or bytes) as bytes without blanks or colons; a local file's URL loses\n"
             "its 'file:'.");
PyDoc_STRVAR(kDecodeUrlDoc, "DecodeUrl(encoded) -> bytes\n\nThe URL an encoded URL stands for.");
PyDoc_STRVAR(kPrefixWithLocationAndScopeDoc,
             "PrefixWithLocationAndScope(info_bytes, loc, scope_name) -> bytes\n\n"
             "The record with the location and scope prefixes that it lacks put in front.");
PyDoc_STRVAR(kPopLeadingPrefixesDoc,
             "PopLeadingPrefixes(ibytes) -> (list of prefixes or None, rest)\n\n"
             "The prefixes that lead the record, and what follows them.");
PyDoc_STRVAR(kBuildConditionalInfoDoc,
             "BuildConditionalInfo(cond, info) -> bytes\n\nThe record led by the condition ':I(cond) '.");
PyDoc_STRVAR(kIsPyiFilelocDoc, "IsPyiFileloc(loc) -> bool\n\nWhether loc.fUrl ends with '.pyi'.");
PyDoc_STRVAR(kJoinInfoBytesDoc,
             "JoinInfoBytes(ibytes1, ibytes2) -> bytes\n\n"
             "Two sorted compounds merged into one sorted compound, a shared record once.");
PyDoc_STRVAR(kInfoContainsDoc,
             "InfoContains(ibytes, kinds) -> bool\n\n"
             "Whether the prefix kinds (bytes), or any of an iterable of them, occurs in ibytes.");
PyDoc_STRVAR(kInfoDefinesScopeDoc,
             "InfoDefinesScope(ibytes) -> bool\n\nWhether ibytes mentions a class or def record.");
PyDoc_STRVAR(kInfoContainsEquivDoc,
             "InfoContainsEquiv(ibytes) -> bool\n\n"
             "Whether ibytes holds no set, get, nonlocal or within-expression marker.");
PyDoc_STRVAR(kBuildInfoBytesForInfoListDoc,
             "BuildInfoBytesForInfoList(info_list, default_loc, default_scope_name) -> bytes\n\n"
             "The meanings as one compound read in default_loc and default_scope_name, each\n"
             "record with the prefixes it needs there; in list order, not sorted.");
PyDoc_STRVAR(kMatchingInfoDoc,
             "MatchingInfo(equivs, *prefixes) -> iterator\n\n"
             "The records of equivs (split at ';') that start with one of prefixes.");
PyDoc_STRVAR(kUnpackClassInfoDoc,
             "UnpackClassInfo(ibytes) -> (scope_name, index, subscripts or None, bases text)\n\n"
             "The parts of a class record.");
PyDoc_STRVAR(kBuildLiteralInfoDoc,
             "BuildLiteralInfo(type_name, literal) -> bytes\n\n"
             "The typed literal record of an instance of type_name, with the literal's text.");
PyDoc_STRVAR(kUnpackLiteralInfoDoc,
             "UnpackLiteralInfo(info) -> (type text or None, literal text or None)\n\n"
             "The parts of a typed literal record; the literal keeps its escapes.");
PyDoc_STRVAR(kEncodeStringLiteralDoc,
             "EncodeStringLiteral(s) -> bytes\n\nThe text with ':' and ';' escaped as \\x3a and \\x3b.");
PyDoc_STRVAR(kDecodeStringLiteralDoc,
             "DecodeStringLiteral(s) -> bytes or str\n\nThe text with the escapes of EncodeStringLiteral undone.");
PyDoc_STRVAR(kBuildArgInfoDoc,
             "BuildArgInfo(arg_i, callable_name) -> bytes\n\nThe argument record of parameter arg_i.");
PyDoc_STRVAR(kBuildDecoratorInfoDoc,
             "BuildDecoratorInfo(index, code) -> bytes\n\nThe record of the index'th decorator.");
PyDoc_STRVAR(kBuildClassInfoDoc,
             "BuildClassInfo(scope_name, index, subscripts, base_text) -> bytes\n\n"
             "The class record; index and subscripts go on a leaf without an index.");
PyDoc_STRVAR(kUnpackArgInfoDoc,
             "UnpackArgInfo(ibytes) -> (index or None, callable text or None)\n\nThe parts of an argument record.");
PyDoc_STRVAR(kGetLogicalIndexFromInfoBytesDoc,
             "GetLogicalIndexFromInfoBytes(ibytes) -> int or None\n\n"
             "The index of a set, get or set-type-hint record.");
PyDoc_STRVAR(kBuildTypingExprForInferredTypeHintDoc,
             "BuildTypingExprForInferredTypeHint(name) -> bytes\n\nThe typing-module member name, marked.");
PyDoc_STRVAR(kUnpackTypingExprFromInferredTypeHintDoc,
             "UnpackTypingExprFromInferredTypeHint(info) -> bytes or None\n\n"
             "What follows the typing-module marker '().'.");
PyDoc_STRVAR(kIsNamedTypingSymbolDoc,
             "IsNamedTypingSymbol(ibytes, sym, start=0) -> bool\n\n"
             "Whether ibytes begins at start with sym, bare or as a typing-module member.");
PyDoc_STRVAR(kGetFirstArgListDoc,
             "GetFirstArgList(ibytes) -> list of bytes or None\n\n"
             "The argument texts of the first call in an expression, not stripped.");
PyDoc_STRVAR(kBuildDefInfoStrDoc,
             "BuildDefInfoStr(prefix, scope_name, signature, decorator_names) -> bytes\n\n"
             "The def record: prefix, scope name, signature, then ' @' and each decorator.");
PyDoc_STRVAR(kUnpackDefInfoStrDoc,
             "UnpackDefInfoStr(info, parse_args=None, from_typeshed_pyi=False, is_builtins=False) -> CDefInfo\n\n"
             "The parts of a def record; with parse_args, its parameters and return hint too.");
PyDoc_STRVAR(kTextArgInfoListForSignatureDoc,
             "_TextArgInfoListForSignature(signature, from_pyi_file, all_pos_only_args=False) -> list\n\n"
             "A CArgTextInfo for each parameter of the list that opens the signature (bytes).");
PyDoc_STRVAR(kTextArgInfoForDefTextDoc,
             "_TextArgInfoForDefText(arg_def_bytes, pos_index, kw_only, pos_only, from_typeshed_pyi)\n"
             "  -> CArgTextInfo\n\n"
             "The CArgTextInfo of one parameter's text.");
PyDoc_STRVAR(kSplitDefSignatureDoc,
             "SplitDefSignature(signature) -> (parameters or None, return hint or None)\n\n"
             "The parameter list with its parentheses, and what follows it ('->' and the hint).");
PyDoc_STRVAR(kScopeNameDefinedByInfoDoc,
             "ScopeNameDefinedByInfo(ibytes) -> str or None\n\n"
             "The scope name that a class or def record defines.");
PyDoc_STRVAR(kIsTopLevelModuleScopeDoc, "IsTopLevelModuleScope(scope_name) -> bool");

// In the order the module binds its functions.
PyMethodDef kMethods[] = {
    vorn::Method<&PyFullyScopedName>("FullyScopedName", kFullyScopedNameDoc),
    vorn::Method<&PyFullyScopedForScopeName>("FullyScopedForScopeName", kFullyScopedForScopeNameDoc),
    vorn::Method<&PyCreateSingleResolvedForInstance>("CreateSingleResolvedForInstance",
                                                     kCreateSingleResolvedForInstanceDoc),
    vorn::Method<&PyCreateSingleResolvedForClass>("CreateSingleResolvedForClass", kCreateSingleResolvedForClassDoc),
    vorn::Method<&PySingleResolvedInfo>("SingleResolvedInfo", kSingleResolvedInfoDoc),
    vorn::MethodO<&PyIsInstanceScope>("IsInstanceScope", kIsInstanceScopeDoc),
    vorn::Method<&PySplitTrailers>("SplitTrailers", kSplitTrailersDoc),
    vorn::Method<&PyIsAtomExpr>("IsAtomExpr", kIsAtomExprDoc),
    vorn::MethodO<&PyIsSingleName>("IsSingleName", kIsSingleNameDoc),
    vorn::MethodO<&PyTokenBytePartOfAlnum>("_TokenBytePartOfAlnum", kTokenBytePartOfAlnumDoc),
    vorn::Method<&PyJoinTokens>("JoinTokens", kJoinTokensDoc),
    vorn::Method<&PyFindNestingEnd>("FindNestingEnd", kFindNestingEndDoc),
    vorn::Method<&PyFindNonNestedTokenInList>("FindNonNestedTokenInList", kFindNonNestedTokenInListDoc),
    vorn::Method<&PyAppendScopeIndex>("AppendScopeIndex", kAppendScopeIndexDoc),
    vorn::Method<&PyAppendScopeSuffixes>("AppendScopeSuffixes", kAppendScopeSuffixesDoc),
    vorn::MethodO<&PyEnsureScopeNameIndicies>("EnsureScopeNameIndicies", kEnsureScopeNameIndiciesDoc),
    vorn::MethodO<&PySplitScopeNameFromSuffixes>("SplitScopeNameFromSuffixes", kSplitScopeNameFromSuffixesDoc),
    vorn::MethodO<&PyIsSingleScopeName>("IsSingleScopeName", kIsSingleScopeNameDoc),
    vorn::Method<&PyRemoveAllScopeSuffixes>("RemoveAllScopeSuffixes", kRemoveAllScopeSuffixesDoc),
    vorn::Method<&PyRemoveAllScopeIndicies>("RemoveAllScopeIndicies", kRemoveAllScopeIndiciesDoc),
    vorn::MethodO<&PyLeafScopeNameHasIndex>("LeafScopeNameHasIndex", kLeafScopeNameHasIndexDoc),
    vorn::Method<&PyAsInt>("AsInt", kAsIntDoc),
    vorn::Method<&PyFindStringEnd>("FindStringEnd", kFindStringEndDoc),
    vorn::Method<&PyNonNestedFindBytes>("NonNestedFindBytes", kNonNestedFindBytesDoc),
    vorn::Method<&PyNonNestedFind>("NonNestedFind", kNonNestedFindDoc),
    vorn::Method<&PyNonNestedFindStr>("NonNestedFindStr", kNonNestedFindStrDoc),
    vorn::Method<&PyCountPriorSlashesUnicode>("_CountPriorSlashesUnicode", kCountPriorSlashesUnicodeDoc),
    vorn::Method<&PyGetStringTokenEndUnicode>("_GetStringTokenEndUnicode", kGetStringTokenEndUnicodeDoc),
    vorn::Method<&PyNonNestedSplitUnicode>("NonNestedSplitUnicode", kNonNestedSplitUnicodeDoc),
    vorn::Method<&PyNonNestedSplitBytes>("NonNestedSplitBytes", kNonNestedSplitBytesDoc),
    vorn::Method<&PyNonNestedSplit>("NonNestedSplit", kNonNestedSplitDoc),
    vorn::MethodO<&PyGetSpecializedClassName>("GetSpecializedClassName", kGetSpecializedClassNameDoc),
    vorn::MethodO<&PyRemoveAllScopeNameSubscripts>("RemoveAllScopeNameSubscripts", kRemoveAllScopeNameSubscriptsDoc),
    vorn::Method<&PySpecializeScopeName>("SpecializeScopeName", kSpecializeScopeNameDoc),
    vorn::MethodO<&PyGetInstanceNameForClass>("GetInstanceNameForClass", kGetInstanceNameForClassDoc),
    vorn::MethodO<&PyGetClassForInstanceName>("GetClassForInstanceName", kGetClassForInstanceNameDoc),
    vorn::MethodO<&PyIsSpecializedScope>("IsSpecializedScope", kIsSpecializedScopeDoc),
    vorn::MethodO<&PySplitScopeNames>("SplitScopeNames", kSplitScopeNamesDoc),
    vorn::Method<&PyJoinTwoScopeNames>("JoinTwoScopeNames", kJoinTwoScopeNamesDoc),
    vorn::Method<&PyJoinScopeNames>("JoinScopeNames", kJoinScopeNamesDoc),
    vorn::Method<&PyIsNameToken>("IsNameToken", kIsNameTokenDoc),
    vorn::MethodO<&PyParentScopeName>("ParentScopeName", kParentScopeNameDoc),
    vorn::MethodO<&PyLeafScopeName>("LeafScopeName", kLeafScopeNameDoc),
    vorn::MethodO<&PyParentAndLeafScopeNames>("ParentAndLeafScopeNames", kParentAndLeafScopeNamesDoc),
    vorn::Method<&PySubstituteTypeHints>("SubstituteTypeHints", kSubstituteTypeHintsDoc),
    vorn::MethodO<&PyIsFloat>("IsFloat", kIsFloatDoc),
    vorn::MethodO<&PyByteCodeIsDefKind>("_ByteCodeIsDefKind", kByteCodeIsDefKindDoc),
    vorn::Method<&PyIsSingleNameWithSuffixes>("IsSingleNameWithSuffixes", kIsSingleNameWithSuffixesDoc),
    vorn::MethodO<&PyIsPrivateName>("IsPrivateName", kIsPrivateNameDoc),
    vorn::Method<&PyIsSemiPrivateName>("IsSemiPrivateName", kIsSemiPrivateNameDoc),
    vorn::MethodO<&PyObjectForStringLiteral>("ObjectForStringLiteral", kObjectForStringLiteralDoc),
    vorn::MethodO<&PyObjectForConstantLiteral>("ObjectForConstantLiteral", kObjectForConstantLiteralDoc),
    vorn::Method<&PyAllDotsInSlice>("AllDotsInSlice", kAllDotsInSliceDoc),
    vorn::MethodO<&PyIsTopLevelModuleScope>("_ByteCode_IsTopLevelModuleScope", kByteCodeIsTopLevelModuleScopeDoc),
    vorn::MethodO<&PySplitImportModFromAttrib>("SplitImportModFromAttrib", kSplitImportModFromAttribDoc),
    vorn::MethodO<&PyIsTupleLiteral>("IsTupleLiteral", kIsTupleLiteralDoc),
    vorn::MethodO<&PyIsIndexedArgName>("IsIndexedArgName", kIsIndexedArgNameDoc),
    vorn::MethodO<&PyDropParens>("_DropParens", kDropParensDoc),
    vorn::Method<&PyGetNamedTupleDisplayName>("_GetNamedTupleDisplayName", kGetNamedTupleDisplayNameDoc),
    vorn::Method<&PyGetDisplaySubscripts>("_GetDisplaySubscripts", kGetDisplaySubscriptsDoc),
    vorn::Method<&PyUnwrapTermAndPopPrefixes>("UnwrapTermAndPopPrefixes", kUnwrapTermAndPopPrefixesDoc),
    vorn::MethodO<&PyIsDefKind>("IsDefKind", kIsDefKindDoc),
    vorn::MethodO<&PyGetInfoBytesKind>("GetInfoBytesKind", kGetInfoBytesKindDoc),
    vorn::MethodO<&PyIsTopLevelModuleScope>("IsTopLevelModuleScope", kIsTopLevelModuleScopeDoc),
    vorn::MethodO<&PyEncodeUrl>("EncodeUrl", kEncodeUrlDoc),
    vorn::MethodO<&PyDecodeUrl>("DecodeUrl", kDecodeUrlDoc),
    vorn::Method<&PyPrefixWithLocationAndScope>("PrefixWithLocationAndScope", kPrefixWithLocationAndScopeDoc),
    vorn::MethodO<&PyPopLeadingPrefixes>("PopLeadingPrefixes", kPopLeadingPrefixesDoc),
    vorn::Method<&PyBuildConditionalInfo>("BuildConditionalInfo", kBuildConditionalInfoDoc),
    vorn::MethodO<&PyIsPyiFileloc>("IsPyiFileloc", kIsPyiFilelocDoc),
    vorn::Method<&PyJoinInfoBytes>("JoinInfoBytes", kJoinInfoBytesDoc),
    vorn::Method<&PyInfoContains>("InfoContains", kInfoContainsDoc),
    vorn::MethodO<&PyInfoDefinesScope>("InfoDefinesScope", kInfoDefinesScopeDoc),
    vorn::MethodO<&PyInfoContainsEquiv>("InfoContainsEquiv", kInfoContainsEquivDoc),
    vorn::Method<&PyBuildInfoBytesForInfoList>("BuildInfoBytesForInfoList", kBuildInfoBytesForInfoListDoc),
    vorn::Method<&PyMatchingInfo>("MatchingInfo", kMatchingInfoDoc),
    vorn::MethodO<&PyUnpackClassInfo>("UnpackClassInfo", kUnpackClassInfoDoc),
    vorn::Method<&PyBuildLiteralInfo>("BuildLiteralInfo", kBuildLiteralInfoDoc),
    vorn::MethodO<&PyUnpackLiteralInfo>("UnpackLiteralInfo", kUnpackLiteralInfoDoc),
    vorn::MethodO<&PyEncodeStringLiteral>("EncodeStringLiteral", kEncodeStringLiteralDoc),
    vorn::MethodO<&PyDecodeStringLiteral>("DecodeStringLiteral", kDecodeStringLiteralDoc),
    vorn::Method<&PyBuildArgInfo>("BuildArgInfo", kBuildArgInfoDoc),
    vorn::Method<&PyBuildDecoratorInfo>("BuildDecoratorInfo", kBuildDecoratorInfoDoc),
    vorn::Method<&PyBuildClassInfo>("BuildClassInfo", kBuildClassInfoDoc),
    vorn::MethodO<&PyUnpackArgInfo>("UnpackArgInfo", kUnpackArgInfoDoc),
    vorn::MethodO<&PyGetLogicalIndexFromInfoBytes>("GetLogicalIndexFromInfoBytes", kGetLogicalIndexFromInfoBytesDoc),
    vorn::MethodO<&PyBuildTypingExprForInferredTypeHint>("BuildTypingExprForInferredTypeHint",
                                                         kBuildTypingExprForInferredTypeHintDoc),
    vorn::MethodO<&PyUnpackTypingExprFromInferredTypeHint>("UnpackTypingExprFromInferredTypeHint",
                                                           kUnpackTypingExprFromInferredTypeHintDoc),
    vorn::Method<&PyIsNamedTypingSymbol>("IsNamedTypingSymbol", kIsNamedTypingSymbolDoc),
    vorn::MethodO<&PyGetFirstArgList>("GetFirstArgList", kGetFirstArgListDoc),
    vorn::Method<&PyBuildDefInfoStr>("BuildDefInfoStr", kBuildDefInfoStrDoc),
    vorn::Method<&PyUnpackDefInfoStr>("UnpackDefInfoStr", kUnpackDefInfoStrDoc),
    vorn::Method<&PyTextArgInfoListForSignature>("_TextArgInfoListForSignature", kTextArgInfoListForSignatureDoc),
    vorn::Method<&PyTextArgInfoForDefText>("_TextArgInfoForDefText", kTextArgInfoForDefTextDoc),
    vorn::MethodO<&PySplitDefSignature>("SplitDefSignature", kSplitDefSignatureDoc),
    vorn::MethodO<&PyScopeNameDefinedByInfo>("ScopeNameDefinedByInfo", kScopeNameDefinedByInfoDoc),
    vorn::kMethodsEnd};

// ---- set-up ----

int MakeState(PyObject* module) {
  State& s = *gState;
  s.module_dict = PyRef::Borrow(PyModule_GetDict(module));
  s.saved_tokenizer_name = Interned("_gSavedTokenizer");
  s.dot = Interned(".");
  s.bar = Interned("|");
  s.colon = Interned(":");
  s.empty = Interned("");
  s.lsqb = Interned("[");
  s.closing_paren = Interned(")");
  s.comma = Interned(",");
  s.pyi_suffix = Interned(".pyi");
  s.semicolon = Interned(";");
  s.semicolon_bytes = PyRef::Steal(PyBytes_FromStringAndSize(";", 1));
  s.eval_mode = PyRef::Steal(Py_BuildValue("{s:s}", "mode", "eval"));
  return s.module_dict && s.saved_tokenizer_name && s.dot && s.bar && s.colon && s.empty && s.lsqb &&
                 s.closing_paren && s.comma && s.pyi_suffix && s.semicolon && s.semicolon_bytes && s.eval_mode
             ? 0
             : -1;
}

// The interpreter-level imports, in the module's order; those used later
// are kept in the state.
int ImportModules() {
  State& s = *gState;
  const PyRef ast = Import("sys") && Import("typing") ? Import("ast") : PyRef();
  if (!ast) return -1;
  s.ast_parse = PyRef::Steal(PyObject_GetAttrString(ast.get(), "parse"));
  s.ast_constant = s.ast_parse ? PyRef::Steal(PyObject_GetAttrString(ast.get(), "Constant")) : PyRef();
  if (!s.ast_constant || !Import("zorezive._quickpath") || !Import("zorezive.textkit")) return -1;
  s.vgtk = Import("guiutils.vgtk");
  s.zorezive = s.vgtk ? Import("zorezive") : PyRef();
  s.location = s.zorezive ? Import("vornbase.location") : PyRef();
  s.pyutils = s.location ? Import("vornbase.pyutils") : PyRef();
  if (!s.pyutils || !Import("vornbase")) return -1;
  s.singleton = Import("singleton");
  return s.singleton ? 0 : -1;
}

int ExecNamefacts(PyObject* module) {
  // The table of exported entries first, the constants still None.
  if (MakeState(module) < 0 || ResetConstants() < 0 || !VORN_EXPORT_ENTRIES(module, ZOREZIVE_NAMEFACTS_ENTRIES)) {
    return -1;
  }
  if (AddSingleResolvedInfoClass(module) < 0 || AddFullyScopedNameClass(module) < 0 || AddDefInfoClass(module) < 0 ||
      AddArgTextInfoClass(module) < 0 || AddInfoBytesBuilderClass(module) < 0) {
    return -1;
  }
  if (textkit::Bind() < 0 || quickpath::Bind() < 0 || vornbase::destroyable_api::Bind() < 0) return -1;
  if (AddAccessorMethods() < 0 || AddLocationCacheClass(module) < 0) return -1;
  if (ImportModules() < 0 || DefineConstants(module) < 0) return -1;
  if (vorn::AssertionsEnabled() && CheckFullyScopedNameSelf() < 0) return -1;
  if (PublishInfoBytesBuilder(module) < 0) return -1;
  return PyDict_SetItem(gState->module_dict.get(), gState->saved_tokenizer_name.get(), Py_None);
}

vorn::ModuleInfo gInfo{
    .qualified_name = api::kModuleName, .short_name = "namefacts", .exec = ExecNamefacts, .state = &gState};

}  // namespace

}  // namespace zorezive::namefacts

PyMODINIT_FUNC PyInit_namefacts() {
  return vorn::DefineModule<zorezive::namefacts::gInfo>(zorezive::namefacts::kModuleDoc,
                                                       zorezive::namefacts::kMethods);
}
