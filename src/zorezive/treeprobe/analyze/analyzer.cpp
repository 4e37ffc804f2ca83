// The analyzer of logical lines: parses a line with its parser, walks the
// tree with the node walker and the type-hint walker, inspects the code
// embedded in the line, and answers None or the exception object that says
// why the line is bad. The line counts as analysed whatever the outcome.
#include "zorezive/treeprobe/analyze/analyzer.h"

#include "common/binding.h"
#include "common/collectorpause.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/stanza/stanza_api.h"
#include "zorezive/treeprobe/walk/walker.h"

namespace zorezive::treeprobe {

using vorn::PyRef;
using stanza_api::CStanza;
namespace sp = sprout_api;

namespace {

CPGenAnalyzerImpl* AsImpl(PyObject* obj) { return vorn::As<CPGenAnalyzerImpl>(obj); }
const AnalyzerImplOps& OpsOf(CPGenAnalyzerImpl* self) { return *static_cast<const AnalyzerImplOps*>(self->ops); }
// The analyzer's driver; nullptr with RuntimeError before __init__ made it.
CPGenParserImpl* LogicalParser(CPGenAnalyzerImpl* self) {
  if (self->_fLogicalParser && self->_fLogicalParser != Py_None) {
    return vorn::As<CPGenParserImpl>(self->_fLogicalParser);
  }
  PyErr_SetString(PyExc_RuntimeError, "CPGenAnalyzerImpl.__init__ was not called");
  return nullptr;
}

// ---- exceptions ----

// An exception taken out of the interpreter's error indicator, normalized,
// with its traceback attached.
struct Failure {
  PyRef type, value, traceback;

  static Failure Fetch() {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback && value) PyException_SetTraceback(value, traceback);
    return {PyRef::Steal(type), PyRef::Steal(value), PyRef::Steal(traceback)};
  }

  bool Is(PyObject* cls) const { return PyErr_GivenExceptionMatches(type.get(), cls); }

  void Restore() {
    PyErr_Restore(type.release(), value.release(), traceback.release());
  }
};

// Makes `failure` the exception being handled (what sys.exc_info() gives)
// while it lives, for the script layer's reporting functions.
class Handling {
 public:
  explicit Handling(const Failure& failure) {
    PyErr_GetExcInfo(&saved_type_, &saved_value_, &saved_traceback_);
    PyErr_SetExcInfo(PyRef(failure.type).release(), PyRef(failure.value).release(),
                     PyRef(failure.traceback).release());
  }
  ~Handling() { PyErr_SetExcInfo(saved_type_, saved_value_, saved_traceback_); }
  Handling(const Handling&) = delete;
  Handling& operator=(const Handling&) = delete;

 private:
  PyObject *saved_type_, *saved_value_, *saved_traceback_;
};

// The script layer's module `reflect`, as treeprobe imported it.
PyObject* Reflect() {
  PyObject* const reflect = PyDict_GetItemString(gState->module_dict.get(), "reflect");  // borrowed
  if (!reflect) PyErr_SetString(PyExc_AttributeError, "reflect");
  return reflect;
}

// reflect.ReportCurrentException(suppress_gui=True) with `failure` being
// handled. False with an error set when the report itself failed.
bool ReportFailure(const Failure& failure) {
  PyObject* const reflect = Reflect();
  const PyRef report = reflect ? PyRef::Steal(PyObject_GetAttrString(reflect, "ReportCurrentException")) : PyRef();
  const PyRef args = report ? PyRef::Steal(PyTuple_New(0)) : PyRef();
  const PyRef kwargs = args ? PyRef::Steal(Py_BuildValue("{s:O}", "suppress_gui", Py_True)) : PyRef();
  if (!kwargs) return false;
  const Handling handling(failure);
  return static_cast<bool>(PyRef::Steal(PyObject_Call(report.get(), args.get(), kwargs.get())));
}

// The texts of the line's tokens (the first element of each fTokens entry)
// joined by single blanks.
PyRef TokenTexts(PyObject* logical) {
  const PyRef tokens = PyRef::Steal(PyObject_GetAttrString(logical, "fTokens"));
  const PyRef iter = tokens ? PyRef::Steal(PyObject_GetIter(tokens.get())) : PyRef();
  const PyRef texts = iter ? PyRef::Steal(PyList_New(0)) : PyRef();
  if (!texts) return PyRef();
  while (PyObject* const entry = PyIter_Next(iter.get())) {
    const PyRef owned = PyRef::Steal(entry);
    const PyRef text = PyRef::Steal(PySequence_GetItem(entry, 0));
    if (!text || PyList_Append(texts.get(), text.get()) < 0) return PyRef();
  }
  if (PyErr_Occurred()) return PyRef();
  const PyRef blank = PyRef::Steal(PyUnicode_FromString(" "));
  return blank ? PyRef::Steal(PyUnicode_Join(blank.get(), texts.get())) : PyRef();
}

// Replaces an unexpected failure of the inspection by the ValueError that
// names it and the line's tokens, raised with the failure's traceback
// through reflect.RaiseWithTraceback. Always leaves an error set.
void RaiseCouldNotAnalyze(const Failure& failure, PyObject* logical) {
  const PyRef tokens = TokenTexts(logical);
  const PyRef message = tokens ? PyRef::Steal(PyUnicode_FromFormat(
                                     "Could not analyze logical -- inner exception is %R\n  logical tokens: %U",
                                     failure.value.get(), tokens.get()))
                               : PyRef();
  const PyRef error = message ? PyRef::Steal(PyObject_CallOneArg(PyExc_ValueError, message.get())) : PyRef();
  PyObject* const reflect = error ? Reflect() : nullptr;
  if (!reflect) return;
  const Handling handling(failure);
  const PyRef result = PyRef::Steal(PyObject_CallMethod(reflect, "RaiseWithTraceback", "OO", error.get(),
                                                        failure.traceback ? failure.traceback.get() : Py_None));
  if (result) {  // it should have raised: raise the error here
    PyErr_SetObject(PyExc_ValueError, error.get());
  }
}

// ---- walking ----

PyObject* kComment() { return *stanza_api::kComment; }

bool IsCommentLine(CStanza* line) {
  PyObject* const type = line->fType;
  if (type == kComment()) return true;
  // Two interned texts are equal only when they are the same object (the
  // line types are interned, so nearly every line is told here).
  if (PyUnicode_CheckExact(type) && PyUnicode_CHECK_INTERNED(type) && PyUnicode_CheckExact(kComment()) &&
      PyUnicode_CHECK_INTERNED(kComment())) {
    return false;
  }
  const int equal = PyObject_RichCompareBool(line->fType, kComment(), Py_EQ);
  return equal > 0;  // (comparing two str cannot fail)
}

// The walkers' Walk: through the table for the module's own walkers, else
// the object's method.
bool CallWalk(PyObject* walker, PyObject* tree, PyObject* logical) {
  if (Py_TYPE(walker) == vorn::AsType(gState->node_walker_class)) {
    CNodeWalker* const native = vorn::As<CNodeWalker>(walker);
    return native->ops->Walk(native, tree, logical) == 0;
  }
  return static_cast<bool>(PyRef::Steal(PyObject_CallMethod(walker, "Walk", "OO", tree, logical)));
}

bool CallHintWalk(PyObject* walker, PyObject* tree, PyObject* logical, int first_in_def) {
  if (Py_TYPE(walker) == vorn::AsType(gState->hint_walker_class)) {
    CDispatchWalker* const native = vorn::As<CDispatchWalker>(walker);
    return DispatchOps(native)->Walk(native, tree, logical, first_in_def) == 0;
  }
  return static_cast<bool>(
      PyRef::Steal(PyObject_CallMethod(walker, "Walk", "OOO", tree, logical, first_in_def ? Py_True : Py_False)));
}

// The walks of one line and, unless it is itself embedded code, the
// inspection of the code embedded in it. False with an error set.
bool WalkLine(CPGenAnalyzerImpl* self, PyObject* tree, PyObject* logical, int in_async_def,
              int in_embedded_expression, int first_in_def) {
  if (self->_fNodeWalker != Py_None && !CallWalk(self->_fNodeWalker, tree, logical)) return false;
  if (self->_fTypeHintWalker != Py_None && !CallHintWalk(self->_fTypeHintWalker, tree, logical, first_in_def)) {
    return false;
  }
  if (in_embedded_expression || self->_fEmbeddedCodeOps == Py_None) return true;
  return static_cast<bool>(
      PyRef::Steal(OpsOf(self)._InspectEmbeddedExpressions(self, logical, tree, in_async_def, first_in_def)));
}

// Code embedded in an expression (an f-string field, a string annotation)
// is an expression: a match or case line there is refused as the grammar
// refuses any other statement, with the ParseError of its first token. The
// tree goes back to the pools. Always nullptr.
PyObject* RefuseEmbeddedStatement(CPGenParserImpl* parser, PyObject* tree, PyObject* logical) {
  const PyRef discarded = PyRef::Steal(parser->ops->DiscardNode(parser, tree));
  if (!discarded) return nullptr;
  PyObject* const toks = AsStanza(logical)->fToks;
  PyObject* const first = PyTuple_Check(toks) && PyTuple_GET_SIZE(toks) > 0 ? PyTuple_GET_ITEM(toks, 0) : Py_None;
  const PyRef error = PyRef::Steal(PyObject_CallFunction(sp::ParseErrorClass, "siOi", "bad input", 0, first, 0));
  if (error) PyErr_SetObject(AsObject(Py_TYPE(error.get())), error.get());
  return nullptr;
}

PyObject* InspectSingleLogical(CPGenAnalyzerImpl* self, PyObject* logical, int in_async_def,
                               int in_embedded_expression, int first_in_def) {
  if (logical == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fType'");
    return nullptr;
  }
  PyRef tree = PyRef::Borrow(Py_None);
  const bool parsed = !IsCommentLine(AsStanza(logical));
  if (parsed) {
    CPGenParserImpl* const parser = LogicalParser(self);
    if (!parser) return nullptr;
    tree = PyRef::Steal(parser->ops->ParseToNode(parser, logical, in_async_def));
    if (!tree) return nullptr;  // ParseError and the like leave at once
    if (tree.get() == Py_None) Py_RETURN_TRUE;
    if (in_embedded_expression && (IsA(tree.get(), Roster::kMatchStmt) || IsA(tree.get(), Roster::kCaseStmt))) {
      return RefuseEmbeddedStatement(parser, tree.get(), logical);
    }
  }
  bool ok = WalkLine(self, tree.get(), logical, in_async_def, in_embedded_expression, first_in_def);
  if (!ok) {
    Failure failure = Failure::Fetch();
    if (failure.Is(PyExc_SyntaxError) || !failure.Is(PyExc_Exception)) {
      failure.Restore();
    } else {
      RaiseCouldNotAnalyze(failure, logical);
    }
  }
  if (parsed) {
    // The tree goes back to the pools whatever happened.
    Failure pending = ok ? Failure{} : Failure::Fetch();
    CPGenParserImpl* const parser = LogicalParser(self);
    const PyRef discarded = PyRef::Steal(parser->ops->DiscardNode(parser, tree.get()));
    if (!ok) {
      if (!discarded) PyErr_Clear();  // the first failure is the one to tell
      pending.Restore();
    } else if (!discarded) {
      return nullptr;
    }
  }
  if (!ok) return nullptr;
  Py_RETURN_TRUE;
}

// What a failed inspection tells the caller: the SyntaxError of a line that
// does not parse or that a walk rejects; for any other failure, the
// exception itself once it is reported (never None, which would say the
// line is fine). Exceptions that are no Exception (KeyboardInterrupt) pass
// on.
PyObject* OutcomeOfFailure(PyObject* logical) {
  Failure failure = Failure::Fetch();
  const PyRef cleared = PyRef::Steal(stanza_api::Ops->ClearDerivedInfo(AsStanza(logical)));
  if (!cleared) return nullptr;
  if (failure.Is(sp::ParseErrorClass)) {
    const PyRef context = PyRef::Steal(PyObject_GetAttrString(failure.value.get(), "context"));
    const PyRef message = context ? PyRef::Steal(PyUnicode_FromString("invalid syntax")) : PyRef();
    return message ? CreateSyntaxError(message.get(), logical, context.get(), Py_None) : nullptr;
  }
  if (failure.Is(PyExc_SyntaxError)) return failure.value.release();
  if (!failure.Is(PyExc_Exception)) {
    failure.Restore();
    return nullptr;
  }
  if (!ReportFailure(failure)) return nullptr;
  return failure.value.release();
}

// Whether the line has a position for every token, which a SyntaxError
// located at any of them needs; false with ValueError set.
bool PositionsCoverTokens(CStanza* line) {
  const Py_ssize_t toks = PyObject_Length(line->fToks);
  const Py_ssize_t positions = toks < 0 ? -1 : PyObject_Length(line->fPositions);
  if (positions < 0) return false;
  if (positions >= toks) return true;
  PyErr_SetString(PyExc_ValueError, "the positions must hold one entry per token");
  return false;
}

PyObject* AnalyzeSingleLogical(CPGenAnalyzer* base, PyObject* logical, int in_async_def, int first_in_def) {
  if (logical == Py_None) {
    PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'fParsed'");
    return nullptr;
  }
  CPGenAnalyzerImpl* const self = vorn::As<CPGenAnalyzerImpl>(AsObject(base));
  CStanza* const line = AsStanza(logical);
  if (line->fParsed) return NewNone();
  const PyRef marked = PyRef::Steal(stanza_api::Ops->SetParsed(line, 1));
  const PyRef cleared = marked ? PyRef::Steal(stanza_api::Ops->ClearDerivedInfo(line)) : PyRef();
  if (!cleared) return nullptr;
  if (!PositionsCoverTokens(line)) return OutcomeOfFailure(logical);
  // The line's tree is built, walked and given back to the pools with no
  // collection in between: one statement of megabytes makes millions of
  // nodes, and the collector's passes over the growing tree cost twice
  // the parse and more. What the walks leave is collected after the line.
  const vorn::CollectorPause paused;
  const PyRef inspected = PyRef::Steal(OpsOf(self)._InspectSingleLogical(self, logical, in_async_def, 0, first_in_def));
  if (!inspected) return OutcomeOfFailure(logical);
  return NewNone();
}

// Filled at set-up: convert is the converter's own, bound from sprout.
AnalyzerImplOps gImplOps{
    {nullptr, vorn::Guard<&AnalyzeSingleLogical>},
    vorn::Guard<&InspectSingleLogical>,
    vorn::Guard<&InspectEmbeddedExpressions>,
};

// ---- construction ----

// The module's class `name` (borrowed), or None when the module has none yet.
PyObject* OptionalClass(const char* name) {
  PyObject* const cls = PyDict_GetItemString(gState->module_dict.get(), name);  // borrowed
  return cls ? cls : Py_None;
}

// A new instance of the module's class `name`, or None when it has none.
PyRef NewOptional(const char* name, PyObject* args) {
  PyObject* const cls = OptionalClass(name);
  if (cls == Py_None) return PyRef::Borrow(Py_None);
  return PyRef::Steal(PyObject_CallObject(cls, args));
}

bool EmbeddedCodeOps(PyObject* given, PyRef& out) {
  if (!given || given == Py_None) {
    const PyRef none = PyRef::Steal(PyTuple_New(0));
    out = none ? NewOptional("CEmbeddedCodeOps", none.get()) : PyRef();
    return static_cast<bool>(out);
  }
  PyObject* const cls = OptionalClass("CEmbeddedCodeOps");
  const int fits = cls == Py_None ? 0 : PyObject_IsInstance(given, cls);
  if (fits < 0) return false;
  if (!fits) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                 "embedded_code_ops", "zorezive.treeprobe.CEmbeddedCodeOps", Py_TYPE(given)->tp_name);
    return false;
  }
  out = PyRef::Borrow(given);
  return true;
}

constexpr vorn::Params kInitParams{"__init__",
                                   {"version_triple", "grammar_file=kPy3DefaultGrammar", "keyword_seq",
                                    "py3_grammar=True", "hint_grammar_file=kPy3DefaultGrammar", "embedded_code_ops"},
                                   1};

int AnalyzerInit(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[6];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  CPGenAnalyzerImpl* const self = AsImpl(obj);
  PyObject* const grammar = arg[1] ? arg[1] : gState->default_grammar.get();
  const PyRef parser = PyRef::Steal(PyObject_CallFunctionObjArgs(
      gState->parser_class.get(), arg[0], grammar, arg[2] ? arg[2] : Py_None, arg[3] ? arg[3] : Py_True, nullptr));
  if (!parser) return -1;
  vorn::SetRef(self->_fLogicalParser, parser.NewRef());
  const PyRef walker_args = PyRef::Steal(PyTuple_Pack(1, arg[0]));
  const PyRef walker = walker_args ? NewOptional("CNodeWalker", walker_args.get()) : PyRef();
  if (!walker) return -1;
  vorn::SetRef(self->_fNodeWalker, walker.NewRef());
  const PyRef hint_args = PyRef::Steal(
      PyTuple_Pack(3, arg[0], arg[4] ? arg[4] : gState->default_grammar.get(), walker.get()));
  const PyRef hint_walker = hint_args ? NewOptional("CTypeHintWalker", hint_args.get()) : PyRef();
  if (!hint_walker) return -1;
  vorn::SetRef(self->_fTypeHintWalker, hint_walker.NewRef());
  PyRef embedded;
  if (!EmbeddedCodeOps(arg[5], embedded)) return -1;
  vorn::SetRef(self->_fEmbeddedCodeOps, embedded.NewRef());
  PyObject* const time = PyDict_GetItemString(gState->module_dict.get(), "time");  // borrowed
  PyObject* const clock = time ? PyObject_GetAttrString(time, "time") : nullptr;
  if (!clock) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_AttributeError, "time");
    return -1;
  }
  vorn::SetRef(self->__GetTime, clock);
  return 0;
}

// ---- lifetime ----

using AnalyzerRefs = vorn::RefFields<CPGenAnalyzerImpl, &CPGenAnalyzerImpl::_fLogicalParser,
                                     &CPGenAnalyzerImpl::__GetTime, &CPGenAnalyzerImpl::_fNodeWalker,
                                     &CPGenAnalyzerImpl::_fTypeHintWalker, &CPGenAnalyzerImpl::_fEmbeddedCodeOps>;

PyObject* AnalyzerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const obj = sp::NodeConverterType->tp_new(type, args, kwargs);
  if (!obj) return nullptr;
  CPGenAnalyzerImpl* const self = AsImpl(obj);
  self->ops = &gImplOps;
  for (PyObject** field : {&self->_fLogicalParser, &self->__GetTime, &self->_fNodeWalker, &self->_fTypeHintWalker,
                           &self->_fEmbeddedCodeOps}) {
    *field = NewNone();
  }
  return obj;
}

// ---- script faces ----

constexpr vorn::Params kAnalyzeParams{"AnalyzeSingleLogical", {"logical", "in_async_def", "first_in_def=False"}, 2};

PyObject* PyAnalyzeSingleLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  int in_async_def, first_in_def;
  if (!kAnalyzeParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) ||
      !TruthArg(arg[1], in_async_def) || !TruthArg(arg[2], first_in_def)) {
    return nullptr;
  }
  return AnalyzeSingleLogical(vorn::As<CPGenAnalyzer>(self), arg[0], in_async_def, first_in_def);
}

constexpr vorn::Params kInspectParams{
    "_InspectSingleLogical", {"logical", "in_async_def", "in_embedded_expression=False", "first_in_def=False"}, 2};

PyObject* PyInspectSingleLogical(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  int in_async_def, in_embedded, first_in_def;
  if (!kInspectParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) ||
      !TruthArg(arg[1], in_async_def) || !TruthArg(arg[2], in_embedded) || !TruthArg(arg[3], first_in_def)) {
    return nullptr;
  }
  return InspectSingleLogical(AsImpl(self), arg[0], in_async_def, in_embedded, first_in_def);
}

constexpr vorn::Params kEmbeddedParams{
    "_InspectEmbeddedExpressions", {"logical", "node", "in_async_def", "first_in_def"}};

PyObject* PyInspectEmbeddedExpressions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[4];
  int in_async_def, first_in_def;
  if (!kEmbeddedParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0]) ||
      !CheckNode(arg[1], true) || !TruthArg(arg[2], in_async_def) || !TruthArg(arg[3], first_in_def)) {
    return nullptr;
  }
  return InspectEmbeddedExpressions(AsImpl(self), arg[0], arg[1], in_async_def, first_in_def);
}

constexpr vorn::Params kParseToNodeParams{"ParseToNode", {"logical", "in_async_def"}};

PyObject* PyParseToNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kParseToNodeParams.Unpack(args, nargs, kwnames, arg) || !CheckLogicalArg(arg[0])) return nullptr;
  return PyObject_CallMethod(AsImpl(self)->_fLogicalParser, "ParseToNode", "OO", arg[0], arg[1]);
}

constexpr vorn::Params kParseListParams{"ParseTokenListToNode", {"logical", "in_async_def"}};

PyObject* PyParseTokenListToNode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  int in_async_def;
  if (!kParseListParams.Unpack(args, nargs, kwnames, arg) || !TruthArg(arg[1], in_async_def)) return nullptr;
  if (arg[0] != Py_None && !PyList_Check(arg[0])) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "logical",
                 "list", Py_TYPE(arg[0])->tp_name);
    return nullptr;
  }
  CPGenParserImpl* const parser = LogicalParser(AsImpl(self));
  return parser ? parser->ops->ParseTokenListToNode(parser, arg[0], in_async_def) : nullptr;
}

PyMethodDef kAnalyzerMethods[] = {
    vorn::Method<&PyAnalyzeSingleLogical>(
        kAnalyzeParams,
        "Analyzes a single logical line and returns any exception (typically SyntaxError, but other errors can\n"
        "occur), or None."),
    vorn::Method<&PyInspectSingleLogical>(
        kInspectParams, "Inspects the given line; raises SyntaxError or ValueError on an unparsable line."),
    vorn::Method<&PyInspectEmbeddedExpressions>(
        kEmbeddedParams, "Inspects all embedded expressions; raises exceptions on parse errors."),
    vorn::Method<&PyParseToNode>(kParseToNodeParams, "The parse tree of a logical line."),
    vorn::Method<&PyParseTokenListToNode>(kParseListParams, "The parse tree of a list of token texts."),
    vorn::kMethodsEnd};

PyMemberDef kAnalyzerMembers[] = {
    vorn::Member<&CPGenAnalyzerImpl::_fNodeWalker>("_fNodeWalker", "The node walker."),
    vorn::Member<&CPGenAnalyzerImpl::_fTypeHintWalker>("_fTypeHintWalker", "The type-hint walker."), vorn::kMembersEnd};

PyType_Slot kAnalyzerSlots[] = {
    {Py_tp_new, vorn::SlotFn<&AnalyzerNew>},
    {Py_tp_init, vorn::SlotFn<&AnalyzerInit>},
    {Py_tp_dealloc, vorn::SlotFn<&AnalyzerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&AnalyzerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&AnalyzerRefs::Clear>},
    {Py_tp_free, reinterpret_cast<void*>(PyObject_GC_Del)},
    {Py_tp_methods, kAnalyzerMethods},
    {Py_tp_members, kAnalyzerMembers},
    vorn::DocSlot("CPGenAnalyzerImpl", kInitParams, "Analyzes logical lines: parses, walks and checks each one."),
    {0, nullptr}};

PyType_Spec kAnalyzerSpec{.name = "zorezive.treeprobe.CPGenAnalyzerImpl",
                          .basicsize = sizeof(CPGenAnalyzerImpl),
                          .flags = vorn::kGcTypeFlags,
                          .slots = kAnalyzerSlots};

}  // namespace

int AddAnalyzerImplClass(PyObject* module) {
  gImplOps.analyzer.convert = reinterpret_cast<decltype(gImplOps.analyzer.convert)>(sp::NodeConverterTable->convert);
  PyTypeObject* const type = vorn::AddHeapType(module, &kAnalyzerSpec, gState->analyzer_class.get());
  gState->analyzer_impl_class = PyRef::Steal(AsObject(type));
  return type ? vorn::binding::PublishOpTable(type, &gImplOps) : -1;
}

}  // namespace zorezive::treeprobe
