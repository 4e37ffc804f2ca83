// Parser: the LL(1) parse of one token sequence over a grammar's tables.
//
// The parse keeps a stack of open rules (each at a state of its DFA) and,
// beside it, one stack of converted children shared by all open rules: the
// children of the innermost rule are always the last ones. A token is
// shifted into the innermost rule that accepts it, entering rules whose
// first set holds it and ending rules that can end and do not accept it.

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "sprout.h"

namespace zorezive::sprout {

using vorn::PyRef;

namespace {

// ---- the parse ----

// The node the converter makes; None means "no node". A new reference, or
// nullptr with an exception set.
PyObject* ConvertNode(Parser* self, int type, PyObject* value, PyObject* context, PyObject* children) {
  PyObject* const converter = self->converter;
  if (!converter || converter == Py_None) return RawNode(type, value, context, children);
  auto* const conv = reinterpret_cast<NodeConverter*>(converter);
  return conv->ops->convert(conv, self->grammar, type, value, context, children);
}

// Ends the innermost rule: its node joins its parent's children, or becomes
// the root when it was the start rule. Nothing changes when the converter
// fails. 0, or -1 with an exception set.
int EndRule(Parser* self) {
  ParserEngine& e = *self->engine;
  const ParserEngine::Frame& frame = e.Top();
  const size_t first = frame.first_child;
  const size_t count = e.values.size() - first;
  if (self->promotesinglechild && count == 1) {
    // The single child stands for the rule where it lies (values never
    // holds None).
    if (--e.depth == 0) {
      e.root = std::move(e.values[first]);
      e.values.pop_back();
      e.done = true;
    }
    return 0;
  }
  const PyRef children = PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!children) return -1;
  for (size_t i = 0; i < count; ++i) {
    PyList_SET_ITEM(children.get(), static_cast<Py_ssize_t>(i), e.values[first + i].NewRef());
  }
  PyRef node =
      PyRef::Steal(ConvertNode(self, kFirstSymbol + frame.rule, nullptr, e.ContextOf(frame), children.get()));
  if (!node) return -1;
  e.values.resize(first);
  if (--e.depth == 0) {
    e.root = std::move(node);
    e.done = true;
  } else if (node.get() != Py_None) {
    e.values.push_back(std::move(node));
  }
  return 0;
}

// Whether the innermost rule ends as one promoted child: nothing to do but
// drop its frame. The start rule always goes through EndRule.
inline bool EndsPromoted(const Parser* self, const ParserEngine& e) {
  return self->promotesinglechild && e.depth > 1 && e.values.size() - e.frames[e.depth - 1].first_child == 1;
}

// Shifts the token into the innermost rule, which goes to global state
// `next`, then ends every rule left with nothing to do but end. 1 when the
// start rule ended, 0 when more input is needed, -2 with an exception set.
int Shift(Parser* self, int type, PyObject* value, PyObject* context, int next) {
  ParserEngine& e = *self->engine;
  const GrammarTables& t = *e.tables;
  PyRef leaf = PyRef::Steal(ConvertNode(self, type, value, context, nullptr));
  if (!leaf) return -2;
  if (leaf.get() != Py_None) e.values.push_back(std::move(leaf));
  e.Top().state = next;
  e.last_context = PyRef::Borrow(context);
  while (t.AcceptOnly(e.Top().state)) {
    if (EndsPromoted(self, e)) {
      --e.depth;
      continue;
    }
    if (EndRule(self) < 0) return -2;
    if (e.depth == 0) return 1;
  }
  return 0;
}

int FeedToken(Parser* self, int type, PyObject* value, PyObject* context) {
  ParserEngine& e = *self->engine;
  const GrammarTables& t = *e.tables;
  if (e.depth == 0) {
    if (e.done) {
      RaiseParseError("too much input", type, value, context);
    } else {
      PyErr_SetString(PyExc_RuntimeError, "no parse in progress: call setup() first");
    }
    return -2;
  }
  const int label = t.Classify(type, value);
  if (label == -2) return -2;
  if (label < 0) {
    RaiseParseError("bad token", type, value, context);
    return -2;
  }
  // A token's context is held once, however many rules it opens.
  uint32_t slot = ParserEngine::kNoContext;
  const auto context_slot = [&]() {
    if (slot == ParserEngine::kNoContext) {
      slot = static_cast<uint32_t>(e.contexts.size());
      e.contexts.push_back(PyRef::Borrow(context));
    }
    return slot;
  };
  if (e.frames[0].context == ParserEngine::kNoContext) e.frames[0].context = context_slot();
  // Room for every rule this token may enter: a well-formed grammar enters
  // at most one rule per rule number before it shifts (pgen refuses left
  // recursion); more means the tables loop.
  const int rules = t.rule_count();
  e.Reserve(static_cast<size_t>(rules) + 1);
  int entered = 0;
  for (;;) {
    ParserEngine::Frame& top = e.Top();
    const Action action = t.At(top.state, label);
    if (action.next >= 0) {
      if (action.push < 0) return Shift(self, type, value, context, t.GlobalState(top.rule, action.next));
      top.state = t.GlobalState(top.rule, action.next);
      const uint32_t rule_context = context_slot();
      const size_t first_child = e.values.size();
      if (action.descent >= 0) {
        // The whole chain of rules down to the one that shifts the token.
        int count, shift_state;
        const Level* const levels = t.Descent(action.descent, count, shift_state);
        ParserEngine::Frame* frame = &e.frames[e.depth];
        for (int i = 0; i < count; ++i) *frame++ = {levels[i].rule, levels[i].state, rule_context, first_child};
        e.depth += count;
        return Shift(self, type, value, context, shift_state);
      }
      if (++entered > rules) {
        PyErr_SetString(PyExc_ValueError, "malformed grammar: rules enter each other without end");
        return -2;
      }
      e.frames[e.depth++] = {action.push, t.GlobalState(action.push, 0), rule_context, first_child};
      continue;
    }
    if (!t.Accepting(top.state)) {
      RaiseParseError("bad input", type, value, context);
      return -2;
    }
    if (EndsPromoted(self, e)) {
      // So do the rules around it that were entered with it and end here
      // too: each holds the same single child.
      const size_t first = top.first_child;
      size_t depth = e.depth - 1;
      while (depth > 1) {
        const ParserEngine::Frame& outer = e.frames[depth - 1];
        if (outer.first_child != first || t.At(outer.state, label).next >= 0 || !t.Accepting(outer.state)) break;
        --depth;
      }
      e.depth = depth;
      continue;
    }
    if (EndRule(self) < 0) return -2;
    if (e.depth == 0) {
      RaiseParseError("too much input", type, value, context);
      return -2;
    }
  }
}

// Marks the parser busy for one operation: the converter runs script code,
// which must not start another operation on the same parser.
class Running {
 public:
  explicit Running(ParserEngine& engine) : engine_(engine), entered_(!engine.running) {
    if (entered_) {
      engine_.running = true;
    } else {
      PyErr_SetString(PyExc_RuntimeError, "the parser is already running");
    }
  }
  ~Running() {
    if (entered_) engine_.running = false;
  }
  bool entered() const { return entered_; }

 private:
  ParserEngine& engine_;
  const bool entered_;
};

// ---- operations, in table order ----

PyObject* Setup(Parser* self, PyObject* start) {
  ParserEngine& e = *self->engine;
  const Running running(e);
  if (!running.entered()) return nullptr;
  int symbol = e.tables->start();
  if (start && start != Py_None && !AsTypeNumber(start, symbol)) return nullptr;
  if (!e.tables->HasRule(symbol)) {
    PyErr_Format(PyExc_ValueError, "setup: %d is no rule of the grammar", symbol);
    return nullptr;
  }
  e.Reset();
  const int rule = symbol - kFirstSymbol;
  e.Reserve(1);
  e.frames[0] = {rule, e.tables->GlobalState(rule, 0), ParserEngine::kNoContext, 0};
  e.depth = 1;
  Py_RETURN_NONE;
}

// Answers -2, not the guard's -1, on a C++ exception: the table fixes -2.
int AddToken(Parser* self, int type, PyObject* value, PyObject* context) noexcept {
  try {
    const Running running(*self->engine);
    if (!running.entered()) return -2;
    return FeedToken(self, type, value, context);
  } catch (...) {
    vorn::SetErrorFromCppException();
    return -2;
  }
}

PyObject* Finish(Parser* self) {
  ParserEngine& e = *self->engine;
  const Running running(e);
  if (!running.entered()) return nullptr;
  if (!e.done) {
    if (e.depth == 0) {
      PyErr_SetString(PyExc_RuntimeError, "no parse in progress: call setup() first");
    } else {
      RaiseParseError("incomplete input", -1, nullptr, e.last_context.get());
    }
    return nullptr;
  }
  PyObject* const root = e.root ? e.root.release() : vorn::NewNone();
  e.Reset();
  return root;
}

const sprout_api::ParserOps kOps{vorn::Guard<&Setup>, AddToken, vorn::Guard<&Finish>};

// ---- script-visible side ----

constexpr vorn::Params kSetupParams{"setup", {"start"}, 0};
constexpr vorn::Params kAddTokenParams{"addtoken", {"type", "value", "context"}};

PyObject* PySetup(Parser* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSetupParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return Setup(self, arg[0]);
}

PyObject* PyAddToken(Parser* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kAddTokenParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  int type;
  if (!AsTypeNumber(arg[0], type)) return nullptr;
  const int result = AddToken(self, type, arg[1], arg[2]);
  if (result == -2) return nullptr;
  return PyBool_FromLong(result);
}

PyObject* PyFinish(Parser* self, PyObject*) { return Finish(self); }

// ---- the class ----

int ParserTraverse(PyObject* obj, visitproc visit, void* arg) {
  const Parser* const self = vorn::As<Parser>(obj);
  Py_VISIT(self->grammar);
  Py_VISIT(self->converter);
  if (self->engine) {
    if (const int r = self->engine->Traverse(visit, arg)) return r;
  }
  Py_VISIT(Py_TYPE(obj));
  return 0;
}

int ParserClear(PyObject* obj) {
  Parser* const self = vorn::As<Parser>(obj);
  Py_CLEAR(self->grammar);
  Py_CLEAR(self->converter);
  if (self->engine && !self->engine->running) self->engine->Reset();
  return 0;
}

void ParserDealloc(PyObject* obj) {
  PyTypeObject* const type = Py_TYPE(obj);
  PyObject_GC_UnTrack(obj);
  Parser* const self = vorn::As<Parser>(obj);
  Py_CLEAR(self->grammar);
  Py_CLEAR(self->converter);
  delete self->engine;
  self->engine = nullptr;
  type->tp_free(obj);
  Py_DECREF(type);
}

PyDoc_STRVAR(kClassDoc, "The parser of one grammar, made by CreateParser.");

PyMethodDef kMethods[] = {
    vorn::Method<&PySetup>(kSetupParams, "Begins a parse at the rule numbered start (the grammar's start rule when None)."),
    vorn::Method<&PyAddToken>(kAddTokenParams,
                              "Feeds one token: its token number, its text (None for the end marker) and any\n"
                              "context object. True once the input is complete; ParseError on a syntax error."),
    vorn::MethodNoArgs<&PyFinish>("finish", "Ends the parse and returns the root node."), vorn::kMethodsEnd};

PyType_Slot kSlots[] = {{Py_tp_dealloc, vorn::SlotFn<&ParserDealloc>},
                        {Py_tp_traverse, vorn::SlotFn<&ParserTraverse>},
                        {Py_tp_clear, vorn::SlotFn<&ParserClear>},
                        {Py_tp_methods, kMethods},
                        {Py_tp_doc, const_cast<char*>(kClassDoc)},
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.sprout.Parser",
                  .basicsize = sizeof(Parser),
                  .flags = vorn::kFinalGcTypeFlags,
                  .slots = kSlots};

}  // namespace

constexpr vorn::Params kCreateParserParams{"CreateParser", {"grammar", "converter", "promotesinglechild=False"}, 2};

namespace {

PyObject* PyCreateParser(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[3];
  if (!kCreateParserParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  PyObject* const converter = arg[1];
  if (converter != Py_None && !PyObject_TypeCheck(converter, vorn::AsType(gState->node_converter_class))) {
    vorn::RaiseExpected("NodeConverter", converter);
    return nullptr;
  }
  const int promote = arg[2] ? PyObject_IsTrue(arg[2]) : 0;
  if (promote < 0) return nullptr;
  auto engine = std::make_unique<ParserEngine>();
  engine->tables = GrammarTables::Read(arg[0]);
  if (!engine->tables) return nullptr;

  PyTypeObject* const type = vorn::AsType(gState->parser_class);
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Parser* const self = vorn::As<Parser>(obj);
  self->ops = &kOps;
  self->grammar = vorn::NewRef(arg[0]);
  self->converter = vorn::NewRef(converter);
  self->promotesinglechild = promote;
  self->engine = engine.release();
  return obj;
}

}  // namespace

PyMethodDef CreateParserRow() {
  return vorn::Method<&PyCreateParser>(
      kCreateParserParams,
      "A parser over the grammar's tables. converter is a NodeConverter, or None for raw\n"
      "(type, value, context, children) tuples; with promotesinglechild a rule of one child\n"
      "is that child.");
}

int AddParserClass(PyObject* module) {
  PyTypeObject* const type = vorn::NewInternalHeapType(module, &kSpec);
  gState->parser_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  if (!type || vorn::binding::PublishOpTable(type, &kOps) < 0) return -1;
  return vorn::AddObject(module, "Parser", gState->parser_class.NewRef());
}

}  // namespace zorezive::sprout
