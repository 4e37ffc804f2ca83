// Public interface of zorezive.namefacts: the info-bytes kinds and markers,
// the scope-name constants, and the scope-name, source-scanning and
// info-bytes functions that the other analysis modules call natively.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.namefacts by name and fills every entry pointer below, or fails
// with the binding error set. Constants are bound by address: read them
// through the pointer every time (`*kSetPrefix`). GetInfoBytesKind, IsDefKind
// and IsTopLevelModuleScope are compiled into each importer.
//
// Results: an object result is a new reference, or nullptr with an
// exception set. A truth result is 1 or 0, or kTruthFailed (-2) with an
// exception set; an index result is the offset, -1 for "not found", or
// kIndexFailed (-2) with an exception set. Other modules test for these
// values, so namefacts keeps them rather than the common layer's kFailed.
//
// Optional arguments are passed explicitly at the native level: the
// finders' start 0, end kFindToEnd, reverse 0; the splitters' start 0, end
// kSplitToEnd, strip 0; nullptr for an optional object argument not given.
#pragma once

#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "vornbase/destroyable/destroyable_api.h"

namespace zorezive::namefacts_api {

inline constexpr char kModuleName[] = "zorezive.namefacts";

inline constexpr int kTruthFailed = -2;
inline constexpr Py_ssize_t kIndexFailed = -2;
inline constexpr Py_ssize_t kFindToEnd = -1;
inline constexpr Py_ssize_t kSplitToEnd = PY_SSIZE_T_MAX;

// Layouts of the info-bytes and resolved-symbol classes (further down).
struct InfoBytesBuilderObject;  // CInfoBytesBuilder
struct DefInfoObject;           // CDefInfo
struct SingleResolvedInfoObject;  // CSingleResolvedInfo
struct FullyScopedNameObject;   // CFullyScopedName
struct LocationCacheObject;     // CLocationCache (below)

// ---- CLocationCache ----
//
// The per-analysis cache of standard-module locations, import names and
// builtin string meanings; a CDestroyable whose fields follow the base's.
// Every field holds None (never nullptr) once the object exists. Maps and
// sets are dicts and sets owned by the cache; what it returns is the stored
// object itself, which callers do not change.
//
// Operation table, in slot order (slot 0 is CDestroyable's destroy). Object
// results are new references; truth results are 1, 0 or kTruthFailed; the
// fetches and GetPythonMajorVersion give 0 (the version's value) or
// kTruthFailed, each failure with an exception set.
struct LocationCacheOps {
  vornbase::destroyable_api::CDestroyableOps base;
  int (*FetchBuiltinLocs)(LocationCacheObject* self);                        // 1 _FetchBuiltinLocs
  int (*IsBuiltinLoc)(LocationCacheObject* self, PyObject* loc);             // 2
  PyObject* (*GetBuiltinLoc)(LocationCacheObject* self);                     // 3
  int (*FetchTypesLocs)(LocationCacheObject* self);                          // 4 _FetchTypesLocs
  int (*IsTypesLoc)(LocationCacheObject* self, PyObject* loc);               // 5
  PyObject* (*GetTypesLoc)(LocationCacheObject* self);                       // 6
  int (*FetchTypingLocs)(LocationCacheObject* self);                         // 7 _FetchTypingLocs
  int (*IsTypingLoc)(LocationCacheObject* self, PyObject* loc);              // 8
  PyObject* (*GetTypingLoc)(LocationCacheObject* self);                      // 9
  PyObject* (*GetTypingPyiLoc)(LocationCacheObject* self);                   // 10
  int (*IsPyiLocation)(LocationCacheObject* self, PyObject* loc);            // 11
  int (*IsStdlibModule)(LocationCacheObject* self, PyObject* loc);           // 12
  int (*IsSitePackagesModule)(LocationCacheObject* self, PyObject* loc);     // 13
  int (*GetPythonMajorVersion)(LocationCacheObject* self);                   // 14
  PyObject* (*GetPythonVersionTriple)(LocationCacheObject* self);            // 15
  PyObject* (*GetImportNameForLoc)(LocationCacheObject* self, PyObject* loc);         // 16
  PyObject* (*GetPrimaryLocForImportName)(LocationCacheObject* self, PyObject* name); // 17
  PyObject* (*GetImportNamesInPackage)(LocationCacheObject* self, PyObject* init_loc);  // 18
  PyObject* (*GetPrimaryLocation)(LocationCacheObject* self, PyObject* loc);          // 19
  PyObject* (*GetSecondaryLocations)(LocationCacheObject* self, PyObject* primary_loc);  // 20
  int (*ArePrimaryLocsEquivalent)(LocationCacheObject* self, PyObject* loc1, PyObject* loc2);  // 21
  PyObject* (*GetBuiltinTypeInstanceSingleResolved)(LocationCacheObject* self, PyObject* name);  // 22
  int (*FetchSingleResolveds)(LocationCacheObject* self);                    // 23
};

struct LocationCacheObject {
  vornbase::destroyable_api::CDestroyable base;  // table, handler map, destroyed flag
  PyObject* fAnalysisFactory;
  PyObject* _fBuiltinLoc;
  PyObject* _fAllBuiltinLocs;
  PyObject* _fTypesLoc;
  PyObject* _fAllTypesLocs;
  PyObject* _fTypingLoc;
  PyObject* _fAllTypingLocs;
  PyObject* _fPyiTypingLocs;
  PyObject* _fIsPyiLocationCache;
  PyObject* _fIsStdlibModuleCache;
  PyObject* _fIsSitePackagesModuleCache;
  PyObject* _fImportNameForLoc;
  PyObject* _fPrimaryLocForImportName;
  PyObject* _fImportNamesInPackageCache;
  PyObject* _fImplicitPackageInfoCache;
  PyObject* _fPrimaryLocationCache;
  PyObject* _fSecondaryLocationsCache;
  PyObject* _fBuiltinTypeInstanceSingleResolvedCache;
  PyObject* fBytesSingleResolved;
  PyObject* fStrSingleResolved;
  PyObject* fUnicodeSingleResolved;
  PyObject* fAnyStrSingleResolved;
  PyObject* fBaseStringSingleResolved;
  PyObject* fAllStringSingleResolveds;
  PyObject* _fPythonVersionTriple;

  const LocationCacheOps* ops() const { return reinterpret_cast<const LocationCacheOps*>(base.ops); }
};

// The main location of the builtins module, fetched on first use: a new
// reference to it or to None, or nullptr with an exception set. Compiled
// into every importer; reads the field directly.
inline PyObject* GetBuiltinLoc(LocationCacheObject* self) {
  if (self->_fBuiltinLoc == Py_None && self->ops()->FetchBuiltinLocs(self) < 0) return nullptr;
  Py_INCREF(self->_fBuiltinLoc);
  return self->_fBuiltinLoc;
}

// Filled by Bind().
inline PyTypeObject* LocationCacheType = nullptr;
inline const LocationCacheOps* LocationCacheTable = nullptr;

// ---- exported entries ----
//
// Kind constants: for each record kind, its two-byte prefix (bytes) and its
// kind code (the prefix's second byte). Markers: kClassInstanceSuffix ":",
// kIterationSubscript "[]", kTypingModuleSymbol "()", ...Dot "().",
// ...DotAny "().Any" (all bytes); kPrefixLen 2; the scope-name texts
// kScopeIndexSep "|", kModuleScopeName "", kWildcardScope "*" (str); the
// shared builder gInfoBytesBuilder.
//
// Functions, in the module's table order. The scope-name functions take a
// scope name as str or UTF-8 bytes and answer str. NonNestedFind and
// NonNestedFindBytes give the first (or, with reverse, the last) offset of s
// outside brackets and string literals; the splitters give the pieces of
// text cut at sep outside brackets and string literals.
#define ZOREZIVE_NAMEFACTS_OBJECT_(X, name) X(Constant, name, #name, PyObject*, "PyObject *")
#define ZOREZIVE_NAMEFACTS_KIND_(X, prefix, kind) \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, prefix) X(Constant, kind, #kind, signed char, "signed char")
#define ZOREZIVE_NAMEFACTS_OBJ1_(X, name) X(Function, name, #name, PyObject*(PyObject*), "PyObject *(PyObject *)")
#define ZOREZIVE_NAMEFACTS_OBJ2_(X, name) \
  X(Function, name, #name, PyObject*(PyObject*, PyObject*), "PyObject *(PyObject *, PyObject *)")
#define ZOREZIVE_NAMEFACTS_TRUTH1_(X, name) X(Function, name, #name, int(PyObject*), "int (PyObject *)")

#define ZOREZIVE_NAMEFACTS_ENTRIES(X)                                                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kSetPrefix, kSetKind)                                                                 \
  ZOREZIVE_NAMEFACTS_KIND_(X, kGetPrefix, kGetKind)                                                                 \
  ZOREZIVE_NAMEFACTS_KIND_(X, kSetTypeHintPrefix, kSetTypeHintKind)                                                 \
  ZOREZIVE_NAMEFACTS_KIND_(X, kNonlocalPrefix, kNonlocalKind)                                                       \
  ZOREZIVE_NAMEFACTS_KIND_(X, kGlobalPrefix, kGlobalKind)                                                           \
  ZOREZIVE_NAMEFACTS_KIND_(X, kWithinExprPrefix, kWithinExprKind)                                                   \
  ZOREZIVE_NAMEFACTS_KIND_(X, kImportPrefix, kImportKind)                                                           \
  ZOREZIVE_NAMEFACTS_KIND_(X, kFromImportPrefix, kFromImportKind)                                                   \
  ZOREZIVE_NAMEFACTS_KIND_(X, kImportAsNamePrefix, kImportAsNameKind)                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kDecoratorPrefix, kDecoratorKind)                                                     \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kClassInstanceSuffix)                                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kSpecificScopePrefix, kSpecificScopeKind)                                             \
  ZOREZIVE_NAMEFACTS_KIND_(X, kSpecificUrlPrefix, kSpecificUrlKind)                                                 \
  ZOREZIVE_NAMEFACTS_KIND_(X, kBuiltinModulePrefix, kBuiltinModuleKind)                                             \
  ZOREZIVE_NAMEFACTS_KIND_(X, kTypingModulePrefix, kTypingModuleKind)                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kBuiltinClassPrefix, kBuiltinClassKind)                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kTypedLiteralPrefix, kTypedLiteralKind)                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kArgPrefix, kArgKind)                                                                 \
  ZOREZIVE_NAMEFACTS_KIND_(X, kTypeHintPrefix, kTypeHintKind)                                                       \
  ZOREZIVE_NAMEFACTS_KIND_(X, kPlainEquivSpec, kPlainEquivKind)                                                     \
  ZOREZIVE_NAMEFACTS_KIND_(X, kExpressionEquivPrefix, kExpressionEquivKind)                                         \
  ZOREZIVE_NAMEFACTS_KIND_(X, kMethodPrefix, kMethodKind)                                                           \
  ZOREZIVE_NAMEFACTS_KIND_(X, kUnboundMethodPrefix, kUnboundMethodKind)                                             \
  ZOREZIVE_NAMEFACTS_KIND_(X, kFunctionPrefix, kFunctionKind)                                                       \
  ZOREZIVE_NAMEFACTS_KIND_(X, kClassPrefix, kClassKind)                                                             \
  ZOREZIVE_NAMEFACTS_KIND_(X, kSelfPrefix, kSelfKind)                                                               \
  ZOREZIVE_NAMEFACTS_KIND_(X, kInstancePrefix, kInstanceKind)                                                       \
  ZOREZIVE_NAMEFACTS_KIND_(X, kModulePrefix, kModuleKind)                                                           \
  ZOREZIVE_NAMEFACTS_KIND_(X, kInferredTypeHintPrefix, kInferredTypeHintKind)                                       \
  ZOREZIVE_NAMEFACTS_KIND_(X, kCalledPrefix, kCalledKind)                                                           \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kIterationSubscript)                                                                \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kTypingModuleSymbol)                                                                \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kTypingModuleSymbolDot)                                                             \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kTypingModuleSymbolDotAny)                                                          \
  X(Constant, kPrefixLen, "kPrefixLen", Py_ssize_t, "Py_ssize_t")                                                   \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kScopeIndexSep)                                                                     \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kModuleScopeName)                                                                   \
  ZOREZIVE_NAMEFACTS_OBJECT_(X, kWildcardScope)                                                                     \
  X(Constant, gInfoBytesBuilder, "gInfoBytesBuilder", InfoBytesBuilderObject*, "InfoBytesBuilderObject *")          \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, EncodeUrl)                                                                            \
  X(Function, PrefixWithLocationAndScope, "PrefixWithLocationAndScope", PyObject*(PyObject*, PyObject*, PyObject*), \
    "PyObject *(PyObject *, PyObject *, PyObject *)")                                                               \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, PopLeadingPrefixes)                                                                   \
  ZOREZIVE_NAMEFACTS_TRUTH1_(X, InfoDefinesScope)                                                                   \
  X(Function, InfoContains, "InfoContains", int(PyObject*, PyObject*), "int (PyObject *, PyObject *)")              \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, ScopeNameDefinedByInfo)                                                               \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, JoinInfoBytes)                                                                        \
  X(Function, UnpackDefInfoStr, "UnpackDefInfoStr", DefInfoObject*(PyObject*, PyObject*, PyObject*, PyObject*),     \
    "DefInfoObject *(PyObject *, PyObject *, PyObject *, PyObject *)")                                              \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, UnpackClassInfo)                                                                      \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, EncodeStringLiteral)                                                                  \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, DecodeStringLiteral)                                                                  \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, BuildLiteralInfo)                                                                     \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, UnpackLiteralInfo)                                                                    \
  X(Function, BuildDecoratorInfo, "BuildDecoratorInfo", PyObject*(Py_ssize_t, PyObject*),                           \
    "PyObject *(Py_ssize_t, PyObject *)")                                                                           \
  X(Function, BuildArgInfo, "BuildArgInfo", PyObject*(Py_ssize_t, PyObject*), "PyObject *(Py_ssize_t, PyObject *)") \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, CreateSingleResolvedForInstance)                                                      \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, CreateSingleResolvedForClass)                                                         \
  X(Function, SingleResolvedInfo, "SingleResolvedInfo",                                                            \
    SingleResolvedInfoObject*(PyObject*, PyObject*, PyObject*, PyObject*),                                          \
    "SingleResolvedInfoObject *(PyObject *, PyObject *, PyObject *, PyObject *)")                                   \
  X(Function, FullyScopedName, "FullyScopedName", PyObject*(PyObject*, PyObject*, PyObject*),                       \
    "PyObject *(PyObject *, PyObject *, PyObject *)")                                                               \
  X(Function, FullyScopedForScopeName, "FullyScopedForScopeName", FullyScopedNameObject*(PyObject*, PyObject*),     \
    "FullyScopedNameObject *(PyObject *, PyObject *)")                                                              \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, JoinTwoScopeNames)                                                                    \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, GetSpecializedClassName)                                                              \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, ParentScopeName)                                                                      \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, LeafScopeName)                                                                        \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, ParentAndLeafScopeNames)                                                              \
  ZOREZIVE_NAMEFACTS_TRUTH1_(X, IsInstanceScope)                                                                    \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, SplitScopeNameFromSuffixes)                                                           \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, SplitScopeNames)                                                                      \
  X(Function, AppendScopeSuffixes, "AppendScopeSuffixes", PyObject*(PyObject*, PyObject*, PyObject*),               \
    "PyObject *(PyObject *, PyObject *, PyObject *)")                                                               \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, RemoveAllScopeSuffixes)                                                               \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, RemoveAllScopeIndicies)                                                               \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, RemoveAllScopeNameSubscripts)                                                         \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, EnsureScopeNameIndicies)                                                              \
  ZOREZIVE_NAMEFACTS_OBJ2_(X, SpecializeScopeName)                                                                  \
  ZOREZIVE_NAMEFACTS_TRUTH1_(X, IsSingleScopeName)                                                                  \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, GetInstanceNameForClass)                                                              \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, InstanceScopesBuiltFrom)                                                              \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, GetClassForInstanceName)                                                              \
  X(Function, NonNestedFind, "NonNestedFind", Py_ssize_t(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int),        \
    "Py_ssize_t (PyObject *, PyObject *, Py_ssize_t, Py_ssize_t, int)")                                             \
  X(Function, NonNestedFindBytes, "NonNestedFindBytes",                                                            \
    Py_ssize_t(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int),                                                  \
    "Py_ssize_t (PyObject *, PyObject *, Py_ssize_t, Py_ssize_t, int)")                                             \
  X(Function, NonNestedSplit, "NonNestedSplit", PyObject*(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int),       \
    "PyObject *(PyObject *, PyObject *, Py_ssize_t, Py_ssize_t, int)")                                              \
  X(Function, NonNestedSplitBytes, "NonNestedSplitBytes",                                                          \
    PyObject*(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int),                                                   \
    "PyObject *(PyObject *, PyObject *, Py_ssize_t, Py_ssize_t, int)")                                              \
  X(Function, NonNestedSplitUnicode, "NonNestedSplitUnicode",                                                      \
    PyObject*(PyObject*, PyObject*, Py_ssize_t, Py_ssize_t, int),                                                   \
    "PyObject *(PyObject *, PyObject *, Py_ssize_t, Py_ssize_t, int)")                                              \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, SplitTrailers)                                                                        \
  X(Function, IsSingleNameWithSuffixes, "IsSingleNameWithSuffixes", int(PyObject*, Py_ssize_t),                     \
    "int (PyObject *, Py_ssize_t)")                                                                                 \
  ZOREZIVE_NAMEFACTS_TRUTH1_(X, IsPrivateName)                                                                      \
  X(Function, IsSemiPrivateName, "IsSemiPrivateName", int(PyObject*, Py_ssize_t), "int (PyObject *, Py_ssize_t)")   \
  ZOREZIVE_NAMEFACTS_OBJ1_(X, ObjectForStringLiteral)                                                               \
  X(Function, AllDotsInSlice, "AllDotsInSlice", int(PyObject*, Py_ssize_t, Py_ssize_t),                             \
    "int (PyObject *, Py_ssize_t, Py_ssize_t)")                                                                     \
  ZOREZIVE_NAMEFACTS_TRUTH1_(X, IsTupleLiteral)

VORN_DECLARE_ENTRIES(ZOREZIVE_NAMEFACTS_ENTRIES)

// ---- inline operations every importer compiles in ----

// The kind code of an info-bytes record (read through a pointer to its first
// byte; the bytes end with a 0 byte): its second byte when the first is ":",
// else the plain-equivalent kind "!". Leading prefixes are not removed, so a
// record that starts with a location prefix reports "u".
inline signed char GetInfoBytesKind(const char* ibytes_ptr) {
  if (ibytes_ptr[0] == ':' && ibytes_ptr[1] != '\0') return static_cast<signed char>(ibytes_ptr[1]);
  return '!';
}

// Whether the kind is one of the def kinds: function "d", method "m" or
// unbound method "U".
inline bool IsDefKind(signed char kind) { return kind == 'd' || kind == 'm' || kind == 'U'; }

// Whether scope_name is the module's scope name (its length is 0); -2 with
// the length's error set.
inline int IsTopLevelModuleScope(PyObject* scope_name) {
  const Py_ssize_t n = PyObject_Size(scope_name);
  if (n < 0) return kTruthFailed;
  return n == 0;
}

// ---- resolved-symbol values ----

struct SingleResolvedInfoOps;

// Object layout of CSingleResolvedInfo (final class): one resolved meaning.
// Read the fields; never write them (values are hashed by them).
struct SingleResolvedInfoObject {
  PyObject_HEAD
  const SingleResolvedInfoOps* ops;
  signed char kind;       // GetInfoBytesKind of ibytes
  PyObject* ibytes;       // bytes: one record without leading prefixes
  PyObject* loc;          // the location the record is read in, or None
  PyObject* scope_name;   // str, or None
  PyObject* conditional;  // the condition text (bytes), or None
};

// Operation table of CSingleResolvedInfo, in slot order; call it as
// value->ops->IsDef(value). A leading underscore of the script name is
// dropped from the member's name. Object results are new references, or
// nullptr with an exception set; truth results are 1 or 0, or kTruthFailed
// with an exception set (the kind tests never fail).
struct SingleResolvedInfoOps {
  // _Init: (re)sets the four fields as the constructor does; 0, or -1 with
  // an exception set (TypeError for an ibytes that is not bytes).
  int (*Init)(SingleResolvedInfoObject* self, PyObject* ibytes, PyObject* loc, PyObject* scope_name,
              PyObject* conditional);
  PyObject* (*AsTuple)(SingleResolvedInfoObject* self);  // _AsTuple: (ibytes, loc, scope_name, conditional)
  PyObject* (*Prefix)(SingleResolvedInfoObject* self);   // the kind prefix, bytes
  int (*HasPrefix)(SingleResolvedInfoObject* self, PyObject* prefix);  // _HasPrefix: bytes or tuple of bytes
  int (*IsDef)(SingleResolvedInfoObject* self);
  int (*IsClass)(SingleResolvedInfoObject* self);
  int (*IsMethod)(SingleResolvedInfoObject* self);
  int (*IsBoundMethod)(SingleResolvedInfoObject* self);
  int (*IsUnboundMethod)(SingleResolvedInfoObject* self);
  int (*IsFunction)(SingleResolvedInfoObject* self);
  int (*IsInstance)(SingleResolvedInfoObject* self);
  int (*IsModule)(SingleResolvedInfoObject* self);
  int (*IsLiteral)(SingleResolvedInfoObject* self);
  int (*IsTypeHint)(SingleResolvedInfoObject* self);
  int (*IsPlainEquiv)(SingleResolvedInfoObject* self);
  int (*IsDecorator)(SingleResolvedInfoObject* self);
  int (*IsImportInfo)(SingleResolvedInfoObject* self);
  // Accessors of the record; loc_cache nullptr or None means the analysis
  // manager's location cache.
  int (*ClassNameMatches)(SingleResolvedInfoObject* self, PyObject* cls_name);  // str or tuple of str
  int (*SingleClassNameMatches)(SingleResolvedInfoObject* self, PyObject* cls_name);  // _SingleClassNameMatches
  PyObject* (*GetImportName)(SingleResolvedInfoObject* self);
  PyObject* (*GetClassNameOfInstance)(SingleResolvedInfoObject* self);
  PyObject* (*GetDefinedScopeName)(SingleResolvedInfoObject* self);
  PyObject* (*GetTypeHintBytes)(SingleResolvedInfoObject* self);
  int (*IsClassHint)(SingleResolvedInfoObject* self);
  PyObject* (*GetInstanceHintFromClassHint)(SingleResolvedInfoObject* self);
  PyObject* (*GetPlainEquivBytes)(SingleResolvedInfoObject* self);
  PyObject* (*UnpackSetInfo)(SingleResolvedInfoObject* self);
  PyObject* (*UnpackDecoratorInfo)(SingleResolvedInfoObject* self);
  PyObject* (*GetNamedTupleName)(SingleResolvedInfoObject* self, PyObject* loc_cache);
  PyObject* (*GetDefinitionFullyScoped)(SingleResolvedInfoObject* self, PyObject* loc_cache);
  int (*HasSubscripts)(SingleResolvedInfoObject* self);
  PyObject* (*GetFullyScopedSubscripts)(SingleResolvedInfoObject* self);
};

// Object layout of CFullyScopedName: a name as seen from one scope of one
// file. Read the fields; never write them.
struct FullyScopedNameObject {
  PyObject_HEAD
  PyObject* loc;         // the location, or None
  PyObject* scope_name;  // str, or None
  PyObject* name;        // str, or None
};

inline constexpr char kSingleResolvedInfoClass[] = "CSingleResolvedInfo";
inline constexpr char kFullyScopedNameClass[] = "CFullyScopedName";

// The classes and CSingleResolvedInfo's operation table, filled by Bind()
// (new references kept for the life of the process).
inline PyTypeObject* SingleResolvedInfoClass = nullptr;
inline const SingleResolvedInfoOps* SingleResolvedInfoTable = nullptr;
inline PyTypeObject* FullyScopedNameClass = nullptr;

inline bool BindResolvedClasses(vorn::binding::Importer& importer) {
  return vorn::binding::KeepType(SingleResolvedInfoClass,
                                 importer.TypeWithTable(kSingleResolvedInfoClass, sizeof(SingleResolvedInfoObject),
                                                        SingleResolvedInfoTable)) &&
         vorn::binding::KeepType(FullyScopedNameClass,
                                 importer.Type(kFullyScopedNameClass, sizeof(FullyScopedNameObject)));
}

// ---- CDefInfo, CArgTextInfo and CInfoBytesBuilder ----
//
// Importers bind the three classes by name with a size check, and
// CInfoBytesBuilder with its operation table; gInfoBytesBuilder (an exported
// constant, above) is the one builder every module uses.

// Object layout of CDefInfo: one unpacked def record, its fields set once.
struct DefInfoObject {
  PyObject_HEAD
  PyObject* prefix;         // bytes: the kind prefix ":d", ":m" or ":U"
  PyObject* scope_name;     // str: the def's scope name, leaf index included
  PyObject* signature;      // str: "(" parameters ")" and any "->" hint; "()" when there is none
  PyObject* decorators;     // list of str in record order, or the empty tuple
  PyObject* arg_info_list;  // list of CArgTextInfo, or None when parameters were not parsed
  PyObject* return_hint;    // str, or None
};

// Object layout of CArgTextInfo: one parameter of a signature (or one
// argument of a call). The constructor stores what it is given, so every
// field is an object: name, prefix ("*", "**", or "/" and "*" for the
// markers), type_hint and value are str or None, pos_index an int (-1 for a
// keyword-only, star or marker record), pos_only and kw_only bools.
struct ArgTextInfoObject {
  PyObject_HEAD
  PyObject* name;
  PyObject* pos_index;
  PyObject* prefix;
  PyObject* type_hint;
  PyObject* value;
  PyObject* pos_only;
  PyObject* kw_only;
};

// Operation table of CInfoBytesBuilder, in slot order. Each returns a new
// bytes record, or nullptr with an exception set; a script subclass's
// override is honoured.
struct InfoBytesBuilderOps {
  // ":n" and the decimal index.
  PyObject* (*SetInfo)(InfoBytesBuilderObject* self, Py_ssize_t index);
  // ":f", the module text, one blank and the imported name (bytes or str,
  // as UTF-8; None is a TypeError).
  PyObject* (*FromImportInfo)(InfoBytesBuilderObject* self, PyObject* from_name, PyObject* import_name);
};

// Object layout of CInfoBytesBuilder: no fields besides its table.
struct InfoBytesBuilderObject {
  PyObject_HEAD
  const InfoBytesBuilderOps* ops;
};

inline constexpr char kDefInfoClass[] = "CDefInfo";
inline constexpr char kArgTextInfoClass[] = "CArgTextInfo";
inline constexpr char kInfoBytesBuilderClass[] = "CInfoBytesBuilder";

// The classes as bound (new references kept for the life of the process).
inline PyTypeObject* DefInfoClass = nullptr;
inline PyTypeObject* ArgTextInfoClass = nullptr;
inline PyTypeObject* InfoBytesBuilderClass = nullptr;
inline const InfoBytesBuilderOps* InfoBytesBuilderTable = nullptr;

inline bool BindDefRecordClasses(vorn::binding::Importer& importer) {
  return vorn::binding::KeepType(DefInfoClass, importer.Type(kDefInfoClass, sizeof(DefInfoObject))) &&
         vorn::binding::KeepType(ArgTextInfoClass, importer.Type(kArgTextInfoClass, sizeof(ArgTextInfoObject))) &&
         vorn::binding::KeepType(InfoBytesBuilderClass,
                                 importer.TypeWithTable(kInfoBytesBuilderClass, sizeof(InfoBytesBuilderObject),
                                                        InfoBytesBuilderTable));
}

// Imports zorezive.namefacts and fills every entry and class above. Returns
// 0, or -1 with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  return VORN_BIND_ENTRIES(importer, ZOREZIVE_NAMEFACTS_ENTRIES) && BindResolvedClasses(importer) &&
                 BindDefRecordClasses(importer) &&
                 vorn::binding::KeepType(LocationCacheType, importer.TypeWithTable("CLocationCache",
                                                                                   sizeof(LocationCacheObject),
                                                                                   LocationCacheTable))
             ? 0
             : -1;
}

}  // namespace zorezive::namefacts_api
