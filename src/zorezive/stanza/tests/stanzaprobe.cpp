// A small native importer that binds zorezive.stanza the way other modules do.
#include "common/binding.h"
#include "common/module.h"
#include "common/pyref.h"
#include "parsetools/stanza_table.h"
#include "zorezive/stanza/stanza_api.h"

namespace {

namespace api = zorezive::stanza_api;

api::CStanza* AsStanza(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::CStanzaType)) {
    PyErr_SetString(PyExc_TypeError, "a CStanza is needed");
    return nullptr;
  }
  return vorn::As<api::CStanza>(obj);
}

// line_types() -> the 26 constants read through their exported addresses
PyObject* LineTypes(PyObject*, PyObject*) {
  PyObject** const* const slots[] = {
      &api::kUnknown, &api::kClassDef, &api::kFunctionDef, &api::kStringExpression, &api::kAssignment,
      &api::kIfBeginning, &api::kElseBeginning, &api::kWhileBeginning, &api::kForBeginning, &api::kPass,
      &api::kRaise, &api::kTry, &api::kExcept, &api::kFinally, &api::kAssert, &api::kReturn, &api::kImport,
      &api::kFromImport, &api::kPrint, &api::kDelete, &api::kElifBeginning, &api::kComment, &api::kBlankLine,
      &api::kBreak, &api::kContinue, &api::kWith};
  PyObject* const result = PyList_New(0);
  if (!result) return nullptr;
  for (PyObject** const* slot : slots) {
    if (PyList_Append(result, **slot) < 0) {
      Py_DECREF(result);
      return nullptr;
    }
  }
  return result;
}

// fields(stanza) -> (fType, fTokenCount, fFirstLine, fLineCount, fParsed) read from the layout
PyObject* Fields(PyObject*, PyObject* obj) {
  api::CStanza* const s = AsStanza(obj);
  if (!s) return nullptr;
  return Py_BuildValue("OLLLi", s->fType, static_cast<long long>(s->fTokenCount),
                       static_cast<long long>(s->fFirstLine), static_cast<long long>(s->fLineCount), s->fParsed);
}

// through_table(stanza) -> (copy, token type of token 0, classification of
// ("def", "f")) with the range set to (7, 2) and parsed to 5, all by table
PyObject* ThroughTable(PyObject*, PyObject* obj) {
  api::CStanza* const s = AsStanza(obj);
  if (!s) return nullptr;
  PyObject* none = api::Ops->SetLineRange(s, 7, 2);
  if (!none) return nullptr;
  Py_DECREF(none);
  none = api::Ops->SetParsed(s, 5);
  if (!none) return nullptr;
  Py_DECREF(none);
  PyObject* const copy = api::Ops->Copy(s);
  PyObject* const type = copy ? api::Ops->GetTokenType(s, 0, 1) : nullptr;
  PyObject* const toks = type ? Py_BuildValue("(ss)", "def", "f") : nullptr;
  PyObject* const classified = toks ? api::Ops->_FindStanzaType(s, toks) : nullptr;
  PyObject* const result = classified ? PyTuple_Pack(3, copy, type, classified) : nullptr;
  Py_XDECREF(copy);
  Py_XDECREF(type);
  Py_XDECREF(toks);
  Py_XDECREF(classified);
  return result;
}

// has_line_maker(cls) -> whether the line parser would make cls's records
// through a native maker (the entry cls published for itself)
PyObject* HasLineMaker(PyObject*, PyObject* cls) {
  if (!PyType_Check(cls)) {
    PyErr_SetString(PyExc_TypeError, "a class is needed");
    return nullptr;
  }
  namespace table = parsetools::stanza_table;
  return PyBool_FromLong(vorn::binding::ClassEntry(reinterpret_cast<PyTypeObject*>(cls), table::kLineMakerKey,
                                                   table::kLineMakerCapsule) != nullptr);
}

// append_plain(stanza, is_arg, name, info) -> None: the analysis's native
// append of a pair of plain texts
PyObject* AppendPlain(PyObject*, PyObject* args) {
  PyObject *obj, *name, *info;
  int is_arg;
  if (!PyArg_ParseTuple(args, "OpOO", &obj, &is_arg, &name, &info)) return nullptr;
  api::CStanza* const s = AsStanza(obj);
  if (!s) return nullptr;
  if (!api::IsPlainPair(name, info)) {
    PyErr_SetString(PyExc_TypeError, "not a pair of plain texts");
    return nullptr;
  }
  if (api::Ops->AppendPlainPair(s, is_arg, name, info) < 0) return nullptr;
  Py_RETURN_NONE;
}

// The pairs a native reader holding `held` sees now.
PyObject* ReadHeld(PyObject* held) {
  vorn::PyRef result = vorn::PyRef::Steal(PyList_New(0));
  if (!result || held == Py_None) return result.release();
  for (Py_ssize_t i = 0; i < api::EquivCount(held); ++i) {
    PyObject *name, *info, *item;
    api::EquivAt(held, i, &name, &info, &item);
    const vorn::PyRef pair = vorn::PyRef::Steal(name ? PyTuple_Pack(2, name, info) : vorn::NewRef(item));
    if (!pair || PyList_Append(result.get(), pair.get()) < 0) return nullptr;
  }
  return result.release();
}

// read_around(stanza, is_arg, fn) -> (pairs before, pairs after): a native
// reader's view of one list of equivalents, held across a call of fn
PyObject* ReadAround(PyObject*, PyObject* args) {
  PyObject *obj, *fn;
  int is_arg;
  if (!PyArg_ParseTuple(args, "OpO", &obj, &is_arg, &fn)) return nullptr;
  api::CStanza* const s = AsStanza(obj);
  if (!s) return nullptr;
  const vorn::PyRef held = vorn::PyRef::Borrow(is_arg ? s->fArgTypeEquivs : s->fTypeEquivs);
  if (held.get() != Py_None && !PyList_CheckExact(held.get()) && Py_TYPE(held.get()) != api::PairBufferType) {
    PyErr_SetString(PyExc_TypeError, "a list of equivalents holds something else");
    return nullptr;
  }
  const vorn::PyRef before = vorn::PyRef::Steal(ReadHeld(held.get()));
  const vorn::PyRef called = before ? vorn::PyRef::Steal(PyObject_CallNoArgs(fn)) : vorn::PyRef();
  const vorn::PyRef after = called ? vorn::PyRef::Steal(ReadHeld(held.get())) : vorn::PyRef();
  return after ? PyTuple_Pack(2, before.get(), after.get()) : nullptr;
}

PyMethodDef kMethods[] = {{"append_plain", AppendPlain, METH_VARARGS, nullptr},
                          {"read_around", ReadAround, METH_VARARGS, nullptr},{"line_types", LineTypes, METH_NOARGS, nullptr},
                          {"fields", Fields, METH_O, nullptr},
                          {"through_table", ThroughTable, METH_O, nullptr},
                          {"has_line_maker", HasLineMaker, METH_O, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

int ExecProbe(PyObject*) { return api::Bind(); }

vorn::ModuleInfo gInfo{"vorntest.stanzaprobe", "stanzaprobe", ExecProbe};

}  // namespace

PyMODINIT_FUNC PyInit_stanzaprobe() { return vorn::DefineModule<gInfo>("Binds zorezive.stanza natively.", kMethods); }
