// Internal declarations of zorezive.sprout, shared by its source files.
#pragma once

#include <Python.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/args.h"
#include "common/module.h"
#include "common/pyref.h"
#include "common/strkeyfilter.h"
#include "sprout/sprout_api.h"

namespace zorezive::sprout {

using sprout_api::NodeConverter;
using sprout_api::Parser;
using sprout_api::ParserEngine;

// What the module owns.
struct State {
  vorn::PyRef node_converter_class;
  vorn::PyRef parser_class;
  vorn::PyRef parse_error_class;
};
extern vorn::ModuleState<State> gState;

// Grammar symbols (rules) are numbered from here; token numbers lie below.
inline constexpr int kFirstSymbol = 256;

// What the parser does on one label in one state: shift the token and go to
// `next`, or (push >= 0) go to `next` and enter rule kFirstSymbol + push.
// An entered rule enters further rules on the same label until one shifts
// it; `descent` names that whole chain in the tables (-1 when the tables
// give none: the parser then takes it a rule at a time).
struct Action {
  int16_t next = -1;  // -1: the label is not accepted here
  int16_t push = -1;
  int32_t descent = -1;
};

// One rule a descent enters: its number and the global state it is left in
// (the state after entering the next rule; the innermost rule's entry state).
struct Level {
  int32_t rule;
  int32_t state;
};

// The parse tables of one grammar object, read once when a parser is made:
// every state of every rule gets one row of actions indexed by label.
class GrammarTables {
 public:
  // Reads grammar.dfas, .labels, .keywords, .tokens and .start. nullptr with
  // TypeError or ValueError set for a malformed grammar.
  static std::unique_ptr<GrammarTables> Read(PyObject* grammar);

  int start() const { return start_; }
  int rule_count() const { return static_cast<int>(first_state_.size()); }
  bool HasRule(int symbol) const {
    const int index = symbol - kFirstSymbol;
    return index >= 0 && index < static_cast<int>(first_state_.size()) && first_state_[index] >= 0;
  }
  // The global number of state `state` of rule index `rule`.
  int GlobalState(int rule, int state) const { return first_state_[rule] + state; }
  const Action& At(int global_state, int label) const {
    return actions_[static_cast<size_t>(global_state) * label_count_ + label];
  }
  bool Accepting(int global_state) const { return accepting_[global_state]; }
  // The state has no way on but to end its rule.
  bool AcceptOnly(int global_state) const { return accept_only_[global_state]; }
  // The rules of a descent, outermost first; count is how many, shift_state
  // the global state the innermost goes to when it shifts the token.
  const Level* Descent(int descent, int& count, int& shift_state) const {
    const Level& head = levels_[descent];
    count = head.rule;
    shift_state = head.state;
    return &head + 1;
  }

  // The label of a token: a NAME whose text is a keyword of the grammar is
  // that keyword; any other token is its token number's label. -1 when the
  // grammar has none; -2 with an exception set.
  int Classify(int type, PyObject* value) const;

  // keywords_ maps text to int only and is never cleared: no cycle runs through it.
  int Traverse(visitproc visit, void* arg) const;

 private:
  int ReadRule(int rule, PyObject* states, PyObject* dfas, PyObject* labels);
  void MakeDescents();


  int start_ = 0;
  int label_count_ = 0;
  int name_token_ = 1;
  std::vector<int> token_label_;  // by token number; -1 where none
  vorn::PyRef keywords_;          // dict: keyword text -> label
  vorn::StrKeyFilter keyword_filter_{};  // most NAME tokens told from keywords without a lookup
  std::vector<int> first_state_;  // by rule index; -1 for a number without a rule
  std::vector<uint8_t> accepting_;
  std::vector<uint8_t> accept_only_;
  std::vector<Action> actions_;
  // Descents: a head {count, shift state}, then `count` levels.
  std::vector<Level> levels_;
};

// An int object as a token or rule number (a C int); false with
// TypeError or OverflowError set.
inline bool AsTypeNumber(PyObject* obj, int& out) {
  if (!PyLong_Check(obj)) {
    vorn::RaiseExpected("int", obj);
    return false;
  }
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(obj, &overflow);
  if (value == -1 && PyErr_Occurred()) return false;
  if (overflow || value < INT_MIN || value > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

// The raw node (type, value, context, children); a null value, context or
// children is None. A new reference, or nullptr with an exception set.
PyObject* RawNode(int type, PyObject* value, PyObject* context, PyObject* children);

// Raises ParseError(msg, type, value, context); type < 0 passes None.
void RaiseParseError(const char* msg, int type, PyObject* value, PyObject* context);

// Classes (converter.cpp, parser.cpp, parse_error.cpp); each returns 0 or -1.
int AddNodeConverterClass(PyObject* module);
int AddParserClass(PyObject* module);
int AddParseErrorClass(PyObject* module);

// CreateParser(grammar, converter, promotesinglechild=False) (parser.cpp).
// The module's CreateParser row (parser.cpp).
PyMethodDef CreateParserRow();

}  // namespace zorezive::sprout

namespace zorezive::sprout_api {

// One parse in progress.
//
// Frames hold no references: a single-child rule (the chains an expression
// enters, test -> or_test -> ... -> atom) is entered and left for every
// token, so a frame is plain data and its context is a slot in `contexts`,
// where each token's context is held once however many rules it opens.
struct ParserEngine {
  static constexpr uint32_t kNoContext = UINT32_MAX;

  struct Frame {
    int rule;              // rule index (symbol - kFirstSymbol)
    int state;             // global state number (GrammarTables::GlobalState)
    uint32_t context;      // slot in `contexts` of the rule's first token's context, or kNoContext
    size_t first_child;    // where its children begin in `values`
  };

  std::unique_ptr<sprout::GrammarTables> tables;
  // The open rules are frames[0, depth), innermost last. frames only grows:
  // an operation first makes room for every rule it may open, so that a
  // frame is written in place.
  std::vector<Frame> frames;
  size_t depth = 0;
  std::vector<vorn::PyRef> values;    // the converted children of every open rule, innermost last
  std::vector<vorn::PyRef> contexts;  // the contexts frames name, by slot
  vorn::PyRef root;
  vorn::PyRef last_context;  // the context of the last token fed
  bool done = false;         // the start rule has ended: finish() may hand over root
  bool running = false;      // inside an operation (the converter may call back)

  void Reset() {
    depth = 0;
    values.clear();
    contexts.clear();
    root.reset();
    last_context.reset();
    done = false;
  }
  Frame& Top() { return frames[depth - 1]; }
  void Reserve(size_t more) {
    if (frames.size() < depth + more) frames.resize(depth + more);
  }
  PyObject* ContextOf(const Frame& frame) const {
    return frame.context == kNoContext ? nullptr : contexts[frame.context].get();
  }
  int Traverse(visitproc visit, void* arg) const {
    if (tables) {
      if (const int r = tables->Traverse(visit, arg)) return r;
    }
    for (const vorn::PyRef& context : contexts) Py_VISIT(context.get());
    for (const vorn::PyRef& value : values) Py_VISIT(value.get());
    Py_VISIT(root.get());
    Py_VISIT(last_context.get());
    return 0;
  }
};

}  // namespace zorezive::sprout_api
