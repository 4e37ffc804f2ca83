// The info-bytes kinds, markers and scope-name constants, and the kind
// tests GetInfoBytesKind and IsDefKind in their script forms.
#include <string>
#include <type_traits>

#include "common/methods.h"
#include "zorezive/namefacts/namefacts.h"

namespace zorezive::namefacts {

// A Constant row of the entry list becomes a variable definition with a zero value, so object
// pointers start as null until ResetConstants puts None in them.
#define ZOREZIVE_NAMEFACTS_DEFINE_Constant(cname, ctype) ctype cname{};
#define ZOREZIVE_NAMEFACTS_DEFINE_Function(cname, ctype)
// Pastes the row's kind onto the macro name to pick one of the two definitions above; a Function
// row expands to nothing because its code is defined elsewhere.
#define ZOREZIVE_NAMEFACTS_DEFINE_(kind, cname, ename, ctype, text) ZOREZIVE_NAMEFACTS_DEFINE_##kind(cname, ctype)
// Expanded ahead of the unnamed namespace, so the variables belong to zorezive::namefacts itself
// and not to this source file alone.
ZOREZIVE_NAMEFACTS_ENTRIES(ZOREZIVE_NAMEFACTS_DEFINE_)

namespace {

// One record kind: its prefix and kind variables and their names. The
// condition kind "I" has no variables: it is a module attribute only.
struct KindRow {
  const char* prefix_name;
  const char* kind_name;
  char letter;
  // The address of the variable, not its value: the table can stay const while DefineKinds writes
  // through it. Null in the 'I' row, together with kind.
  PyObject** prefix;
  signed char* kind;
};

// In the order the module defines them.
const KindRow kKinds[] = {
    {"kSetPrefix", "kSetKind", 'n', &kSetPrefix, &kSetKind},
    {"kGetPrefix", "kGetKind", 'g', &kGetPrefix, &kGetKind},
    {"kSetTypeHintPrefix", "kSetTypeHintKind", 'H', &kSetTypeHintPrefix, &kSetTypeHintKind},
    {"kNonlocalPrefix", "kNonlocalKind", 'o', &kNonlocalPrefix, &kNonlocalKind},
    {"kGlobalPrefix", "kGlobalKind", 'G', &kGlobalPrefix, &kGlobalKind},
    {"kWithinExprPrefix", "kWithinExprKind", 'h', &kWithinExprPrefix, &kWithinExprKind},
    {"kImportPrefix", "kImportKind", 'p', &kImportPrefix, &kImportKind},
    {"kFromImportPrefix", "kFromImportKind", 'f', &kFromImportPrefix, &kFromImportKind},
    {"kImportAsNamePrefix", "kImportAsNameKind", 'A', &kImportAsNamePrefix, &kImportAsNameKind},
    {"kDecoratorPrefix", "kDecoratorKind", '@', &kDecoratorPrefix, &kDecoratorKind},
    {"kSpecificScopePrefix", "kSpecificScopeKind", 's', &kSpecificScopePrefix, &kSpecificScopeKind},
    {"kSpecificUrlPrefix", "kSpecificUrlKind", 'u', &kSpecificUrlPrefix, &kSpecificUrlKind},
    {"kBuiltinModulePrefix", "kBuiltinModuleKind", 'B', &kBuiltinModulePrefix, &kBuiltinModuleKind},
    {"kTypingModulePrefix", "kTypingModuleKind", 'T', &kTypingModulePrefix, &kTypingModuleKind},
    {"kBuiltinClassPrefix", "kBuiltinClassKind", 'b', &kBuiltinClassPrefix, &kBuiltinClassKind},
    {"kTypedLiteralPrefix", "kTypedLiteralKind", 't', &kTypedLiteralPrefix, &kTypedLiteralKind},
    {"kArgPrefix", "kArgKind", 'a', &kArgPrefix, &kArgKind},
    {"kTypeHintPrefix", "kTypeHintKind", 'y', &kTypeHintPrefix, &kTypeHintKind},
    {"kPlainEquivSpec", "kPlainEquivKind", '!', &kPlainEquivSpec, &kPlainEquivKind},
    {"kExpressionEquivPrefix", "kExpressionEquivKind", 'O', &kExpressionEquivPrefix, &kExpressionEquivKind},
    {"kMethodPrefix", "kMethodKind", 'm', &kMethodPrefix, &kMethodKind},
    {"kUnboundMethodPrefix", "kUnboundMethodKind", 'U', &kUnboundMethodPrefix, &kUnboundMethodKind},
    {"kFunctionPrefix", "kFunctionKind", 'd', &kFunctionPrefix, &kFunctionKind},
    {"kClassPrefix", "kClassKind", 'c', &kClassPrefix, &kClassKind},
    {"kSelfPrefix", "kSelfKind", 'l', &kSelfPrefix, &kSelfKind},
    {"kInstancePrefix", "kInstanceKind", 'i', &kInstancePrefix, &kInstanceKind},
    {"kModulePrefix", "kModuleKind", 'M', &kModulePrefix, &kModuleKind},
    {"kInferredTypeHintPrefix", "kInferredTypeHintKind", 'Y', &kInferredTypeHintPrefix, &kInferredTypeHintKind},
    {"kConditionalPrefix", "kConditionalKind", 'I', nullptr, nullptr},
    {"kCalledPrefix", "kCalledKind", 'C', &kCalledPrefix, &kCalledKind},
};

// The address of a constant that holds an object reference; nullptr for
// the kind codes, the size and the typed builder pointer.
template <class T>
constexpr PyObject** ObjectSlot(T* variable) {
  // The test is on the declared type, so a typed pointer such as gInfoBytesBuilder gives nullptr
  // even though it refers to an object. ResetConstants skips those entries.
  if constexpr (std::is_same_v<T, PyObject*>) {
    return variable;
  } else {
    return nullptr;
  }
}

// Every exported constant, object slots filled in.
PyObject** const kObjectConstants[] = {
#define ZOREZIVE_NAMEFACTS_ADDRESS_Constant(cname) ObjectSlot(&cname),
#define ZOREZIVE_NAMEFACTS_ADDRESS_Function(cname)
#define ZOREZIVE_NAMEFACTS_ADDRESS_(kind, cname, ename, ctype, text) ZOREZIVE_NAMEFACTS_ADDRESS_##kind(cname)
    ZOREZIVE_NAMEFACTS_ENTRIES(ZOREZIVE_NAMEFACTS_ADDRESS_)};

// Prefix constants are shared, not interned: the value itself is the one
// object every module reads.
PyObject* Intern(PyObject* value) { return value; }

// Replaces an owned constant; the previous value (None) is released.
void SetConstant(PyObject*& slot, PyObject* owned) { vorn::SetRef(slot, owned); }

// The target is either the update dict or the module, and this picks the matching call. Both calls
// take their own reference, so the caller still owns value.
int SetAttr(PyObject* target, const char* name, PyObject* value) {
  return PyDict_Check(target) ? PyDict_SetItemString(target, name, value) : PyObject_SetAttrString(target, name, value);
}

// Adds name -> value to the attribute update, taking over `owned`.
int AddOwned(PyObject* update, const char* name, PyObject* owned) {
  // A null value means the call that made it failed, so callers can pass a constructor's result
  // straight in without a check of their own.
  if (!owned) return -1;
  const int r = SetAttr(update, name, owned);
  Py_DECREF(owned);
  return r;
}

// The kinds in table order: each prefix and its code; the "I" pair becomes
// module attributes at once, the others wait for the update.
int DefineKinds(PyObject* module, PyObject* update) {
  for (const KindRow& row : kKinds) {
    // For the row 'n' this spells ":n"; the length 2 passed below leaves the closing 0 byte out of
    // the bytes object.
    const char text[3] = {':', row.letter, '\0'};
    PyRef prefix = PyRef::Steal(Intern(PyBytes_FromStringAndSize(text, 2)));
    if (!prefix) return -1;
    // Byte 1 is the kind letter, so ":n" gives 110. This value becomes both the kind variable and
    // the module's integer attribute.
    const Py_ssize_t code = textkit::OrdAt(prefix.get(), 1);
    if (code < 0) return -1;
    // Must come before the stores below: this row has no variables, so row.kind and row.prefix
    // would be null pointers there.
    if (!row.prefix) {
      if (SetAttr(module, row.prefix_name, prefix.get()) < 0 ||
          AddOwned(module, row.kind_name, PyLong_FromSsize_t(code)) < 0) {
        return -1;
      }
      continue;
    }
    *row.kind = static_cast<signed char>(code);
    if (SetAttr(update, row.prefix_name, prefix.get()) < 0 ||
        AddOwned(update, row.kind_name, PyLong_FromLong(*row.kind)) < 0) {
      return -1;
    }
    // Hands the reference held here to the variable. It comes after the update has taken its own
    // reference, since prefix is empty from this point on.
    SetConstant(*row.prefix, prefix.release());
    // The suffix ":" is defined along with the '@' row, which places it right after the decorator
    // pair in the update's insertion order.
    if (row.letter == '@') {
      SetConstant(kClassInstanceSuffix, Intern(PyBytes_FromStringAndSize(":", 1)));
      if (!kClassInstanceSuffix || SetAttr(update, "kClassInstanceSuffix", kClassInstanceSuffix) < 0 ||
          SetAttr(module, "kClassInstanceSuffixAsStr", gState->colon.get()) < 0) {
        return -1;
      }
    } else if (row.letter == 'a') {
      // Reads kArgPrefix, which the SetConstant call above has just filled with ":a"; ahead of
      // that call it would still hold the earlier value.
      if (AddOwned(update, "kArgPrefixStr", AsText(kArgPrefix).release()) < 0) return -1;
    }
  }
  return 0;
}

// A byte marker and its text form ("<name>Str", a module attribute).
int DefineMarker(PyObject* update, const char* name, PyObject*& slot, PyObject* owned) {
  // The slot takes over owned even when it is null, and the test on the next line then reports the
  // failure of the call that made it.
  SetConstant(slot, owned);
  if (!slot || SetAttr(update, name, slot) < 0) return -1;
  // For "kIterationSubscript" the second attribute is "kIterationSubscriptStr", holding the str
  // "[]" beside the bytes b"[]".
  const std::string text_name = std::string(name) + "Str";
  return AddOwned(update, text_name.c_str(), AsText(slot).release());
}

int DefineMarkers(PyObject* update) {
  const PyRef dot = PyRef::Steal(PyBytes_FromString("."));
  const PyRef any = PyRef::Steal(PyBytes_FromString(".Any"));
  if (!dot || !any) return -1;
  // The chain runs left to right, and the order matters: the last two markers are built from
  // kTypingModuleSymbol, so it must be set first. From "()" they become "()." and "().Any". A
  // failed step stops the chain before a later one reads a null symbol.
  if (DefineMarker(update, "kIterationSubscript", kIterationSubscript, Intern(PyBytes_FromString("[]"))) < 0 ||
      DefineMarker(update, "kTypingModuleSymbol", kTypingModuleSymbol, PyBytes_FromString("()")) < 0 ||
      DefineMarker(update, "kTypingModuleSymbolDot", kTypingModuleSymbolDot,
                   PyNumber_Add(kTypingModuleSymbol, dot.get())) < 0 ||
      DefineMarker(update, "kTypingModuleSymbolDotAny", kTypingModuleSymbolDotAny,
                   PyNumber_Add(kTypingModuleSymbol, any.get())) < 0) {
    return -1;
  }
  return 0;
}

int DefineScopeNameConstants(PyObject* module, PyObject* update) {
  kPrefixLen = 2;  // ":" and the kind byte
  // NewRef gives the variable a reference of its own beside the one the module state keeps.
  SetConstant(kScopeIndexSep, gState->bar.NewRef());
  SetConstant(kModuleScopeName, gState->empty.NewRef());
  SetConstant(kWildcardScope, vorn::Interned("*").release());
  if (!kWildcardScope) return -1;
  if (AddOwned(update, "kPrefixLen", PyLong_FromSsize_t(kPrefixLen)) < 0 ||
      SetAttr(update, "kScopeIndexSep", kScopeIndexSep) < 0 ||
      SetAttr(module, "kScopeNameSep", gState->dot.get()) < 0 ||
      SetAttr(update, "kModuleScopeName", kModuleScopeName) < 0 ||
      SetAttr(update, "kWildcardScope", kWildcardScope) < 0) {
    return -1;
  }
  // This name has no C++ variable here; it reaches the module as an attribute only.
  return AddOwned(update, "kPackageDirScope", vorn::Interned("<dir>").release());
}

}  // namespace

// Gives the object constants a readable value before they are defined. It has to run before
// DefineConstants, because it would replace finished values with None.
int ResetConstants() {
  for (PyObject** slot : kObjectConstants) {
    if (!slot) continue;
    // SetRef takes over a reference, so each slot needs one of its own to None.
    Py_INCREF(Py_None);
    vorn::SetRef(*slot, Py_None);
  }
  // The builder is made by the set-up of the info-bytes builders; until then
  // importers read a null pointer.
  gInfoBytesBuilder = nullptr;
  return 0;
}

// Fills the C++ variables as it goes but merges the gathered attributes last. On a failure the
// module lacks the update, although some variables and the attributes set directly on the module
// may already be in place.
int DefineConstants(PyObject* module) {
  // Module attributes of the exported constants, added in one update.
  const PyRef update = PyRef::Steal(PyDict_New());
  if (!update) return -1;
  if (DefineKinds(module, update.get()) < 0 || DefineMarkers(update.get()) < 0 ||
      DefineScopeNameConstants(module, update.get()) < 0) {
    return -1;
  }
  return PyDict_Update(PyModule_GetDict(module), update.get());
}

// ---- script forms ----

namespace {

constexpr vorn::Params kIsDefKindParams{"IsDefKind", {"kind"}};

// Converts first, so a kind outside the signed char range raises OverflowError and a str raises
// TypeError. PyByteCodeIsDefKind answers False for such values instead.
PyObject* PyIsDefKind(PyObject*, PyObject* kind) {
  signed char code;
  if (!AsKindCode(kind, &code)) return nullptr;
  return PyBool_FromLong(api::IsDefKind(code));
}

constexpr vorn::Params kInfoBytesKindParams{"GetInfoBytesKind", {"ibytes_ptr"}};

PyObject* PyGetInfoBytesKind(PyObject*, PyObject* ibytes_ptr) {
  const char* data;
  // Subclasses of bytes are accepted too. The pointer is borrowed from the argument, which the
  // caller keeps alive during the call.
  if (PyBytes_Check(ibytes_ptr)) {
    data = PyBytes_AS_STRING(ibytes_ptr);
  } else if (PyByteArray_Check(ibytes_ptr)) {
    data = PyByteArray_AS_STRING(ibytes_ptr);  // also ends with a 0 byte
  } else {
    PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes_ptr)->tp_name);
    return nullptr;
  }
  return PyLong_FromLong(api::GetInfoBytesKind(data));
}

constexpr vorn::Params kByteCodeIsDefKindParams{"_ByteCodeIsDefKind", {"kind"}};

// Compares by Python equality without converting kind: 100 and 100.0 both match kFunctionKind
// ('d'), and 1000 or "d" simply give False. An exception raised by the comparison is passed on.
PyObject* PyByteCodeIsDefKind(PyObject*, PyObject* kind) {
  // Reads the variables at call time, so DefineKinds must have run; before that they are 0 and
  // would match a kind of 0.
  for (const signed char code : {kFunctionKind, kMethodKind, kUnboundMethodKind}) {
    const PyRef value = PyRef::Steal(PyLong_FromLong(code));
    if (!value) return nullptr;
    const int equal = PyObject_RichCompareBool(kind, value.get(), Py_EQ);
    if (equal < 0) return nullptr;
    if (equal) Py_RETURN_TRUE;
  }
  Py_RETURN_FALSE;
}

// One operation under two names.
constexpr vorn::Params kTopLevelParams{"IsTopLevelModuleScope", {"scope_name"}};
constexpr vorn::Params kByteCodeTopLevelParams{"_ByteCode_IsTopLevelModuleScope", {"scope_name"}};

PyObject* PyIsTopLevelModuleScope(PyObject*, PyObject* scope_name) {
  return TruthObject(api::IsTopLevelModuleScope(scope_name));
}

}  // namespace

// PyIsTopLevelModuleScope is listed twice, with separate parameter records so that each name
// carries its own signature.
const PyMethodDef kKindRows[] = {
    vorn::MethodO<&PyByteCodeIsDefKind>(kByteCodeIsDefKindParams, "Whether kind equals a def kind code."),
    vorn::MethodO<&PyIsTopLevelModuleScope>(kByteCodeTopLevelParams,
                                            "Whether scope_name is the module's scope name (it is empty)."),
    vorn::MethodO<&PyIsDefKind>(kIsDefKindParams, "Whether the kind code is a def kind."),
    vorn::MethodO<&PyGetInfoBytesKind>(kInfoBytesKindParams, "The kind code of an info-bytes record."),
    vorn::MethodO<&PyIsTopLevelModuleScope>(kTopLevelParams,
                                            "Whether scope_name is the module's scope name (it is empty)."),
    vorn::kMethodsEnd};

}  // namespace zorezive::namefacts
