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

// Interned names the location cache asks and reads by (loccache.cpp).
struct LocCacheNames {
  PyRef FindBuiltinMod;
  PyRef GetAllLocsForName;
  PyRef GetTypingLocations;
  PyRef IsStdlibModule;
  PyRef IsSitePackagesModule;
  PyRef GetImportNameForLocation;
  PyRef GetPrimaryLocation;
  PyRef GetSecondaryLocations;
  PyRef ListAllModuleNamesInDir;
  PyRef fPyConfig;
  PyRef version_triple;
  PyRef connect_while_alive;
  PyRef fLocation;
  PyRef fLocalName;
  PyRef fUrl;
  PyRef fAnalysisFactory;
  PyRef GetParentDir;
  PyRef union_;
  PyRef discard;
  PyRef types;
  PyRef init;
  PyRef import_resolution_changed;
  PyRef cb_import_resolution_changed;
  PyRef NoArgCallback;
  PyRef nestrecord;
  PyRef CreateImplicitPackageInfo;
  PyRef bytes_type;
  PyRef str_type;
  PyRef unicode_type;
  PyRef any_str_2;
  PyRef any_str_3;
  PyRef basestring;
};

// What the module owns.
struct State {
  PyRef module_dict;   // holds the one-slot tokenizer store _gSavedTokenizer
  PyRef ast_parse;     // ast.parse
  PyRef ast_constant;  // ast.Constant
  PyRef eval_mode;     // {"mode": "eval"}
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
  PyRef startswith;            // "startswith"
  LocCacheNames loc_cache_names;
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
// The instance scopes whose records are put together from the scope's own:
// its instance taken as a class's, and its parent's taken as the class of a
// method; a tuple of none to two names (a module scope builds none).
PyObject* InstanceScopesBuiltFrom(PyObject* scope_name);
PyObject* GetClassForInstanceName(PyObject* inst_name);
int LeafScopeNameHasIndex(PyObject* scope_name);

// ---- non-nested find and split (nonnested.cpp) ----

Py_ssize_t NonNestedFind(PyObject* text, PyObject* s, Py_ssize_t start, Py_ssize_t end, int reverse);
Py_ssize_t NonNestedFindBytes(PyObject* text_bytes, PyObject* s_bytes, Py_ssize_t start, Py_ssize_t end, int reverse);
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

// ---- compound info bytes and kind queries (compounds.cpp) ----

PyObject* JoinInfoBytes(PyObject* ibytes1, PyObject* ibytes2);
int InfoContains(PyObject* ibytes, PyObject* kinds);
int InfoDefinesScope(PyObject* ibytes);

// ---- class, literal, argument and decorator records (records.cpp) ----

PyObject* UnpackClassInfo(PyObject* ibytes);
PyObject* EncodeStringLiteral(PyObject* s);
PyObject* DecodeStringLiteral(PyObject* s);
PyObject* BuildLiteralInfo(PyObject* type_name, PyObject* literal);
PyObject* UnpackLiteralInfo(PyObject* info);
PyObject* BuildDecoratorInfo(Py_ssize_t index, PyObject* code);
PyObject* BuildArgInfo(Py_ssize_t arg_i, PyObject* callable_name);

// ---- def records and signatures (defrecords.cpp, signatures.cpp) ----

// parse_args, from_typeshed_pyi and is_builtins: truth values, nullptr for
// not given.
DefInfoObject* UnpackDefInfoStr(PyObject* info, PyObject* parse_args, PyObject* from_typeshed_pyi,
                                PyObject* is_builtins);
PyObject* ScopeNameDefinedByInfo(PyObject* ibytes);
// signature: bytes beginning with "(" (None: TypeError, as len() of it).
PyObject* TextArgInfoListForSignature(PyObject* signature, bool from_pyi_file, bool all_pos_only_args);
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

// Fills the accessor slots (17 to 31) of CSingleResolvedInfo's table (truth
// results 1, 0 or kTruthFailed).
void SetAccessorOps(api::SingleResolvedInfoOps* ops);
// Accessors the display names read as well. A None or missing loc_cache
// takes the registry's cache.
PyObject* GetClassNameOfInstance(SingleResolvedInfoObject* self);
PyObject* GetDefinedScopeName(SingleResolvedInfoObject* self);
PyObject* GetTypeHintBytes(SingleResolvedInfoObject* self);
PyObject* GetInstanceHintFromClassHint(SingleResolvedInfoObject* self);
PyObject* GetNamedTupleName(SingleResolvedInfoObject* self, PyObject* loc_cache);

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

// ---- record shapes (accessors.cpp) ----

// What the display names tell apart, in the order they test it.
inline constexpr int kShapeDefOrClass = 0;
inline constexpr int kShapeInstanceOrLiteral = 1;
inline constexpr int kShapeModule = 2;
inline constexpr int kShapeOther = 3;
bool IsTypeHintRecord(SingleResolvedInfoObject* self);
bool IsSingleResolvedInfo(PyObject* obj);
int RecordShape(SingleResolvedInfoObject* self);

// ---- method rows ----
//
// Each area file keeps the rows of the script functions it implements, each
// array ended by vorn::kMethodsEnd; module.cpp joins the module's own,
// resolved.cpp those of CSingleResolvedInfo.
extern const PyMethodDef kKindRows[];         // kinds.cpp
extern const PyMethodDef kScopeNameRows[];    // scopenames.cpp
extern const PyMethodDef kScopeBuildRows[];   // scopebuild.cpp
extern const PyMethodDef kNonNestedRows[];    // nonnested.cpp
extern const PyMethodDef kTrailerRows[];      // trailers.cpp
extern const PyMethodDef kPredicateRows[];    // predicates.cpp
extern const PyMethodDef kLiteralRows[];      // literals.cpp
extern const PyMethodDef kPrefixRows[];       // prefixes.cpp
extern const PyMethodDef kCompoundRows[];     // compounds.cpp
extern const PyMethodDef kRecordRows[];       // records.cpp
extern const PyMethodDef kDefRecordRows[];    // defrecords.cpp
extern const PyMethodDef kSignatureRows[];    // signatures.cpp
extern const PyMethodDef kResolvedRows[];     // resolved.cpp
extern const PyMethodDef kFullNameRows[];     // fullname.cpp
extern const PyMethodDef kDisplayNameRows[];  // displaynames.cpp
extern const PyMethodDef kUnwrapRows[];       // unwrap.cpp
// Methods of CSingleResolvedInfo kept beside their operations.
extern const PyMethodDef kAccessorMethodRows[];     // accessors.cpp
extern const PyMethodDef kDisplayNameMethodRows[];  // displaynames.cpp

}  // namespace zorezive::namefacts
