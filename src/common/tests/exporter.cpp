// A small exporting module: one function, one constant, and classes with a
// good, a missing and a broken operation table.
#include "common/binding.h"
#include "common/module.h"
#include "exporter_api.h"

namespace {

using exporter_api::Thing;

// Publishes C functions, a variable and an operation table for other modules to bind, along with
// entries that must fail to bind. ExecExporter sets kAnswer, exports the list from exporter_api.h,
// then adds three classes of identical layout that differ only in their table. The names and types
// here have to agree with that list.
long Add(long a, long b) { return a + b; }
long Negate(long a) { return -a; }
PyObject* kAnswer = nullptr;

long Twice(Thing* self) { return 2 * self->value; }
const exporter_api::ThingOps kThingOps{Twice};

// The argument is borrowed, so a reference is taken first for kAnswer to own; this also keeps the
// object alive when it is already the current answer.
PyObject* SetAnswer(PyObject*, PyObject* value) {
  Py_INCREF(value);
  vorn::SetRef(kAnswer, value);
  Py_RETURN_NONE;
}

PyMethodDef kMethods[] = {{"set_answer", SetAnswer, METH_O, nullptr}, {nullptr, nullptr, 0, nullptr}};

// Shared by the three classes. A Thing holds a long and no references, so it stays out of the
// collector and needs no traverse or clear.
PyType_Slot kThingSlots[] = {{Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
                             {Py_tp_dealloc, reinterpret_cast<void*>(vorn::DeallocPlainHeapObject)},
                             {0, nullptr}};
PyType_Spec kThingSpec{"vorntest.exporter.Thing", sizeof(Thing), 0, Py_TPFLAGS_DEFAULT, kThingSlots};
PyType_Spec kNoTableSpec{"vorntest.exporter.NoTable", sizeof(Thing), 0, Py_TPFLAGS_DEFAULT, kThingSlots};
PyType_Spec kBadTableSpec{"vorntest.exporter.BadTable", sizeof(Thing), 0, Py_TPFLAGS_DEFAULT, kThingSlots};

int ExecExporter(PyObject* module) {
  // Comes before the export because importers read through the variable, and bind_constant
  // increments what it finds there.
  kAnswer = PyLong_FromLong(42);
  if (!kAnswer) return -1;
  if (!VORN_EXPORT_ENTRIES(module, VORNTEST_EXPORTER_ENTRIES)) return -1;

  // AddHeapType gives the module its own reference, so the local one can go when set-up ends.
  const vorn::PyRef thing = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kThingSpec)));
  if (!thing || vorn::binding::PublishOpTable(reinterpret_cast<PyTypeObject*>(thing.get()), &kThingOps) < 0) return -1;
  const vorn::PyRef no_table = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kNoTableSpec)));
  if (!no_table) return -1;
  const vorn::PyRef bad = vorn::PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kBadTableSpec)));
  if (!bad) return -1;
  PyTypeObject* const bad_type = reinterpret_cast<PyTypeObject*>(bad.get());
  // None under the table key is the broken case; NoTable has no key at all.
  if (PyDict_SetItemString(bad_type->tp_dict, vorn::binding::kOpTableKey, Py_None) < 0) return -1;
  return vorn::AddObject(module, "not_a_type", PyLong_FromLong(1));
}

vorn::ModuleInfo gInfo{"vorntest.exporter", "exporter", ExecExporter};

}  // namespace

PyMODINIT_FUNC PyInit_exporter() { return vorn::DefineModule<gInfo>("Binding kit test exporter.", kMethods); }
