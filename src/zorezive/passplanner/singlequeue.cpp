// _CSingleScanQueue: the requests of one (priority, scan order), by location
// in the order they are taken, each with its sorted scope names.
#include <Python.h>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/passplanner/passplanner.h"

namespace zorezive::passplanner {

namespace {

using SingleRefs = vorn::RefFieldsOver<SingleQueueObject, vorn::BoundBase<&ds::CDestroyableType>,
                                       &SingleQueueObject::fScanName, &SingleQueueObject::fOrderedDict>;

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const ds::CDestroyableOps kSingleOps{InheritedDestroy};

PyObject* SingleNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  SingleQueueObject* const queue = vorn::As<SingleQueueObject>(self);
  queue->base.ops = &kSingleOps;
  queue->fScanName = vorn::NewNone();
  queue->fOrderedDict = nullptr;
  queue->fPriority = 0;
  queue->fOrder = 0;
  // Every operation reads fOrderedDict: it is a map from the start.
  queue->fOrderedDict = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(rm::CRecencyMapType));
  if (!queue->fOrderedDict) {
    Py_DECREF(self);
    return nullptr;
  }
  return self;
}

constexpr vorn::Params kInitParams{"_CSingleScanQueue", {"scan_name", "priority", "order"}};

int SingleInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  int64_t priority = 0;
  int64_t order = 0;
  if (!PriorityValue(arg[1], &priority) || !PriorityValue(arg[2], &order)) return -1;
  const PyRef no_signals = PyRef::Steal(PyTuple_Pack(1, PyRef::Steal(PyTuple_New(0)).get()));
  if (!no_signals || ds::CDestroyableType->tp_init(self, no_signals.get(), nullptr) < 0) return -1;
  PyObject* const fresh = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(rm::CRecencyMapType));
  if (!fresh) return -1;
  SingleQueueObject* const queue = vorn::As<SingleQueueObject>(self);
  vorn::SetRef(queue->fScanName, vorn::NewRef(arg[0]));
  queue->fPriority = priority;
  queue->fOrder = order;
  vorn::SetRef(queue->fOrderedDict, fresh);
  return 0;
}

PyMemberDef kSingleMembers[] = {
    vorn::Member<&SingleQueueObject::fScanName>("fScanName", "The scan name given at creation."),
    vorn::Member<&SingleQueueObject::fPriority>("fPriority", "The priority."),
    vorn::Member<&SingleQueueObject::fOrder>("fOrder", "The scan order given at creation."),
    vorn::Member<&SingleQueueObject::fOrderedDict>("fOrderedDict", "Location -> sorted scope names, front first."),
    vorn::kMembersEnd};

PyType_Slot kSingleSlots[] = {
    vorn::DocSlot("_CSingleScanQueue", kInitParams, "The requests of one priority and scan order."),
    {Py_tp_new, vorn::SlotFn<&SingleNew>},
    {Py_tp_init, vorn::SlotFn<&SingleInit>},
    {Py_tp_dealloc, vorn::SlotFn<&SingleRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SingleRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SingleRefs::Clear>},
    {Py_tp_members, kSingleMembers},
    {0, nullptr}};

PyType_Spec kSingleSpec{.name = "zorezive.passplanner._CSingleScanQueue",
                        .basicsize = sizeof(SingleQueueObject),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kSingleSlots};

}  // namespace

PyRef NewSingleQueue(PyObject* scan_name, int64_t priority, int64_t order) {
  const PyRef args = PyRef::Steal(Py_BuildValue("(OLL)", scan_name, static_cast<long long>(priority),
                                                static_cast<long long>(order)));
  if (!args) return PyRef();
  return PyRef::Steal(PyObject_Call(gState->single_queue_class.get(), args.get(), nullptr));
}

int AddSingleQueueClass(PyObject* module) {
  PyTypeObject* const type =
      vorn::AddHeapType(module, &kSingleSpec, reinterpret_cast<PyObject*>(ds::CDestroyableType));
  if (!type) return -1;
  gState->single_queue_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return vorn::binding::PublishOpTable(type, &kSingleOps);
}

}  // namespace zorezive::passplanner
