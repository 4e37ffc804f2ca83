// _CSingleScanQueue: the requests of one (priority, scan order), by location
// in the order they are taken, each with its sorted scope names.
#include "zorezive/passplanner/singlequeue.h"

#include <Python.h>

#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "common/collectorpause.h"
#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/records.h"

namespace zorezive::passplanner {

// ---- the C form ----

namespace {

// The mark of an index slot whose node was removed.
LocNode* Gone() {
  static LocNode mark{};
  return &mark;
}

// Keys compare as a dict compares them: for the keys kept here, identity,
// or equal texts.
bool SameKey(PyObject* a, PyObject* b) {
  if (a == b) return true;
  return PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) && SameText(a, b) > 0;
}

void ReleaseNames(PyObject** names, Py_ssize_t size) {
  for (Py_ssize_t i = 0; i < size; ++i) Py_DECREF(names[i]);
}

// The bytes of room names, rounded up so that the keys after them are
// aligned (pointers may be narrower than the keys).
constexpr std::size_t NamesBytes(Py_ssize_t room) {
  return (static_cast<std::size_t>(room) * sizeof(PyObject*) + alignof(uint64_t) - 1) & ~(alignof(uint64_t) - 1);
}

// The bytes of room names followed by their keys.
constexpr std::size_t NameBlockBytes(Py_ssize_t room) {
  return NamesBytes(room) + static_cast<std::size_t>(room) * sizeof(uint64_t);
}

// A block of room names followed by their keys; nullptr with MemoryError.
PyObject** NewNameBlock(Py_ssize_t room) {
  void* const block = PyMem_Malloc(NameBlockBytes(room));
  if (!block) PyErr_NoMemory();
  return static_cast<PyObject**>(block);
}

uint64_t* KeysOf(PyObject** names, Py_ssize_t room) {
  return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(names) + NamesBytes(room));
}

// A node's first names start right after it: so do their keys' alignment.
static_assert(sizeof(LocNode) % alignof(uint64_t) == 0, "a node's own names keep their keys aligned");

// Where a node's first names live: right after it, in its block.
PyObject** OwnNames(LocNode* node) { return reinterpret_cast<PyObject**>(node + 1); }

}  // namespace

uint64_t NameOrderKey(PyObject* name) {
  constexpr int kBytes = sizeof(uint64_t);
  const Py_ssize_t length = PyUnicode_GET_LENGTH(name);
  if (PyUnicode_IS_ASCII(name)) {
    const Py_UCS1* const data = PyUnicode_1BYTE_DATA(name);
    uint64_t key = 0;
    if (length >= kBytes) {
      // The first eight bytes, the first of them the highest.
      std::memcpy(&key, data, kBytes);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      key = __builtin_bswap64(key);
#endif
      return key;
    }
    for (Py_ssize_t i = 0; i < length; ++i) key |= uint64_t{data[i]} << (8 * (kBytes - 1 - i));
    return key;
  }
  const int kind = PyUnicode_KIND(name);
  const void* const data = PyUnicode_DATA(name);
  uint64_t key = 0;
  for (int i = 0; i < kBytes; ++i) {
    const Py_UCS4 code = i < length ? PyUnicode_READ(kind, data, i) : 0;
    if (code >= 0xff) return (key << 8 | 0xff) << (8 * (kBytes - 1 - i));
    key = key << 8 | code;
  }
  return key;
}

LocNode* LocOrder::Find(PyObject* loc, Py_hash_t hash) const {
  if (!index_) return nullptr;
  for (std::size_t slot = static_cast<std::size_t>(hash) & mask_;; slot = (slot + 1) & mask_) {
    LocNode* const there = index_[slot];
    if (!there) return nullptr;
    if (there != Gone() && there->hash == hash && SameKey(there->loc, loc)) return there;
  }
}

void LocOrder::Place(LocNode* node) {
  std::size_t slot = static_cast<std::size_t>(node->hash) & mask_;
  while (index_[slot] && index_[slot] != Gone()) slot = (slot + 1) & mask_;
  if (!index_[slot]) ++filled_;
  index_[slot] = node;
}

// Room in the index for one node more: the live nodes move to a new index
// when live and removed slots would fill two thirds of it.
bool LocOrder::Reserve() {
  if (index_ && static_cast<std::size_t>(filled_ + 1) * 3 <= (mask_ + 1) * 2) return true;
  std::size_t size = 8;
  while (size * 2 < static_cast<std::size_t>(live_ + 1) * 3 * 2) size *= 2;
  LocNode** const index = static_cast<LocNode**>(PyMem_Calloc(size, sizeof(LocNode*)));
  if (!index) {
    PyErr_NoMemory();
    return false;
  }
  LocNode** const old = index_;
  const std::size_t old_size = index_ ? mask_ + 1 : 0;
  index_ = index;
  mask_ = size - 1;
  filled_ = 0;
  for (std::size_t i = 0; i < old_size; ++i) {
    if (old[i] && old[i] != Gone()) Place(old[i]);
  }
  PyMem_Free(old);
  return true;
}

void LocOrder::Link(LocNode* node, bool first) {
  if (first) {
    node->prev = nullptr;
    node->next = front_;
    if (front_) front_->prev = node;
    front_ = node;
    if (!back_) back_ = node;
  } else {
    node->next = nullptr;
    node->prev = back_;
    if (back_) back_->next = node;
    back_ = node;
    if (!front_) front_ = node;
  }
}

void LocOrder::Unlink(LocNode* node) {
  (node->prev ? node->prev->next : front_) = node->next;
  (node->next ? node->next->prev : back_) = node->prev;
  node->prev = node->next = nullptr;
}

LocNode* LocOrder::Add(PyObject* loc, Py_hash_t hash, PyObject* name, bool first) {
  if (!Reserve()) return nullptr;
  // Room for a few names: a location's scopes mostly come together. The
  // node and its first names are one block, made and freed in one step.
  constexpr Py_ssize_t kFirstRoom = 4;
  void* const block = PyMem_Malloc(sizeof(LocNode) + NameBlockBytes(kFirstRoom));
  if (!block) {
    PyErr_NoMemory();
    return nullptr;
  }
  LocNode* const node = static_cast<LocNode*>(block);
  PyObject** const names = OwnNames(node);
  *node = LocNode{vorn::NewRef(loc), hash, nullptr, nullptr, 1, kFirstRoom, names, KeysOf(names, kFirstRoom)};
  names[0] = vorn::NewRef(name);
  node->keys[0] = NameOrderKey(name);
  Place(node);
  Link(node, first);
  ++live_;
  return node;
}

// Frees an unlinked node and its names (exact texts, whose release runs no
// code), then lets go of its location (which may run code: the node is
// gone by then).
void LocOrder::FreeNode(LocNode* node) {
  PyObject* const loc = node->loc;
  ReleaseNames(node->names, node->size);
  if (node->names != OwnNames(node)) PyMem_Free(node->names);
  PyMem_Free(node);
  Py_DECREF(loc);
}

void LocOrder::MoveToFront(LocNode* node) {
  if (node == front_) return;
  Unlink(node);
  Link(node, true);
}

void LocOrder::Remove(LocNode* node) {
  std::size_t slot = static_cast<std::size_t>(node->hash) & mask_;
  while (index_[slot] != node) slot = (slot + 1) & mask_;
  index_[slot] = Gone();
  Unlink(node);
  --live_;
  FreeNode(node);
}

void LocOrder::Clear() {
  LocNode* node = front_;
  PyMem_Free(index_);
  index_ = nullptr;
  front_ = back_ = nullptr;
  mask_ = 0;
  live_ = filled_ = 0;
  while (node) {
    LocNode* const next = node->next;
    FreeNode(node);
    node = next;
  }
}

// The names are exact texts, which the collector does not track: only the
// locations can lead back here.
int LocOrder::Traverse(visitproc visit, void* arg) const {
  for (const LocNode* node = front_; node; node = node->next) Py_VISIT(node->loc);
  return 0;
}

namespace {

// Moves the names and keys to a block with room for `wanted`: false with
// MemoryError (the node as it was).
bool GrowNames(LocNode* node, Py_ssize_t wanted) {
  PyObject** const names = NewNameBlock(wanted);
  if (!names) return false;
  uint64_t* const keys = KeysOf(names, wanted);
  const std::size_t size = static_cast<std::size_t>(node->size);
  std::memcpy(names, node->names, size * sizeof(PyObject*));
  std::memcpy(keys, node->keys, size * sizeof(uint64_t));
  if (node->names != OwnNames(node)) PyMem_Free(node->names);
  node->names = names;
  node->keys = keys;
  node->allocated = wanted;
  return true;
}

}  // namespace

int InsertName(LocNode* node, Py_ssize_t at, PyObject* name, uint64_t key) {
  if (node->size == node->allocated) {
    // The list's own growth pattern, roughly: an eighth more and a few.
    const Py_ssize_t wanted = node->size + (node->size >> 3) + (node->size < 9 ? 3 : 6);
    if (!GrowNames(node, wanted)) return -1;
  }
  const std::size_t after = static_cast<std::size_t>(node->size - at);
  std::memmove(&node->names[at + 1], &node->names[at], after * sizeof(PyObject*));
  std::memmove(&node->keys[at + 1], &node->keys[at], after * sizeof(uint64_t));
  node->names[at] = vorn::NewRef(name);
  node->keys[at] = key;
  ++node->size;
  return 0;
}

void EraseName(LocNode* node, Py_ssize_t at) {
  PyObject* const gone = node->names[at];
  const std::size_t after = static_cast<std::size_t>(node->size - at - 1);
  std::memmove(&node->names[at], &node->names[at + 1], after * sizeof(PyObject*));
  std::memmove(&node->keys[at], &node->keys[at + 1], after * sizeof(uint64_t));
  --node->size;
  Py_DECREF(gone);
}

// The names left behind are texts: releasing them runs no code.
void OnlyWildcard(LocNode* node) {
  const Py_ssize_t size = node->size;
  PyObject* const old_first = node->names[0];
  node->names[0] = gState->wildcard.NewRef();
  node->keys[0] = NameOrderKey(node->names[0]);
  node->size = 1;
  Py_DECREF(old_first);
  for (Py_ssize_t i = 1; i < size; ++i) Py_DECREF(node->names[i]);
}

bool IsWildcardText(PyObject* name) { return SameKey(name, gState->wildcard.get()); }

// Exact texts, and objects whose hash and equality are object's own: their
// hashes differ unless they are the same object, and comparing them with a
// text runs no code.
bool FitsKey(PyObject* loc) {
  if (PyUnicode_CheckExact(loc)) return FitsName(loc);
  PyTypeObject* const type = Py_TYPE(loc);
  if (type->tp_hash != PyBaseObject_Type.tp_hash) return false;
  if (type->tp_richcompare == PyBaseObject_Type.tp_richcompare) return true;
  // A class with orderings of its own: its equality must still be object's.
  // The last class found so is remembered with its version (a class that
  // changes gets a new one).
  static PyTypeObject* checked = nullptr;
  static unsigned int checked_version = 0;
  if (type == checked && type->tp_version_tag == checked_version && checked_version != 0) return true;
  PyObject* const eq = gState->name_eq.get();
  if (_PyType_Lookup(type, eq) != _PyType_Lookup(&PyBaseObject_Type, eq)) return false;
  checked = type;
  checked_version = type->tp_version_tag;
  return true;
}

// The locations and their names, front to back, copied with no collection
// running: nothing else runs code meanwhile. False on failure.
bool CopyNodes(const LocOrder& order, std::vector<std::pair<PyRef, PyRef>>* entries) {
  const vorn::CollectorPause paused;
  entries->reserve(order.size());
  for (const LocNode* node = order.front(); node; node = node->next) {
    PyRef list = PyRef::Steal(PyList_New(node->size));
    if (!list) return false;
    for (Py_ssize_t i = 0; i < node->size; ++i) PyList_SET_ITEM(list.get(), i, vorn::NewRef(node->names[i]));
    entries->emplace_back(PyRef::Borrow(node->loc), std::move(list));
  }
  return true;
}

// The map is built from a copy of the nodes: filing a location hashes it
// again, which runs a script's code when its class has been given a hash
// since it came, and that code may change or build this queue's map. The
// C form goes only once the map is whole and nothing changed meanwhile.
int MaterializeSingle(SingleQueueObject* queue) {
  for (int attempt = 0; LocOrder* const order = queue->native; ++attempt) {
    if (attempt == 2) {
      PyErr_SetString(PyExc_RuntimeError, "the single queue changed while its map was made");
      return -1;
    }
    const uint64_t changes = queue->changes;
    std::vector<std::pair<PyRef, PyRef>> entries;
    if (!CopyNodes(*order, &entries)) return -1;
    PyRef map = PyRef::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(rm::CRecencyMapType)));
    if (!map) return -1;
    rm::CRecencyMap* const plain = vorn::As<rm::CRecencyMap>(map.get());
    for (const auto& [loc, names] : entries) {
      if (plain->ops->Set(plain, loc.get(), names.get(), 0) < 0) return -1;
    }
    if (queue->native != order || queue->changes != changes) continue;
    PyObject* const old_map = queue->fOrderedDict;
    queue->fOrderedDict = map.release();
    queue->native = nullptr;
    ++queue->changes;
    Py_XDECREF(old_map);
    delete order;
    return 0;
  }
  return 0;
}

Py_ssize_t SingleLength(SingleQueueObject* queue) {
  if (LocOrder* const order = queue->native) return order->size();
  if (!queue->fOrderedDict) return 0;
  rm::CRecencyMap* const ordered = Ordered(queue);
  return ordered->ops->length(ordered);
}

// The lists are made before the nodes are read: making one may run a
// collection, and through it code that changes the queue; appending runs none.
PyRef QueueKeys(SingleQueueObject* queue) {
  if (!queue->native) return RecencyKeys(queue->fOrderedDict);
  PyRef keys = PyRef::Steal(PyList_New(0));
  if (!keys) return keys;
  if (!queue->native) return RecencyKeys(queue->fOrderedDict);
  for (const LocNode* node = queue->native->front(); node; node = node->next) {
    if (PyList_Append(keys.get(), node->loc) < 0) return PyRef();
  }
  return keys;
}

PyRef QueuedNamesOf(SingleQueueObject* queue, PyObject* loc) {
  if (queue->native && !FitsKey(loc) && MaterializeSingle(queue) < 0) return PyRef();
  if (queue->native) {
    const Py_hash_t hash = PyObject_Hash(loc);
    PyRef names = PyRef::Steal(PyList_New(0));
    if (hash == -1 || !names) return PyRef();
    if (LocOrder* const order = queue->native) {
      const LocNode* const node = order->Find(loc, hash);
      if (!node) return PyRef::Borrow(Py_None);
      for (Py_ssize_t i = 0; i < node->size; ++i) {
        if (PyList_Append(names.get(), node->names[i]) < 0) return PyRef();
      }
      return names;
    }
  }
  rm::CRecencyMap* const ordered = Ordered(queue);
  return PyRef::Steal(ordered->ops->get(ordered, loc, Py_None, 0));
}

int KeepOnlyWildcard(SingleQueueObject* queue, PyObject* loc, LocNode* node, uint64_t changes) {
  if (queue->native && queue->changes == changes) {
    OnlyWildcard(node);
    return 0;
  }
  if (queue->native && !FitsKey(loc) && MaterializeSingle(queue) < 0) return -1;
  if (LocOrder* const order = queue->native) {
    const Py_hash_t hash = PyObject_Hash(loc);
    if (hash == -1) return -1;
    if (LocNode* const now = order->Find(loc, hash)) OnlyWildcard(now);
    return 0;
  }
  rm::CRecencyMap* const ordered = Ordered(queue);
  const PyRef list = PyRef::Steal(ordered->ops->get(ordered, loc, Py_None, 0));
  if (!list) return -1;
  if (!PyList_Check(list.get())) return 0;
  if (PyList_SetSlice(list.get(), 0, PyList_GET_SIZE(list.get()), nullptr) < 0) return -1;
  return PyList_Append(list.get(), gState->wildcard.get());
}

namespace {

// ---- the class ----

// The references of the C form, and the form itself.
struct SingleBase : vorn::DeletesOwned<vorn::BoundBase<&ds::CDestroyableType>, &SingleQueueObject::native> {
  static int VisitFields(PyObject* self, visitproc visit, void* arg) {
    if (const int r = BoundBase::VisitFields(self, visit, arg)) return r;
    const LocOrder* const order = vorn::As<SingleQueueObject>(self)->native;
    return order ? order->Traverse(visit, arg) : 0;
  }
  // The nodes go, the (empty) form stays: the queue stays usable.
  static void ClearFields(PyObject* self) {
    SingleQueueObject* const queue = vorn::As<SingleQueueObject>(self);
    if (queue->native) {
      ++queue->changes;
      queue->native->Clear();
    }
    BoundBase::ClearFields(self);
  }
};

using SingleRefs = vorn::RefFieldsOver<SingleQueueObject, SingleBase, &SingleQueueObject::fScanName,
                                       &SingleQueueObject::fOrderedDict>;

PyObject* InheritedDestroy(ds::CDestroyable* self, int look_for_override) {
  return ds::CDestroyableTable->destroy(self, look_for_override);
}

const ds::CDestroyableOps kSingleOps{InheritedDestroy};

// A queue starts empty in the C form.
PyObject* SingleNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* const self = ds::CDestroyableType->tp_new(type, args, kwargs);
  if (!self) return nullptr;
  SingleQueueObject* const queue = vorn::As<SingleQueueObject>(self);
  queue->base.ops = &kSingleOps;
  queue->fScanName = vorn::NewNone();
  queue->fOrderedDict = nullptr;
  queue->fPriority = 0;
  queue->fOrder = 0;
  queue->changes = 0;
  queue->native = new (std::nothrow) LocOrder();
  if (!queue->native) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  return self;
}

constexpr vorn::Params kInitParams{"_CSingleScanQueue", {"scan_name", "priority", "order"}};

// __init__ starts anew with no location, as a fresh map.
int SingleInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  PyObject* arg[3];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  int64_t priority = 0;
  int64_t order = 0;
  if (!PriorityValue(arg[1], &priority) || !PriorityValue(arg[2], &order)) return -1;
  const PyRef no_signals = PyRef::Steal(PyTuple_Pack(1, PyRef::Steal(PyTuple_New(0)).get()));
  if (!no_signals || ds::CDestroyableType->tp_init(self, no_signals.get(), nullptr) < 0) return -1;
  LocOrder* const fresh = new (std::nothrow) LocOrder();
  if (!fresh) {
    PyErr_NoMemory();
    return -1;
  }
  SingleQueueObject* const queue = vorn::As<SingleQueueObject>(self);
  vorn::SetRef(queue->fScanName, vorn::NewRef(arg[0]));
  queue->fPriority = priority;
  queue->fOrder = order;
  ++queue->changes;
  LocOrder* const old_order = std::exchange(queue->native, fresh);
  PyObject* const old_map = std::exchange(queue->fOrderedDict, nullptr);
  delete old_order;
  Py_XDECREF(old_map);
  return 0;
}

// The map is built at the first read, and is the same object at every read.
PyGetSetDef kSingleGetSet[] = {
    vorn::GetSet<&vorn::BuiltField<&MaterializeSingle, &SingleQueueObject::fOrderedDict>>("fOrderedDict", "Location -> sorted scope names, front first."),
    vorn::kGetSetEnd};

PyMemberDef kSingleMembers[] = {
    vorn::Member<&SingleQueueObject::fScanName>("fScanName", "The scan name given at creation."),
    vorn::Member<&SingleQueueObject::fPriority>("fPriority", "The priority."),
    vorn::Member<&SingleQueueObject::fOrder>("fOrder", "The scan order given at creation."),
    vorn::kMembersEnd};

PyType_Slot kSingleSlots[] = {
    vorn::DocSlot("_CSingleScanQueue", kInitParams, "The requests of one priority and scan order."),
    {Py_tp_new, vorn::SlotFn<&SingleNew>},
    {Py_tp_init, vorn::SlotFn<&SingleInit>},
    {Py_tp_dealloc, vorn::SlotFn<&SingleRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&SingleRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&SingleRefs::Clear>},
    {Py_tp_members, kSingleMembers},
    {Py_tp_getset, kSingleGetSet},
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
