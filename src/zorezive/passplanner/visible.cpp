// The documents the user sees come first: their scans move to the
// interactive priority and their locations to the front of their queues,
// the active document's last so that it ends first.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/records.h"
#include "zorezive/passplanner/singlequeue.h"
#include "zorezive/passplanner/wrap.h"

namespace zorezive::passplanner {

namespace {

// Reorders and reprioritizes pending scans when the active or visible documents change. A GUI
// callback gathers the active location and the visible ones, and UpdateForVisibleDocuments
// compares them with the sets stored on the queue object, then walks each location's pending
// scans. A scan already at interactive priority or a lower value is only touched in its single
// queue; another is moved by MoveScansBetweenQueues. A move has two forms, one on C nodes and one
// on recency maps, and both must keep the two single queues and the location's pending entry in
// step. Calls that may run Python code can change a queue, so references and change counts are
// taken before them.
SingleQueueObject* CheckQueueArg(PyObject* queue, const char* name) {
  if (queue == Py_None) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute 'fOrderedDict' (%s)", name);
    return nullptr;
  }
  if (!PyObject_TypeCheck(queue, vorn::AsType(gState->single_queue_class))) {
    PyErr_Format(PyExc_TypeError, "Argument '%s' has incorrect type (expected _CSingleScanQueue, got %.200s)", name,
                 Py_TYPE(queue)->tp_name);
    return nullptr;
  }
  return vorn::As<SingleQueueObject>(queue);
}

// The names of names_to_move found in the source list (taken out of it).
PyRef TakeNames(SingleQueueObject* from, PyObject* loc, PyObject* names_to_move) {
  rm::CRecencyMap* const source = Ordered(from);
  // The last argument 0 reads without moving the location: the names left behind keep their place
  // in the source queue.
  const PyRef list = PyRef::Steal(source->ops->get(source, loc, Py_None, 0));
  if (!list) return list;
  PyRef moved = PyRef::Steal(PyList_New(0));
  if (!moved || list.get() == Py_None || !PyList_Check(list.get()) || PyList_GET_SIZE(list.get()) == 0) return moved;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(names_to_move));
  if (!iter) return PyRef();
  while (PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    const Py_ssize_t at = BisectLeft(list.get(), name.get());
    if (at < 0) return PyRef();
    if (at >= PyList_GET_SIZE(list.get())) continue;
    const int same = PyObject_RichCompareBool(PyList_GET_ITEM(list.get(), at), name.get(), Py_EQ);
    if (same < 0) return PyRef();
    if (!same) continue;
    if (PyList_Append(moved.get(), name.get()) < 0 || PyList_SetSlice(list.get(), at, at + 1, nullptr) < 0) {
      return PyRef();
    }
  }
  // The iterator returns null both at its end and on failure, so only the error indicator tells
  // the two apart.
  if (PyErr_Occurred()) return PyRef();
  // A location whose last name was taken leaves the map, so that no entry without names stays
  // queued.
  if (PyList_GET_SIZE(list.get()) == 0) {
    const PyRef gone = PyRef::Steal(source->ops->pop(source, loc, Py_None));
    if (!gone) return gone;
  }
  return moved;
}

// Tests the first name only, which suffices because merging the wildcard into a list leaves it
// there alone. An empty list gives 0, and a failed comparison -1.
int StartsWithWildcard(PyObject* list) {
  if (PyList_GET_SIZE(list) == 0) return 0;
  return PyObject_RichCompareBool(PyList_GET_ITEM(list, 0), gState->wildcard.get(), Py_EQ);
}

PyRef PriorityObject(int64_t priority) { return PyRef::Steal(PyLong_FromLongLong(priority)); }

// Moves loc to the front of the queue when it is there: 0, or -1.
int TouchLocation(SingleQueueObject* queue, PyObject* loc) {
  // Hashing or comparing a key that does not fit could run code while a node is held, so the map
  // is built first. The form is then read again below, because this step changes it.
  if (queue->native && !FitsKey(loc) && MaterializeSingle(queue) < 0) return -1;
  if (LocOrder* const order = queue->native) {
    const Py_hash_t hash = PyObject_Hash(loc);
    if (hash == -1) return -1;
    if (LocNode* const node = order->Find(loc, hash)) order->MoveToFront(node);
    return 0;
  }
  rm::CRecencyMap* const ordered = Ordered(queue);
  // The last argument 1 moves the location to the front. An absent one yields None, which still
  // counts as success.
  const PyRef touched = PyRef::Steal(ordered->ops->get(ordered, loc, Py_None, 1));
  return touched ? 0 : -1;
}

}  // namespace

namespace {

// pending[(scope name, scan name)] = priority in a location entry, as a
// dict stores it (an absent key goes at the end): 0, or -1.
int SetPending(PyObject* entry, PyObject* scope_name, PyObject* scan_name, PyObject* priority) {
  HashedKey key;
  if (!key.Make(scope_name, scan_name)) return -1;
  // An entry has two shapes: a record with its own pending table, or a tuple whose item 1 is the
  // pending dict. Only the dict needs the key as a real tuple.
  if (!IsRecord(entry)) {
    return key.MakeTuple() ? PyDict_SetItem(PyTuple_GET_ITEM(entry, 1), key.tuple.get(), priority) : -1;
  }
  LocRecord* const record = vorn::As<LocRecord>(entry);
  // -2 is an error, a position from 0 up is an existing key whose priority is replaced in place,
  // and what remains is an absent key to insert.
  const Py_ssize_t at = record->pending.Find(key.hash, key.items);
  if (at == -2) return -1;
  if (at >= 0) {
    NoteChange(record, record->pending.at(at).key[0]);
    record->pending.SetObject(at, priority);
  } else if (record->pending.Insert(key.hash, key.items, priority) < 0) {
    return -1;
  } else {
    NoteStored(record, key.items);
    NoteHeld(record, scope_name);
    NoteHeld(record, scan_name);
  }
  NoteHeld(record, priority);
  return 0;
}

}  // namespace

namespace {

// The plain move below on two queues in the C form, all of loc's names
// moving. What may run code (the bookkeeping's removals) comes after the
// nodes' changes, or is followed by a check that the queue has not changed.
PyObject* MoveNodeNames(Q* self, PyObject* loc, PyObject* entry, SingleQueueObject* from, SingleQueueObject* to) {
  const Py_hash_t hash = PyObject_Hash(loc);
  if (hash == -1) return nullptr;
  LocNode* const source = from->native->Find(loc, hash);
  if (!source) Py_RETURN_NONE;
  // The node's name references and its key block go when the node is removed, so both are copied
  // out first, index for index.
  std::vector<PyRef> moving;
  moving.reserve(static_cast<std::size_t>(source->size));
  for (Py_ssize_t i = 0; i < source->size; ++i) moving.push_back(PyRef::Borrow(source->names[i]));
  const std::vector<uint64_t> source_keys(source->keys, source->keys + source->size);
  RemoveNode(from, source);
  LocOrder* const order = to->native;
  LocNode* target = order->Find(loc, hash);
  // The location comes to the front even when its names turn out to be covered by the target's
  // wildcard below.
  if (target) order->MoveToFront(target);
  const PyRef to_priority = PriorityObject(to->fPriority);
  const PyRef from_priority = PriorityObject(from->fPriority);
  if (!to_priority || !from_priority) return nullptr;
  if (!target) {
    // A node cannot be empty, so the first name creates it. The others are already sorted and go
    // at the end without a bisection: for a, c, e, Add stores a, then c goes in at 1 and e at 2,
    // each with the key copied from the source.
    target = order->Add(loc, hash, moving[0].get(), true);
    if (!target) return nullptr;
    for (std::size_t i = 1; i < moving.size(); ++i) {
      if (InsertName(target, target->size, moving[i].get(), source_keys[i]) < 0) return nullptr;
    }
  } else if (IsWildcardText(target->names[0])) {
    for (const PyRef& name : moving) {
      if (RemoveScanFromPerLocationMap(self, loc, name.get(), to->fScanName, from_priority.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
  } else if (IsWildcardText(moving[0].get())) {
    // The removals may run code that alters or frees the node, so they walk held copies of its
    // names.
    std::vector<PyRef> old;
    for (Py_ssize_t i = 0; i < target->size; ++i) old.push_back(PyRef::Borrow(target->names[i]));
    // Read before the removals: KeepOnlyWildcard may use the node pointer again only if this count
    // still matches afterwards.
    const uint64_t changes = to->changes;
    for (const PyRef& name : old) {
      if (RemoveScanFromPerLocationMap(self, loc, name.get(), to->fScanName, to_priority.get()) < 0) return nullptr;
    }
    if (KeepOnlyWildcard(to, loc, target, changes) < 0) return nullptr;
  } else {
    // Every bisection sees the names inserted before it, which keeps the node sorted. With b, d in
    // the target and a, c moving, a goes in at 0, giving a, b, d, and c then at 2, giving a, b, c,
    // d.
    for (const PyRef& name : moving) {
      const uint64_t key = NameOrderKey(name.get());
      if (InsertName(target, BisectNames(target, name.get(), key), name.get(), key) < 0) return nullptr;
    }
  }
  // Reached only when the moving names are now in the target: their pending priority becomes the
  // target queue's.
  for (const PyRef& name : moving) {
    if (SetPending(entry, name.get(), to->fScanName, to_priority.get()) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

// Passing None for names_to_move moves all of the location's names; otherwise only those found in
// the source move. A location without an entry, or with nothing to move, returns None with no
// names moved.
PyObject* MoveScansBetweenQueues(Q* self, PyObject* loc, PyObject* names_to_move, PyObject* from_queue,
                                 PyObject* to_queue) {
  SingleQueueObject* const from = CheckQueueArg(from_queue, "from_queue");
  if (!from) return nullptr;
  SingleQueueObject* const to = CheckQueueArg(to_queue, "to_queue");
  if (!to) return nullptr;
  // Removals and pending updates below use the target's scan name for names that came from the
  // source, so the two must be equal. The comparison runs only with assertions enabled; its own
  // failure keeps the error it raised.
  if (vorn::AssertionsEnabled()) {
    const int same = PyObject_RichCompareBool(to->fScanName, from->fScanName, Py_EQ);
    if (same <= 0) {
      if (same == 0) PyErr_SetString(PyExc_AssertionError, "scans move only between queues of one scan name");
      return nullptr;
    }
  }
  PyObject* entry = LocationEntry(self, loc);
  if (!entry) {
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  // LocationEntry lends its reference, and a removal below may drop the entry from its owner. This
  // keeps it alive for the final pending updates.
  const PyRef hold = PyRef::Borrow(entry);
  // Two queues in the C form move all of a location's names in it; any
  // other move works on the maps.
  if (from->native || to->native) {
    if (from->native && to->native && names_to_move == Py_None && FitsKey(loc)) {
      return MoveNodeNames(self, loc, entry, from, to);
    }
    // A queue in the C form has no map to work on, so both are converted even when only one of
    // them needs it.
    if (MaterializeSingle(from) < 0 || MaterializeSingle(to) < 0) return nullptr;
  }
  PyRef moving;
  if (names_to_move == Py_None) {
    rm::CRecencyMap* const source = Ordered(from);
    // Takes the location and its list out of the source in one step; None means it was not queued
    // there.
    moving = PyRef::Steal(source->ops->pop(source, loc, Py_None));
  } else {
    moving = TakeNames(from, loc, names_to_move);
  }
  if (!moving) return nullptr;
  if (moving.get() == Py_None) Py_RETURN_NONE;
  if (!PyList_Check(moving.get())) {
    PyErr_SetString(PyExc_TypeError, "a single queue's entry must be a list");
    return nullptr;
  }
  if (PyList_GET_SIZE(moving.get()) == 0) Py_RETURN_NONE;
  rm::CRecencyMap* const target = Ordered(to);
  // Moves the location to the front of the target as it reads it. The list returned is the map's
  // own, so the edits below change the queue directly.
  const PyRef target_list = PyRef::Steal(target->ops->get(target, loc, Py_None, 1));
  if (!target_list) return nullptr;
  const PyRef to_priority = PriorityObject(to->fPriority);
  const PyRef from_priority = PriorityObject(from->fPriority);
  if (!to_priority || !from_priority) return nullptr;
  // An absent location and one with an empty list are alike here: the moving list becomes the
  // whole entry, and no merge is needed.
  if (target_list.get() == Py_None || PyList_GET_SIZE(target_list.get()) == 0) {
    if (target->ops->Set(target, loc, moving.get(), 1) < 0) return nullptr;
  } else {
    // The target's wildcard is tested before the source's, so when both hold it the target stays
    // as it is and the source's is dropped.
    const int target_whole = StartsWithWildcard(target_list.get());
    if (target_whole < 0) return nullptr;
    if (target_whole) {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(moving.get()); ++i) {
        if (RemoveScanFromPerLocationMap(self, loc, PyList_GET_ITEM(moving.get(), i), to->fScanName,
                                         from_priority.get()) < 0) {
          return nullptr;
        }
      }
      Py_RETURN_NONE;
    }
    const int moving_whole = StartsWithWildcard(moving.get());
    if (moving_whole < 0) return nullptr;
    PyObject* const list = target_list.get();
    if (moving_whole) {
      // Iterates over a copy because the removals may change the live list while the loop runs.
      const PyRef old = PyRef::Steal(PyList_GetSlice(list, 0, PyList_GET_SIZE(list)));
      if (!old) return nullptr;
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(old.get()); ++i) {
        if (RemoveScanFromPerLocationMap(self, loc, PyList_GET_ITEM(old.get(), i), to->fScanName,
                                         to_priority.get()) < 0) {
          return nullptr;
        }
      }
      // Cleared and refilled in place, so the map keeps the same list object and needs no new
      // assignment.
      if (PyList_SetSlice(list, 0, PyList_GET_SIZE(list), nullptr) < 0 ||
          PyList_Append(list, gState->wildcard.get()) < 0) {
        return nullptr;
      }
    } else {
      for (Py_ssize_t i = 0; i < PyList_GET_SIZE(moving.get()); ++i) {
        PyObject* const name = PyList_GET_ITEM(moving.get(), i);
        // The position is searched anew for each name, since the previous insertion may have
        // shifted it. A negative result means a comparison failed.
        const Py_ssize_t at = BisectLeft(list, name);
        if (at < 0 || PyList_Insert(list, at, name) < 0) return nullptr;
      }
    }
  }
  // The entry may have gone when a removal above emptied it.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(moving.get()); ++i) {
    if (SetPending(entry, PyList_GET_ITEM(moving.get(), i), to->fScanName, to_priority.get()) < 0) return nullptr;
  }
  Py_RETURN_NONE;
}

// Does nothing when neither the active location nor the visible set has changed. Otherwise it
// stores both and brings each location's pending scans forward.
PyObject* UpdateForVisibleDocuments(Q* self, PyObject* active_loc, PyObject* visible_locs) {
  // A fresh set removes duplicates and lets the active location be added without changing the
  // caller's collection.
  const PyRef visible = PyRef::Steal(PySet_New(visible_locs));
  if (!visible) return nullptr;
  if (active_loc != Py_None && PySet_Add(visible.get(), active_loc) < 0) return nullptr;
  const int same_active = PyObject_RichCompareBool(active_loc, self->_fActiveDocLoc, Py_EQ);
  if (same_active < 0) return nullptr;
  if (same_active) {
    const int same_visible = PyObject_RichCompareBool(visible.get(), self->_fVisibleDocLocs, Py_EQ);
    if (same_visible < 0) return nullptr;
    if (same_visible) Py_RETURN_NONE;
  }
  vorn::SetRef(self->_fActiveDocLoc, vorn::NewRef(active_loc));
  vorn::SetRef(self->_fVisibleDocLocs, visible.NewRef());
  const PyRef order = PyRef::Steal(PyList_New(0));
  if (!order || PyList_Append(order.get(), active_loc) < 0) return nullptr;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(visible.get()));
  if (!iter) return nullptr;
  while (PyRef loc = PyRef::Steal(PyIter_Next(iter.get()))) {
    // The active location is already at index 0 of the order and must not be listed a second time.
    const int same = PyObject_RichCompareBool(loc.get(), active_loc, Py_EQ);
    if (same < 0) return nullptr;
    if (!same && PyList_Append(order.get(), loc.get()) < 0) return nullptr;
  }
  if (PyErr_Occurred()) return nullptr;
  const PyRef interactive = PriorityObject(kInteractivePriority);
  if (!interactive) return nullptr;
  // Each step puts its location at the front, so the walk goes backward: for A, B, C with A
  // active, C goes first, then B, then A, and a queue holding all three ends as A, B, C.
  for (Py_ssize_t i = PyList_GET_SIZE(order.get()) - 1; i >= 0; --i) {
    PyObject* const loc = PyList_GET_ITEM(order.get(), i);
    PyObject* entry = LocationEntry(self, loc);
    if (!entry) {
      if (PyErr_Occurred()) return nullptr;
      continue;
    }
    // The moves below rewrite pending priorities, so the loop works on a list of the items taken
    // beforehand.
    const PyRef items = PendingItems(entry);
    // One call handles all of the location's names in a single queue, so each pair of scan name
    // and priority is processed once. If two scopes wait for scan S at priority 5 and a third at
    // 3, only (S, 5) and (S, 3) are handled.
    const PyRef handled = PyRef::Steal(PySet_New(nullptr));
    if (!items || !handled) return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(items.get()); ++j) {
      PyObject* const scan_name = PyTuple_GET_ITEM(PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), j), 0), 1);
      PyObject* const priority = PyTuple_GET_ITEM(PyList_GET_ITEM(items.get(), j), 1);
      const PyRef pair = PyRef::Steal(PyTuple_Pack(2, scan_name, priority));
      if (!pair) return nullptr;
      const int seen = PySet_Contains(handled.get(), pair.get());
      if (seen < 0 || (!seen && PySet_Add(handled.get(), pair.get()) < 0)) return nullptr;
      if (seen) continue;
      const PyRef source = PyRef::Steal(GetSingleQueue(self, scan_name, priority));
      if (!source) return nullptr;
      int64_t value = 0;
      if (!PriorityValue(priority, &value)) return nullptr;
      // Lower values come first here: a scan at interactive priority or below keeps its priority
      // and only goes to the front of its own queue, so it is not demoted.
      if (value <= kInteractivePriority) {
        if (TouchLocation(vorn::As<SingleQueueObject>(source.get()), loc) < 0) return nullptr;
        continue;
      }
      const PyRef target = PyRef::Steal(GetSingleQueue(self, scan_name, interactive.get()));
      if (!target) return nullptr;
      const PyRef moved = PyRef::Steal(MoveScansBetweenQueues(self, loc, Py_None, source.get(), target.get()));
      if (!moved) return nullptr;
    }
  }
  Py_RETURN_NONE;
}

// Reads the GUI manager's state and passes it on. An active document that is not a source editor
// ends the call with the stored locations untouched.
PyObject* CBActiveDocChanged(Q* self) {
  const PyRef editor_module = vorn::Import("edit.editor");
  if (!editor_module) return nullptr;
  const PyRef editor_class = PyRef::Steal(PyObject_GetAttrString(editor_module.get(), "CSourceEditor"));
  if (!editor_class) return nullptr;
  // Held for the whole call, because the Python calls below could replace the field.
  const PyRef gui_mgr = PyRef::Borrow(self->_fGuiMgr);
  const PyRef active = PyRef::Steal(PyObject_CallMethodNoArgs(gui_mgr.get(), gState->name_get_active_document.get()));
  if (!active) return nullptr;
  const int is_editor = PyObject_IsInstance(active.get(), editor_class.get());
  if (is_editor <= 0) return is_editor < 0 ? nullptr : vorn::NewNone();
  const PyRef cache = PyRef::Steal(PyObject_GetAttr(active.get(), gState->name_cache.get()));
  const PyRef loc = cache ? PyRef::Steal(PyObject_GetAttr(cache.get(), gState->name_location.get())) : PyRef();
  if (!loc) return nullptr;
  const PyRef method = PyRef::Steal(PyObject_GetAttr(gui_mgr.get(), gState->name_get_documents.get()));
  const PyRef kwnames = PyRef::Steal(PyTuple_Pack(2, gState->name_visible_only.get(), gState->name_include_help.get()));
  if (!method || !kwnames) return nullptr;
  // No positional arguments are passed: both values belong to kwnames, in its order, so
  // visible_only is True and include_help is False.
  PyObject* const args[] = {Py_True, Py_False};
  const PyRef documents = PyRef::Steal(PyObject_Vectorcall(method.get(), args, 0, kwnames.get()));
  if (!documents) return nullptr;
  return UpdateForVisibleDocuments(self, loc.get(), documents.get());
}

// Connects at most once per manager found: once the field is set, later calls return at the top.
// While the registry still gives None, the field stays None and the next call looks again.
PyObject* CBSingletonChanged(Q* self) {
  if (self->_fGuiMgr != Py_None) Py_RETURN_NONE;
  const PyRef registry =
      PyRef::Steal(PyObject_CallMethodNoArgs(gState->singleton.get(), gState->name_get_singletons.get()));
  if (!registry) return nullptr;
  PyObject* const gui_mgr = PyObject_GetAttr(registry.get(), gState->name_gui_mgr.get());
  if (!gui_mgr) return nullptr;
  vorn::SetRef(self->_fGuiMgr, gui_mgr);
  if (gui_mgr == Py_None) Py_RETURN_NONE;
  // The field now owns the reference from the attribute read; this second one keeps the manager
  // alive if code run below resets the field.
  const PyRef hold = PyRef::Borrow(gui_mgr);
  PyObject* const queue = reinterpret_cast<PyObject*>(self);
  const PyRef bound = PyRef::Steal(PyObject_GetAttr(queue, gState->name_cb_active_doc_changed.get()));
  const PyRef handler = bound ? PyRef::Steal(PyObject_CallMethodOneArg(gState->vgtk.get(),
                                                                       gState->name_no_arg_callback.get(), bound.get()))
                              : PyRef();
  if (!handler) return nullptr;
  // The first element is the object the method is called on, and the count of 4 includes it, so
  // the method receives three arguments.
  PyObject* const args[] = {gui_mgr, gState->name_active_doc_changed.get(), handler.get(), queue};
  const PyRef record = PyRef::Steal(PyObject_VectorcallMethod(gState->name_connect_while_alive.get(), args,
                                                              4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  if (!record) return nullptr;
  Py_RETURN_NONE;
}

namespace {

constexpr vorn::Params kUpdateVisibleParams{"UpdateForVisibleDocuments", {"active_loc", "visible_locs"}};
constexpr vorn::Params kMoveParams{"_MoveScansBetweenQueues", {"loc", "names_to_move", "from_queue", "to_queue"}};

}  // namespace

// The table ends at kMethodsEnd, so a new row must go before it.
PyMethodDef kVisibleRows[] = {
    QueueRow<&UpdateForVisibleDocuments, kUpdateVisibleParams>(" Update priorities for active & visible locations "),
    QueueRow<&MoveScansBetweenQueues, kMoveParams, true>("Moves a location's scope names between two single queues."),
    QueueNoArgsRow<&CBActiveDocChanged>("_CB_ActiveDocChanged", "Follows the GUI manager's active document."),
    QueueNoArgsRow<&CBSingletonChanged>("_CB_SingletonChanged", "Finds the GUI manager once the registry has one."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
