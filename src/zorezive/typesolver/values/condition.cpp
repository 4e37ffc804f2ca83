// CSimpleConditionEvaluator: whether the condition a definition was made
// under holds for the configured Python. Two forms are understood: a test
// of sys.version_info, read by our own expression reader (condexpr.cpp)
// with the configured version written in its place, and a hasattr test of
// a name and a string literal, answered by resolving the dotted name in the
// record's scope. Anything else is false, with a message. Answers are kept
// in a context-aware cache per (location, scope name, condition).
//
// The condition comes from analysed files: it is never handed to the
// interpreter's eval or compile, and nothing in it raises out of the
// evaluator. With no configured version the running interpreter's version
// stands in, so a definition gated one way and its else branch the other
// stays defined in one of them.
#include <cstring>
#include <string>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/_quickpath/_quickpath_api.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/values/condexpr.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

namespace qp = _quickpath_api;
namespace tk = textkit_api;
using Evaluator = api::ConditionEvaluatorObject;

constexpr std::string_view kVersionInfo = "sys.version_info";

extern const api::ConditionEvaluatorOps kOps;

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

// ---- construction and destruction ----

using EvaluatorRefs = vorn::RefFieldsOver<Evaluator, vorn::BoundBase<&ds::CDestroyableType>, &Evaluator::_fEngine,
                                          &Evaluator::_fEvaluationCache>;

PyObject* EvaluatorNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  Evaluator* const self = vorn::As<Evaluator>(obj);
  self->base.ops = &kOps.base;
  self->_fEngine = NewNone();
  self->_fEvaluationCache = NewNone();
  return obj;
}

constexpr vorn::Params kInitParams{"__init__", {"engine"}};

int EvaluatorInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[1];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  if (!vorn::CheckInstanceArg(arg[0], vorn::AsType(gState->engine_class), "engine")) return -1;
  if (ds::CDestroyableType->tp_init(obj, gState->empty_tuple.get(), nullptr) < 0) return -1;
  Evaluator* const self = vorn::As<Evaluator>(obj);
  SetRef(self->_fEngine, NewRef(arg[0]));
  PyRef cache = MakeContextCache("CSimpleConditionEvaluator._fEvaluationCache", 2000);
  if (!cache) return -1;
  SetRef(self->_fEvaluationCache, cache.release());
  return 0;
}

// Destroys the cache, which would otherwise stay connected to the class
// signals and trim itself in idle time after the engine is gone.
PyObject* PyDestroyImpl(PyObject* self, PyObject*) {
  return vorn::NewNoneOrNull(DestroyObject(Obj(vorn::As<Evaluator>(self)->_fEvaluationCache)));
}

// ---- what the evaluator uses ----

EngineObject* EngineOf(Evaluator* self) {
  PyObject* const engine = Obj(self->_fEngine);
  if (PyObject_TypeCheck(engine, vorn::AsType(gState->engine_class))) return vorn::As<EngineObject>(engine);
  PyErr_SetString(PyExc_AttributeError, "the condition evaluator has no engine");
  return nullptr;
}

ContextCache* CacheOf(Evaluator* self) {
  PyObject* const cache = Obj(self->_fEvaluationCache);
  if (PyObject_TypeCheck(cache, vorn::AsType(gState->context_cache_class))) return vorn::As<ContextCache>(cache);
  PyErr_SetString(PyExc_AttributeError, "the condition evaluator has no evaluation cache");
  return nullptr;
}

const ContextCacheOps* CacheOps(ContextCache* cache) {
  return reinterpret_cast<const ContextCacheOps*>(cache->base.ops);
}

// A context argument: an inference context or None; TypeError otherwise.
bool CheckContext(PyObject* ctx) {
  if (ctx == Py_None || IsContext(ctx)) return true;
  PyErr_Format(PyExc_TypeError, "a condition is evaluated within an inference context, not %.200s",
               Py_TYPE(ctx)->tp_name);
  return false;
}

int Print(PyObject* text) { return text ? PrintLine(text) : -1; }

// "<what>: b'...'", the condition in the display form of bytes.
int PrintWithBytes(const char* what, PyObject* condition) {
  const PyRef shown = PyRef::Steal(PyObject_Repr(condition));
  return shown ? Print(PyRef::Steal(PyUnicode_FromFormat("%s: %U", what, shown.get())).get()) : -1;
}

// The version the expression is evaluated against, in Python's display
// form: the configured one, else the running interpreter's.
bool VersionText(EngineObject* engine, std::string* out) {
  PyObject* const loc_cache = Obj(engine->_fLocCache);
  if (loc_cache == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'GetPythonVersionTriple'");
    return false;
  }
  auto* const cache = vorn::As<nf::LocationCacheObject>(loc_cache);
  PyRef triple = PyRef::Steal(cache->ops()->GetPythonVersionTriple(cache));
  if (!triple) return false;
  if (triple.get() == Py_None) {
    PyObject* const running = PySys_GetObject("version_info");  // borrowed
    if (!running) {
      PyErr_SetString(PyExc_RuntimeError, "sys.version_info is missing");
      return false;
    }
    triple = PyRef::Steal(PySequence_GetSlice(running, 0, 3));
    triple = triple ? PyRef::Steal(PySequence_Tuple(triple.get())) : PyRef();
    if (!triple) return false;
  }
  const PyRef shown = PyRef::Steal(PyObject_Repr(triple.get()));
  Py_ssize_t size = 0;
  const char* const text = shown ? PyUnicode_AsUTF8AndSize(shown.get(), &size) : nullptr;
  if (!text) return false;
  out->assign(text, static_cast<std::size_t>(size));
  return true;
}

// 1 or 0; -1 with an exception set by what the evaluation called.
int EvaluateVersionForm(EngineObject* engine, PyObject* condition) {
  std::string version;
  if (!VersionText(engine, &version)) return -1;
  const std::string_view text(PyBytes_AS_STRING(condition), static_cast<std::size_t>(PyBytes_GET_SIZE(condition)));
  std::string expr = "(";
  expr.reserve(text.size() + 2);
  for (std::size_t at = 0;;) {
    const std::size_t found = text.find(kVersionInfo, at);
    if (found == std::string_view::npos) {
      expr.append(text.substr(at));
      break;
    }
    expr.append(text.substr(at, found - at)).append(version);
    at = found + kVersionInfo.size();
  }
  expr += ')';
  const int truth = EvaluateConditionText(expr.data(), static_cast<Py_ssize_t>(expr.size()));
  if (truth != kConditionFailed) return truth;
  const PyRef shown = PyRef::Steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  if (!shown) return -1;
  return Print(PyRef::Steal(PyUnicode_FromFormat("Bad conditional: %U", shown.get())).get()) < 0 ? -1 : 0;
}

// Whether a token (bytes or str) is exactly the ASCII text.
bool TokenIs(PyObject* token, const char* text) {
  if (PyBytes_Check(token)) return std::strcmp(PyBytes_AS_STRING(token), text) == 0 &&
                                    PyBytes_GET_SIZE(token) == static_cast<Py_ssize_t>(std::strlen(text));
  return PyUnicode_Check(token) && PyUnicode_CompareWithASCIIString(token, text) == 0;
}

// The attribute a hasattr test names: the str value of its literal, or
// None when the token is no str literal. A literal the interpreter cannot
// read (a bad escape, no literal at all) counts as none: the text comes
// from analysed files.
PyRef AttributeOf(PyObject* token) {
  PyRef value = PyRef::Steal(nf::ObjectForStringLiteral(token));
  if (!value && (PyErr_ExceptionMatches(PyExc_SyntaxError) || PyErr_ExceptionMatches(PyExc_ValueError))) {
    PyErr_Clear();
    value = PyRef::Borrow(Py_None);
  }
  return value;
}

PyObject* EvalHasattr(Evaluator* self, PyObject* hasattr_toks, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  const PyRef toks = PyRef::Steal(PySequence_Fast(hasattr_toks, "the tokens of a hasattr test must be a sequence"));
  if (!toks) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(toks.get());
  PyObject* const* const t = PySequence_Fast_ITEMS(toks.get());
  if (n < 5 || !TokenIs(t[0], "hasattr") || !TokenIs(t[1], "(") || !TokenIs(t[n - 1], ")")) return NewNone();
  const PyRef object = PyRef::Steal(tk::AsStr(t[2], 0, tk::kToEnd));
  if (!object) return nullptr;
  const PyRef attribute = AttributeOf(t[4]);
  if (!attribute) return nullptr;
  if (attribute.get() == Py_None) return NewNone();
  // No attribute by a name that is not a name is ever found; the name
  // resolved is a dotted name, never an expression of the analysed text.
  if (!PyUnicode_Check(attribute.get()) || !PyUnicode_IsIdentifier(attribute.get())) return NewRef(Py_False);
  EngineObject* const engine = EngineOf(self);
  if (!engine) return nullptr;
  const PyRef dotted = PyRef::Steal(PyUnicode_FromFormat("%U.%U", object.get(), attribute.get()));
  const PyRef name = dotted ? PyRef::Steal(nf::FullyScopedName(loc, scope_name, dotted.get())) : PyRef();
  const PyRef resolved = name ? PyRef::Steal(engine->ops()->base.Resolve(&engine->base, name.get(), ctx, 1)) : PyRef();
  if (!resolved) return nullptr;
  const Py_ssize_t count = PyObject_Size(resolved.get());
  if (count < 0) return nullptr;
  return NewRef(count > 0 ? Py_True : Py_False);
}

// The tokens of a hasattr condition without one enclosing pair of
// parentheses, as a list.
PyRef HasattrTokens(PyObject* condition) {
  const PyRef all = PyRef::Steal(qp::Tokenize(condition, nullptr));
  PyRef toks = all ? PyRef::Steal(PySequence_List(all.get())) : PyRef();
  if (!toks) return PyRef();
  const Py_ssize_t n = PyList_GET_SIZE(toks.get());
  if (n >= 2 && TokenIs(PyList_GET_ITEM(toks.get(), 0), "(") && TokenIs(PyList_GET_ITEM(toks.get(), n - 1), ")")) {
    toks = PyRef::Steal(PyList_GetSlice(toks.get(), 1, n - 1));
  }
  return toks;
}

int EvaluateHasattrForm(Evaluator* self, PyObject* loc, PyObject* scope_name, PyObject* condition, PyObject* ctx) {
  const PyRef toks = HasattrTokens(condition);
  if (!toks) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(toks.get());
  PyRef answer;
  if (n >= 1 && TokenIs(PyList_GET_ITEM(toks.get(), 0), "hasattr")) {
    answer = PyRef::Steal(EvalHasattr(self, toks.get(), loc, scope_name, ctx));
  } else if (n >= 2 && TokenIs(PyList_GET_ITEM(toks.get(), 0), "not") &&
             TokenIs(PyList_GET_ITEM(toks.get(), 1), "hasattr")) {
    const PyRef rest = PyRef::Steal(PyList_GetSlice(toks.get(), 1, n));
    const PyRef inner = rest ? PyRef::Steal(EvalHasattr(self, rest.get(), loc, scope_name, ctx)) : PyRef();
    if (!inner) return -1;
    // A negated test of a shape not understood is true.
    answer = PyRef::Borrow(inner.get() == Py_False || inner.get() == Py_None ? Py_True : Py_False);
  } else {
    answer = PyRef::Borrow(Py_None);
  }
  if (!answer) return -1;
  if (answer.get() != Py_None) return answer.get() == Py_True;
  return PrintWithBytes("Unsupported hasattr condition", condition) < 0 ? -1 : 0;
}

// ---- the operations ----

int EvaluateSimpleConditionImpl(Evaluator* self, PyObject* loc, PyObject* scope_name, PyObject* condition,
                                PyObject* ctx) {
  if (vorn::AssertionsEnabled() && !PyUnicode_Check(scope_name)) {
    PyErr_SetString(PyExc_AssertionError, "a scope name is text");
    return -1;
  }
  if (!PyBytes_Check(condition)) {
    vorn::RaiseExpected("bytes", condition);
    return -1;
  }
  const std::string_view text(PyBytes_AS_STRING(condition), static_cast<std::size_t>(PyBytes_GET_SIZE(condition)));
  if (text.find(kVersionInfo) != std::string_view::npos) {
    EngineObject* const engine = EngineOf(self);
    return engine ? EvaluateVersionForm(engine, condition) : -1;
  }
  if (text.find("hasattr") != std::string_view::npos) {
    return EvaluateHasattrForm(self, loc, scope_name, condition, ctx);
  }
  return PrintWithBytes("Unsupported condition", condition) < 0 ? -1 : 0;
}

int EvaluateSimpleCondition(Evaluator* self, PyObject* loc, PyObject* scope_name, PyObject* condition,
                            PyObject* ctx) {
  ctx = Obj(ctx);
  ContextCache* const cache = CacheOf(self);
  if (!cache || !CheckContext(ctx)) return -1;
  const PyRef key = PyRef::Steal(PyTuple_Pack(3, loc, scope_name, condition));
  if (!key) return -1;
  const PyRef cached = PyRef::Steal(CacheOps(cache)->FindCachedResult(cache, key.get(), ctx));
  if (!cached) return -1;
  if (cached.get() != Py_None) return PyObject_IsTrue(cached.get());
  // A walk of records made without a context (a script's, or an engine
  // entry given none) evaluates under a context of the engine's own, as the
  // engine's entries do, rather than ending the walk with an error.
  EngineObject* const engine = EngineOf(self);
  OwnContext parent;
  if (!engine || !parent.Take(engine, ctx)) return -1;
  const PyRef sub = PyRef::Steal(AsObject(SubContext(AsContext(parent.ctx.get()), nullptr, 0)));
  if (!sub) return -1;
  const int answer = EvaluateSimpleConditionImpl(self, loc, scope_name, condition, sub.get());
  if (answer < 0 ||
      CacheOps(cache)->StoreCachedResult(cache, key.get(), answer ? Py_True : Py_False, sub.get(), 0) < 0) {
    GiveBack(sub.get());
    return -1;
  }
  return Done(AsContext(sub.get())) < 0 ? -1 : answer;
}

PyObject* EvalHasattrOp(Evaluator* self, PyObject* hasattr_toks, PyObject* loc, PyObject* scope_name, PyObject* ctx) {
  return EvalHasattr(self, hasattr_toks, loc, scope_name, ctx);
}

const api::ConditionEvaluatorOps kOps{
    {InheritedDestroy}, EvaluateSimpleCondition, EvaluateSimpleConditionImpl, EvalHasattrOp};

// ---- the script faces ----

constexpr vorn::Params kEvaluateParams{"EvaluateSimpleCondition", {"loc", "scope_name", "condition", "ctx"}};
constexpr vorn::Params kEvaluateImplParams{"_EvaluateSimpleConditionImpl", {"loc", "scope_name", "condition", "ctx"}};
constexpr vorn::Params kEvalHasattrParams{"_EvalHasattr", {"hasattr_toks", "loc", "scope_name", "ctx"}};

template <const auto& kParams, int (*Op)(Evaluator*, PyObject*, PyObject*, PyObject*, PyObject*)>
PyObject* PyEvaluate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kParams.Unpack(args, nargs, kwnames, arg) || !vorn::CheckNamedArg(arg[2], &PyBytes_Type, "condition", true) ||
      !CheckContext(arg[3])) {
    return nullptr;
  }
  const int answer = Op(vorn::As<Evaluator>(self), arg[0], arg[1], arg[2], arg[3]);
  return answer < 0 ? nullptr : NewRef(answer ? Py_True : Py_False);
}

PyObject* PyEvalHasattr(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  if (!kEvalHasattrParams.Unpack(args, nargs, kwnames, arg) ||
      !vorn::CheckNamedArg(arg[0], &PyList_Type, "hasattr_toks", true) || !CheckContext(arg[3])) {
    return nullptr;
  }
  if (arg[0] == Py_None) {
    PyErr_SetString(PyExc_TypeError, "the tokens of a hasattr test must be a sequence");
    return nullptr;
  }
  return EvalHasattr(vorn::As<Evaluator>(self), arg[0], arg[1], arg[2], arg[3]);
}

PyMemberDef kMembers[] = {
    vorn::Member<&Evaluator::_fEngine>("_fEngine", "The engine, or None."),
    vorn::Member<&Evaluator::_fEvaluationCache>("_fEvaluationCache", "The cache of condition answers."),
    vorn::kMembersEnd};

PyType_Slot kSlots[] = {
    vorn::DocSlot("CSimpleConditionEvaluator", kInitParams, " Evaluator of simple conditions "),
    {Py_tp_new, vorn::SlotFn<&EvaluatorNew>},
    {Py_tp_init, vorn::SlotFn<&EvaluatorInit>},
    {Py_tp_dealloc, vorn::SlotFn<&EvaluatorRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&EvaluatorRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&EvaluatorRefs::Clear>},
    {Py_tp_members, kMembers},
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.typesolver.CSimpleConditionEvaluator",
                  .basicsize = sizeof(Evaluator),
                  .flags = vorn::kFinalGcTypeFlags,
                  .slots = kSlots};

}  // namespace

PyMethodDef kConditionEvaluatorRows[] = {
    vorn::Method<&PyEvaluate<kEvaluateParams, EvaluateSimpleCondition>>(
        kEvaluateParams, "Evaluate simple conditional.  Returns false if can't evaluate."),
    vorn::Method<&PyEvaluate<kEvaluateImplParams, EvaluateSimpleConditionImpl>>(
        kEvaluateImplParams, "Evaluate simple conditional.  Returns false if can't evaluate."),
    vorn::Method<&PyEvalHasattr>(kEvalHasattrParams, "True, False, or None for a shape not understood."),
    vorn::MethodNoArgs<&PyDestroyImpl>("_destroy_impl", "Destroys the evaluation cache."),
    vorn::kMethodsEnd};

int AddConditionEvaluatorClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  gState->condition_evaluator_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kOps) : -1;
}

}  // namespace zorezive::typesolver
