// Internal declarations of zorezive.namefacts, shared by its source files.
#pragma once

#include <Python.h>

#include <string_view>

#include "common/module.h"
#include "common/pyref.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"

namespace zorezive::namefacts {

namespace api = namefacts_api;
namespace textkit = textkit_api;
namespace quickpath = _quickpath_api;
using api::DefInfoObject;
using api::FullyScopedNameObject;
using api::InfoBytesBuilderObject;
using api::kIndexFailed;
using api::kTruthFailed;
using api::SingleResolvedInfoObject;
using vorn::PyRef;

// What the module owns.
struct State {
  PyRef module_dict;  // holds the one-slot tokenizer store _gSavedTokenizer
  PyRef ast_parse;    // ast.parse
  PyRef ast_constant; // ast.Constant
  PyRef eval_mode;    // {"mode": "eval"}
  // Outside modules imported with namefacts, for the info-bytes, location
  // and display-name operations.
  PyRef vgtk;
  PyRef location;
  PyRef pyutils;
  PyRef singleton;
  PyRef zorezive;
  // Classes of the resolved-symbol values and the location cache.
  PyRef single_resolved_info_class;
  PyRef fully_scoped_name_class;
  // Def records, signatures and the info-bytes builder.
  PyRef def_info_class;            // CDefInfo
  PyRef arg_text_info_class;       // CArgTextInfo
  PyRef info_bytes_builder_class;  // CInfoBytesBuilder
  PyRef star;                      // "*"
  PyRef double_star;               // "**"
  PyRef slash;                     // "/"
  PyRef location_cache_class;
  // Interned texts.
  PyRef saved_tokenizer_name;  // "_gSavedTokenizer"
  PyRef dot;                   // "."
  PyRef bar;                   // "|"
  PyRef colon;                 // ":"
  PyRef empty;                 // ""
  PyRef lsqb;                  // "["
  PyRef closing_paren;         // ")"
  PyRef comma;                 // ","
  PyRef pyi_suffix;            // ".pyi"
  PyRef semicolon;             // ";"
  PyRef semicolon_bytes;       // b";"
};
extern vorn::ModuleState<State> gState;

// ---- exported constants (kinds.cpp) ----
//
// Plain variables, because importers read them by address. Each object
// variable owns its reference for the life of the process, as the values
// importers hold through the address must.
#define ZOREZIVE_NAMEFACTS_DEFINE_CONSTANT_(kind, cname, ename, ctype, text) \
  ZOREZIVE_NAMEFACTS_CONSTANT_##kind(cname, ctype)
#define ZOREZIVE_NAMEFACTS_CONSTANT_Constant(cname, ctype) extern ctype cname;
#define ZOREZIVE_NAMEFACTS_CONSTANT_Function(cname, ctype)
ZOREZIVE_NAMEFACTS_ENTRIES(ZOREZIVE_NAMEFACTS_DEFINE_CONSTANT_)

// Fills the object constants with None, as they stand until the set-up
// defines them. 0 or -1.
int ResetConstants();
// Defines every kind, marker and scope-name constant and publishes them as
// module attributes. 0 or -1.
int DefineConstants(PyObject* module);

// ---- small shared helpers (helpers.cpp) ----

// The UTF-8 bytes of a text, read in place: a bytes object's own buffer or
// the UTF-8 form a str keeps; any other value goes through textkit's AsUtf8,
// whose result (or error) decides. data is nullptr for None.
struct Utf8Text {
  const char* data = nullptr;
  Py_ssize_t size = 0;
  PyRef owner;  // the converted bytes, when a conversion was needed

  std::string_view view() const { return {data, static_cast<size_t>(size)}; }
};
// False with the conversion's error set.
bool GetUtf8Text(PyObject* s, Utf8Text* out);

// textkit's AsStr and AsUtf8 of the whole value.
PyRef AsText(PyObject* s);
PyRef AsBytes(PyObject* s);

// A new _quickpath CBytesTokenizer over b (bytes or None), at its first token.
PyRef NewTokenizer(PyObject* b);

// TypeError "object of type 'NoneType' has no len()" (the interpreter's
// own wording, for any value without a length).
void RaiseNoLen(PyObject* value);
// AttributeError "'NoneType' object has no attribute '<name>'".
void RaiseNoneAttribute(const char* name);

// A truth result as the script sees it: True, False or no value.
PyObject* TruthObject(int truth);
// An index result: the integer, or no value.
PyObject* IndexObject(Py_ssize_t index);

// Writes one line to sys.stdout. 0 or -1.
int PrintLine(PyObject* text);

// Converts a value to a kind code the way a char parameter does: an integer
// (a float truncated), TypeError "an integer is required" without an integer
// form, OverflowError "value too large to convert to char" outside -128..127.
bool AsKindCode(PyObject* value, signed char* out);

// ---- scope names (scopenames.cpp, scopebuild.cpp) ----

PyObject* JoinTwoScopeNames(PyObject* first, PyObject* second);
PyObject* GetSpecializedClassName(PyObject* scope_name);
PyObject* ParentScopeName(PyObject* scope_name);
PyObject* LeafScopeName(PyObject* scope_name);
PyObject* ParentAndLeafScopeNames(PyObject* scope_name);
int IsInstanceScope(PyObject* scope_name);
PyObject* SplitScopeNameFromSuffixes(PyObject* scope_name);
PyObject* SplitScopeNames(PyObject* scope_name);
PyObject* AppendScopeSuffixes(PyObject* scope_name, PyObject* index, PyObject* subscripts);
PyObject* RemoveAllScopeSuffixes(PyObject* scope_name, PyObject* validate);
PyObject* RemoveAllScopeIndicies(PyObject* scope_name, PyObject* validate);
PyObject* RemoveAllScopeNameSubscripts(PyObject* scope_name);
PyObject* EnsureScopeNameIndicies(PyObject* scope_name);
PyObject* SpecializeScopeName(PyObject* scope_name, PyObject* specialized_cls_name);
int IsSingleScopeName(PyObject* s);
PyObject* GetInstanceNameForClass(PyObject* cls_name);
PyObject* GetClassForInstanceName(PyObject* inst_name);
int LeafScopeNameHasIndex(PyObject* scope_name);
// JoinScopeNames over n parts (n may be 0).
PyObject* JoinScopeNameParts(PyObject* const* parts, Py_ssize_t n);

// ---- non-nested find and split (nonnested.cpp) ----

Py_ssize_t NonNestedFind(PyObject* text, PyObject* s, Py_ssize_t start, Py_ssize_t end, int reverse);
Py_ssize_t NonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes, Py_ssize_t start, Py_ssize_t end,
                              int reverse);
PyObject* NonNestedSplit(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip);
PyObject* NonNestedSplitBytes(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip);
PyObject* NonNestedSplitUnicode(PyObject* text, PyObject* sep, Py_ssize_t start, Py_ssize_t end, int strip);
// The first (or last) offset of sep in text[start:end) at depth 0 outside
// string literals, over UTF-8 bytes read in place: -1 or -2 as above.
Py_ssize_t FindInUtf8(std::string_view text, std::string_view sep, Py_ssize_t start, Py_ssize_t end, bool reverse);

// ---- expression trailers and token lists (trailers.cpp) ----

PyObject* SplitTrailers(PyObject* s);

// ---- name and literal predicates (predicates.cpp) ----

int IsSingleNameWithSuffixes(PyObject* b, Py_ssize_t start_pos);
int IsPrivateName(PyObject* name);
int IsSemiPrivateName(PyObject* name, Py_ssize_t start_pos);
int AllDotsInSlice(PyObject* s, Py_ssize_t start, Py_ssize_t end);
int IsTupleLiteral(PyObject* code);
// fail_value nullptr means None.
PyObject* AsInt(PyObject* digits, PyObject* fail_value);
// s without redundant enclosing parentheses (s itself when it has none).
PyObject* DropParens(PyObject* s);

// ---- literal values (literals.cpp) ----

PyObject* ObjectForStringLiteral(PyObject* s);

// ---- location, scope and condition prefixes (prefixes.cpp) ----

PyObject* EncodeUrl(PyObject* u);
PyObject* DecodeUrl(PyObject* encoded);
PyObject* PrefixWithLocationAndScope(PyObject* info_bytes, PyObject* loc, PyObject* scope_name);
PyObject* PopLeadingPrefixes(PyObject* ibytes);
PyObject* BuildConditionalInfo(PyObject* cond, PyObject* info);
int IsPyiFileloc(PyObject* loc);

// ---- compound info bytes and kind queries (compounds.cpp) ----

PyObject* JoinInfoBytes(PyObject* ibytes1, PyObject* ibytes2);
int InfoContains(PyObject* ibytes, PyObject* kinds);
int InfoDefinesScope(PyObject* ibytes);
int InfoContainsEquiv(PyObject* ibytes);
// info_list: any iterable of values with loc, scope_name, conditional, ibytes.
PyObject* BuildInfoBytesForInfoList(PyObject* info_list, PyObject* default_loc, PyObject* default_scope_name);
// An iterator over the records of equivs that start with one of prefixes (a tuple).
PyObject* MatchingInfo(PyObject* equivs, PyObject* prefixes);

// ---- class, literal, argument and decorator records (records.cpp) ----

PyObject* UnpackClassInfo(PyObject* ibytes);
PyObject* EncodeStringLiteral(PyObject* s);
PyObject* DecodeStringLiteral(PyObject* s);
PyObject* BuildLiteralInfo(PyObject* type_name, PyObject* literal);
PyObject* UnpackLiteralInfo(PyObject* info);
PyObject* BuildDecoratorInfo(Py_ssize_t index, PyObject* code);
PyObject* BuildArgInfo(Py_ssize_t arg_i, PyObject* callable_name);
PyObject* BuildClassInfo(PyObject* scope_name, PyObject* index, PyObject* subscripts, PyObject* base_text);
PyObject* UnpackArgInfo(PyObject* ibytes);
PyObject* GetLogicalIndexFromInfoBytes(PyObject* ibytes);
PyObject* BuildTypingExprForInferredTypeHint(PyObject* name);
PyObject* UnpackTypingExprFromInferredTypeHint(PyObject* info);
int IsNamedTypingSymbol(PyObject* ibytes, PyObject* sym, Py_ssize_t start);
PyObject* GetFirstArgList(PyObject* ibytes);

// ---- def records and signatures (defrecords.cpp, signatures.cpp) ----

// parse_args, from_typeshed_pyi and is_builtins: truth values, nullptr for
// not given.
DefInfoObject* UnpackDefInfoStr(PyObject* info, PyObject* parse_args, PyObject* from_typeshed_pyi,
                                PyObject* is_builtins);
PyObject* BuildDefInfoStr(PyObject* prefix, PyObject* scope_name, PyObject* signature, PyObject* decorator_names);
PyObject* SplitDefSignature(PyObject* signature);
PyObject* ScopeNameDefinedByInfo(PyObject* ibytes);
// signature: bytes beginning with "(" (None: TypeError, as len() of it).
PyObject* TextArgInfoListForSignature(PyObject* signature, bool from_pyi_file, bool all_pos_only_args);
// arg_def_bytes: the bytes of one parameter (None: AttributeError).
PyObject* TextArgInfoForDefText(PyObject* arg_def_bytes, Py_ssize_t pos_index, bool kw_only, bool pos_only,
                                bool from_typeshed_pyi);
// UTF-8 decoded as textkit's AsStr decodes it (invalid bytes replaced).
PyRef Utf8ToText(std::string_view utf8);
// A str without the white space around it, as str.strip() gives it.
PyRef StrippedStr(PyObject* text);
// Utf8ToText, stripped.
PyRef StrippedText(std::string_view utf8);
// Make CDefInfo, CArgTextInfo and add them to the module. 0 or -1.
int AddDefInfoClass(PyObject* module);
int AddArgTextInfoClass(PyObject* module);

// ---- the info-bytes builder (infobuilder.cpp) ----

// Makes CInfoBytesBuilder and adds it to the module. 0 or -1.
int AddInfoBytesBuilderClass(PyObject* module);
// Makes gInfoBytesBuilder, for importers and as a module attribute. 0 or -1.
int PublishInfoBytesBuilder(PyObject* module);

// ---- resolved-symbol accessors (accessors.cpp) ----

// The accessors of a resolved meaning's record (slots 17 to 31 of
// CSingleResolvedInfo's table). Truth results are 1, 0 or kTruthFailed; a
// None or missing loc_cache takes the registry's cache.
int ClassNameMatches(SingleResolvedInfoObject* self, PyObject* cls_name);
int SingleClassNameMatches(SingleResolvedInfoObject* self, PyObject* cls_name);
PyObject* GetImportName(SingleResolvedInfoObject* self);
PyObject* GetClassNameOfInstance(SingleResolvedInfoObject* self);
PyObject* GetDefinedScopeName(SingleResolvedInfoObject* self);
PyObject* GetTypeHintBytes(SingleResolvedInfoObject* self);
int IsClassHint(SingleResolvedInfoObject* self);
PyObject* GetInstanceHintFromClassHint(SingleResolvedInfoObject* self);
PyObject* GetPlainEquivBytes(SingleResolvedInfoObject* self);
PyObject* UnpackSetInfo(SingleResolvedInfoObject* self);
PyObject* UnpackDecoratorInfo(SingleResolvedInfoObject* self);
PyObject* GetNamedTupleName(SingleResolvedInfoObject* self, PyObject* loc_cache);
PyObject* GetDefinitionFullyScoped(SingleResolvedInfoObject* self, PyObject* loc_cache);
int HasSubscripts(SingleResolvedInfoObject* self);
PyObject* GetFullyScopedSubscripts(SingleResolvedInfoObject* self);

// ---- resolved-symbol values (resolved.cpp, fullname.cpp) ----

// Make each class, publish it as a module attribute and keep it in the
// state (CSingleResolvedInfo with its operation table). 0 or -1.
int AddSingleResolvedInfoClass(PyObject* module);
int AddFullyScopedNameClass(PyObject* module);
// Two CFullyScopedName made from None and two empty texts are equal and hash
// alike: AssertionError otherwise. 0 or -1.
int CheckFullyScopedNameSelf();

PyObject* CreateSingleResolvedForInstance(PyObject* loc, PyObject* cls_name);
PyObject* CreateSingleResolvedForClass(PyObject* loc, PyObject* cls_name);
SingleResolvedInfoObject* SingleResolvedInfo(PyObject* ibytes, PyObject* loc, PyObject* scope_name,
                                             PyObject* conditional);
PyObject* FullyScopedName(PyObject* loc, PyObject* scope_name, PyObject* name);
FullyScopedNameObject* FullyScopedForScopeName(PyObject* loc, PyObject* scope_name);

PyObject* PyCreateSingleResolvedForInstance(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                            PyObject* kwnames);
PyObject* PyCreateSingleResolvedForClass(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames);
PyObject* PySingleResolvedInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyFullyScopedName(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyFullyScopedForScopeName(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ---- the location cache (loccache.cpp) ----

// Makes CLocationCache (after CDestroyable is bound) and publishes its
// table. 0 or -1.
int AddLocationCacheClass(PyObject* module);
// Whether obj is a CLocationCache (or of a subclass).
bool IsLocationCache(PyObject* obj);
// Its operations, for the other files of the module.
PyObject* LocCacheGetBuiltinLoc(api::LocationCacheObject* cache);
PyObject* LocCacheGetTypingLoc(api::LocationCacheObject* cache);
int LocCacheIsTypingLoc(api::LocationCacheObject* cache, PyObject* loc);

// ---- term unwrapping (unwrap.cpp) ----

// The term with enclosing parentheses dropped and a record's leading prefixes
// turned into its location and scope name; loc_cache nullptr or None takes
// the registry's cache.
PyObject* UnwrapTermAndPopPrefixes(PyObject* term, PyObject* loc_cache);
PyObject* PyUnwrapTermAndPopPrefixes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ---- record shapes (accessors.cpp) ----

// What the display names tell apart, in the order they test it.
inline constexpr int kShapeDefOrClass = 0;
inline constexpr int kShapeInstanceOrLiteral = 1;
inline constexpr int kShapeModule = 2;
inline constexpr int kShapeOther = 3;
bool IsTypeHintRecord(SingleResolvedInfoObject* self);
bool IsSingleResolvedInfo(PyObject* obj);
// Adds the accessors and the display name to CSingleResolvedInfo's methods. 0 or -1.
int AddAccessorMethods();
int RecordShape(SingleResolvedInfoObject* self);

// ---- display names (displaynames.cpp) ----

PyObject* PyDisableGetDisplayName(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyGetDisplaySubscripts(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyGetNamedTupleDisplayName(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// ---- script-visible forms, named as in the method table ----

// kinds.cpp
PyObject* PyIsDefKind(PyObject* module, PyObject* kind);
PyObject* PyGetInfoBytesKind(PyObject* module, PyObject* ibytes_ptr);
PyObject* PyByteCodeIsDefKind(PyObject* module, PyObject* kind);
PyObject* PyIsTopLevelModuleScope(PyObject* module, PyObject* scope_name);

// scopenames.cpp
PyObject* PyIsInstanceScope(PyObject* module, PyObject* scope_name);
PyObject* PySplitScopeNameFromSuffixes(PyObject* module, PyObject* scope_name);
PyObject* PyIsSingleScopeName(PyObject* module, PyObject* s);
PyObject* PyLeafScopeNameHasIndex(PyObject* module, PyObject* scope_name);
PyObject* PyGetSpecializedClassName(PyObject* module, PyObject* scope_name);
PyObject* PyGetClassForInstanceName(PyObject* module, PyObject* inst_name);
PyObject* PyIsSpecializedScope(PyObject* module, PyObject* scope_name);
PyObject* PySplitScopeNames(PyObject* module, PyObject* scope_name);
PyObject* PyParentScopeName(PyObject* module, PyObject* scope_name);
PyObject* PyLeafScopeName(PyObject* module, PyObject* scope_name);
PyObject* PyParentAndLeafScopeNames(PyObject* module, PyObject* scope_name);

// scopebuild.cpp
PyObject* PyAppendScopeIndex(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyAppendScopeSuffixes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyEnsureScopeNameIndicies(PyObject* module, PyObject* scope_name);
PyObject* PyRemoveAllScopeSuffixes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyRemoveAllScopeIndicies(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyRemoveAllScopeNameSubscripts(PyObject* module, PyObject* scope_name);
PyObject* PySpecializeScopeName(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyGetInstanceNameForClass(PyObject* module, PyObject* cls_name);
PyObject* PyJoinTwoScopeNames(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyJoinScopeNames(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// nonnested.cpp
PyObject* PyFindStringEnd(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyNonNestedFindBytes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyNonNestedFind(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyNonNestedFindStr(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyCountPriorSlashesUnicode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyGetStringTokenEndUnicode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyNonNestedSplitUnicode(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyNonNestedSplitBytes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyNonNestedSplit(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// trailers.cpp
PyObject* PySplitTrailers(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsAtomExpr(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsSingleName(PyObject* module, PyObject* text);
PyObject* PyTokenBytePartOfAlnum(PyObject* module, PyObject* b);
PyObject* PyJoinTokens(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyFindNestingEnd(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyFindNonNestedTokenInList(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsNameToken(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// predicates.cpp
PyObject* PyAsInt(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsFloat(PyObject* module, PyObject* x);
PyObject* PyIsSingleNameWithSuffixes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsPrivateName(PyObject* module, PyObject* name);
PyObject* PyIsSemiPrivateName(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyAllDotsInSlice(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PySplitImportModFromAttrib(PyObject* module, PyObject* dotted_name);
PyObject* PyIsTupleLiteral(PyObject* module, PyObject* code);
PyObject* PyIsIndexedArgName(PyObject* module, PyObject* s);
PyObject* PyDropParens(PyObject* module, PyObject* s);

// prefixes.cpp
PyObject* PyEncodeUrl(PyObject* module, PyObject* u);
PyObject* PyDecodeUrl(PyObject* module, PyObject* encoded);
PyObject* PyPrefixWithLocationAndScope(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyPopLeadingPrefixes(PyObject* module, PyObject* ibytes);
PyObject* PyBuildConditionalInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyIsPyiFileloc(PyObject* module, PyObject* loc);

// compounds.cpp
PyObject* PyJoinInfoBytes(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyInfoContains(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyInfoDefinesScope(PyObject* module, PyObject* ibytes);
PyObject* PyInfoContainsEquiv(PyObject* module, PyObject* ibytes);
PyObject* PyBuildInfoBytesForInfoList(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyMatchingInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// records.cpp
PyObject* PyUnpackClassInfo(PyObject* module, PyObject* ibytes);
PyObject* PyBuildLiteralInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyUnpackLiteralInfo(PyObject* module, PyObject* info);
PyObject* PyEncodeStringLiteral(PyObject* module, PyObject* s);
PyObject* PyDecodeStringLiteral(PyObject* module, PyObject* s);
PyObject* PyBuildArgInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyBuildDecoratorInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyBuildClassInfo(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyUnpackArgInfo(PyObject* module, PyObject* ibytes);
PyObject* PyGetLogicalIndexFromInfoBytes(PyObject* module, PyObject* ibytes);
PyObject* PyBuildTypingExprForInferredTypeHint(PyObject* module, PyObject* name);
PyObject* PyUnpackTypingExprFromInferredTypeHint(PyObject* module, PyObject* info);
PyObject* PyIsNamedTypingSymbol(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyGetFirstArgList(PyObject* module, PyObject* ibytes);

// defrecords.cpp, signatures.cpp
PyObject* PyBuildDefInfoStr(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyUnpackDefInfoStr(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyTextArgInfoListForSignature(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames);
PyObject* PyTextArgInfoForDefText(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PySplitDefSignature(PyObject* module, PyObject* signature);
PyObject* PyScopeNameDefinedByInfo(PyObject* module, PyObject* ibytes);

// literals.cpp
PyObject* PySubstituteTypeHints(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* PyObjectForStringLiteral(PyObject* module, PyObject* s);
PyObject* PyObjectForConstantLiteral(PyObject* module, PyObject* s);

}  // namespace zorezive::namefacts
