// The parse tables: read from a grammar object made by the parser
// generator (its dfas, labels, keywords, tokens and start symbol) into one
// row of actions per state, so that each token costs one lookup per step.
#include <algorithm>
#include <limits>

#include "sprout.h"

namespace zorezive::sprout {

using vorn::PyRef;

namespace {

int Malformed(const char* what) {
  PyErr_Format(PyExc_ValueError, "malformed grammar: %s", what);
  return -1;
}

// An int object as a C int within [low, high]; -1 with an error otherwise
// (the caller checks PyErr_Occurred for a genuine -1).
bool ReadInt(PyObject* obj, int low, int high, int& out, const char* what) {
  if (!PyLong_Check(obj)) {
    PyErr_Format(PyExc_TypeError, "malformed grammar: %s must be an int, not %.200s", what, Py_TYPE(obj)->tp_name);
    return false;
  }
  const long value = PyLong_AsLong(obj);
  if (value == -1 && PyErr_Occurred()) return false;
  if (value < low || value > high) {
    PyErr_Format(PyExc_ValueError, "malformed grammar: %s %ld out of range", what, value);
    return false;
  }
  out = static_cast<int>(value);
  return true;
}

PyRef Attribute(PyObject* grammar, const char* name, PyTypeObject* type) {
  PyRef value = PyRef::Steal(PyObject_GetAttrString(grammar, name));
  if (value && !PyObject_TypeCheck(value.get(), type)) {
    PyErr_Format(PyExc_TypeError, "malformed grammar: %s must be a %.50s, not %.200s", name, type->tp_name,
                 Py_TYPE(value.get())->tp_name);
    value.reset();
  }
  return value;
}

// The pair (first, second) of a 2-tuple, borrowed.
bool Pair(PyObject* obj, PyObject*& first, PyObject*& second, const char* what) {
  if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) {
    PyErr_Format(PyExc_TypeError, "malformed grammar: %s must be a pair", what);
    return false;
  }
  first = PyTuple_GET_ITEM(obj, 0);
  second = PyTuple_GET_ITEM(obj, 1);
  return true;
}

}  // namespace

std::unique_ptr<GrammarTables> GrammarTables::Read(PyObject* grammar) {
  auto tables = std::make_unique<GrammarTables>();
  const PyRef dfas = Attribute(grammar, "dfas", &PyDict_Type);
  const PyRef labels = dfas ? Attribute(grammar, "labels", &PyList_Type) : PyRef();
  const PyRef keywords = labels ? Attribute(grammar, "keywords", &PyDict_Type) : PyRef();
  const PyRef tokens = keywords ? Attribute(grammar, "tokens", &PyDict_Type) : PyRef();
  const PyRef start = tokens ? PyRef::Steal(PyObject_GetAttrString(grammar, "start")) : PyRef();
  if (!start) return nullptr;

  constexpr int kMaxLabels = std::numeric_limits<int16_t>::max();
  tables->label_count_ = static_cast<int>(PyList_GET_SIZE(labels.get()));
  if (tables->label_count_ == 0 || tables->label_count_ > kMaxLabels) {
    Malformed("the label list must hold between 1 and 32767 labels");
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(labels.get()); ++i) {
    PyObject *type, *value;
    if (!Pair(PyList_GET_ITEM(labels.get(), i), type, value, "a label")) return nullptr;
    if (!PyLong_Check(type)) {
      PyErr_SetString(PyExc_TypeError, "malformed grammar: a label's type must be an int");
      return nullptr;
    }
  }

  // Tokens: token number -> label.
  PyObject *key, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(tokens.get(), &pos, &key, &value)) {
    int number, label;
    if (!ReadInt(key, 0, kFirstSymbol - 1, number, "a token number") ||
        !ReadInt(value, 0, tables->label_count_ - 1, label, "a token label")) {
      return nullptr;
    }
    if (static_cast<int>(tables->token_label_.size()) <= number) tables->token_label_.resize(number + 1, -1);
    tables->token_label_[number] = label;
  }

  // Keywords: text -> label; every keyword label carries the NAME token number.
  pos = 0;
  while (PyDict_Next(keywords.get(), &pos, &key, &value)) {
    int label;
    if (!PyUnicode_Check(key)) {
      PyErr_SetString(PyExc_TypeError, "malformed grammar: keywords must be str");
      return nullptr;
    }
    if (!ReadInt(value, 0, tables->label_count_ - 1, label, "a keyword label")) return nullptr;
    PyObject* const type = PyTuple_GET_ITEM(PyList_GET_ITEM(labels.get(), label), 0);
    if (!ReadInt(type, 0, kFirstSymbol - 1, tables->name_token_, "a keyword's token number")) return nullptr;
  }
  tables->keywords_ = PyRef::Steal(PyDict_Copy(keywords.get()));
  if (!tables->keywords_) return nullptr;
  tables->keyword_filter_.Make(tables->keywords_.get());

  // Rules: number -> (states, first set).
  int rule_count = 0;
  pos = 0;
  while (PyDict_Next(dfas.get(), &pos, &key, &value)) {
    int symbol;
    if (!ReadInt(key, kFirstSymbol, kFirstSymbol + kMaxLabels, symbol, "a rule number")) return nullptr;
    rule_count = std::max(rule_count, symbol - kFirstSymbol + 1);
  }
  tables->first_state_.assign(rule_count, -1);
  pos = 0;
  while (PyDict_Next(dfas.get(), &pos, &key, &value)) {
    PyObject *states, *first;
    if (!Pair(value, states, first, "a rule's entry")) return nullptr;
    if (!PyList_Check(states) || PyList_GET_SIZE(states) == 0) {
      Malformed("a rule's states must be a non-empty list");
      return nullptr;
    }
    const int rule = static_cast<int>(PyLong_AsLong(key)) - kFirstSymbol;
    tables->first_state_[rule] = static_cast<int>(tables->accepting_.size());
    const size_t count = tables->accepting_.size() + PyList_GET_SIZE(states);
    tables->accepting_.resize(count, 0);
    tables->accept_only_.resize(count, 0);
  }
  tables->actions_.resize(tables->accepting_.size() * tables->label_count_);
  pos = 0;
  while (PyDict_Next(dfas.get(), &pos, &key, &value)) {
    const int rule = static_cast<int>(PyLong_AsLong(key)) - kFirstSymbol;
    if (tables->ReadRule(rule, PyTuple_GET_ITEM(value, 0), dfas.get(), labels.get()) < 0) return nullptr;
  }

  tables->MakeDescents();

  if (!ReadInt(start.get(), kFirstSymbol, kFirstSymbol + rule_count - 1, tables->start_, "the start symbol")) {
    return nullptr;
  }
  if (!tables->HasRule(tables->start_)) {
    Malformed("the start symbol is no rule");
    return nullptr;
  }
  return tables;
}

// Fills the action rows of one rule's states. Arcs are taken in order and
// the first that accepts a label wins: a token label is shifted, a rule's
// label is entered for every label of that rule's first set. The empty
// label 0 marks a state where the rule may end.
int GrammarTables::ReadRule(int rule, PyObject* states, PyObject* dfas, PyObject* labels) {
  const int state_count = static_cast<int>(PyList_GET_SIZE(states));
  for (int s = 0; s < state_count; ++s) {
    PyObject* const arcs = PyList_GET_ITEM(states, s);
    if (!PyList_Check(arcs)) return Malformed("a state's arcs must be a list");
    const int global = GlobalState(rule, s);
    const Py_ssize_t arc_count = PyList_GET_SIZE(arcs);
    for (Py_ssize_t a = 0; a < arc_count; ++a) {
      PyObject *label_obj, *next_obj;
      int label, next;
      if (!Pair(PyList_GET_ITEM(arcs, a), label_obj, next_obj, "an arc") ||
          !ReadInt(label_obj, 0, label_count_ - 1, label, "an arc's label") ||
          !ReadInt(next_obj, 0, state_count - 1, next, "an arc's next state")) {
        return -1;
      }
      if (label == 0) {
        accepting_[global] = 1;
        accept_only_[global] = arc_count == 1;
        continue;
      }
      const long type = PyLong_AsLong(PyTuple_GET_ITEM(PyList_GET_ITEM(labels, label), 0));
      if (type < kFirstSymbol) {
        Action& action = actions_[static_cast<size_t>(global) * label_count_ + label];
        if (action.next < 0) action = Action{static_cast<int16_t>(next), -1};
        continue;
      }
      const int pushed = static_cast<int>(type) - kFirstSymbol;
      if (!HasRule(static_cast<int>(type))) return Malformed("an arc names a rule the grammar lacks");
      PyObject* const entry = PyDict_GetItemWithError(dfas, PyTuple_GET_ITEM(PyList_GET_ITEM(labels, label), 0));
      if (!entry) return PyErr_Occurred() ? -1 : Malformed("an arc names a rule the grammar lacks");
      PyObject* const first = PyTuple_GET_ITEM(entry, 1);
      if (!PyDict_Check(first)) return Malformed("a rule's first set must be a dict");
      PyObject *first_label, *unused;
      Py_ssize_t pos = 0;
      while (PyDict_Next(first, &pos, &first_label, &unused)) {
        int l;
        if (!ReadInt(first_label, 1, label_count_ - 1, l, "a first-set label")) return -1;
        Action& action = actions_[static_cast<size_t>(global) * label_count_ + l];
        if (action.next < 0) action = Action{static_cast<int16_t>(next), static_cast<int16_t>(pushed)};
      }
    }
  }
  return 0;
}

// For every action that enters a rule, the chain of rules the same label
// enters from there until one shifts it, as the parser would take it step
// by step. A chain that reaches no shift (a label its rule's first set
// promises but no arc takes, or rules entering each other without end) gets
// no descent: the parser's steps then meet the error where they always did.
void GrammarTables::MakeDescents() {
  std::vector<Level> chain;
  const int rules = rule_count();
  for (size_t cell = 0; cell < actions_.size(); ++cell) {
    Action& action = actions_[cell];
    if (action.next < 0 || action.push < 0) continue;
    const int label = static_cast<int>(cell % label_count_);
    chain.clear();
    int rule = action.push;
    int shift_state = -1;
    while (static_cast<int>(chain.size()) < rules) {
      const int entry = GlobalState(rule, 0);
      const Action& inner = At(entry, label);
      if (inner.next < 0) break;
      if (inner.push < 0) {
        chain.push_back({rule, entry});
        shift_state = GlobalState(rule, inner.next);
        break;
      }
      chain.push_back({rule, GlobalState(rule, inner.next)});
      rule = inner.push;
    }
    if (shift_state < 0 || levels_.size() + chain.size() + 1 > static_cast<size_t>(INT32_MAX)) continue;
    action.descent = static_cast<int32_t>(levels_.size());
    levels_.push_back({static_cast<int32_t>(chain.size()), shift_state});
    levels_.insert(levels_.end(), chain.begin(), chain.end());
  }
}

int GrammarTables::Classify(int type, PyObject* value) const {
  if (type == name_token_ && value && PyUnicode_Check(value)) {
    if (PyUnicode_CheckExact(value) && !keyword_filter_.MayHold(value)) {
      return type < static_cast<int>(token_label_.size()) ? token_label_[type] : -1;
    }
    PyObject* const label = PyDict_GetItemWithError(keywords_.get(), value);
    if (label) return static_cast<int>(PyLong_AsLong(label));
    if (PyErr_Occurred()) return -2;
  }
  if (type < 0 || type >= static_cast<int>(token_label_.size())) return -1;
  return token_label_[type];
}

int GrammarTables::Traverse(visitproc visit, void* arg) const {
  Py_VISIT(keywords_.get());
  return 0;
}

}  // namespace zorezive::sprout
