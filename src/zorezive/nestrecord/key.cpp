// CNestRecordKey: the five-field identity of a scope record. A value class:
// equality and hash over the fields, and no order (keys are not sortable).
#include <Python.h>

#include <iterator>

#include "common/args.h"
#include "common/itemshash.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

using Key = NestRecordKeyObject;
using KeyRefs =
    vorn::RefFields<Key, &Key::for_loc, &Key::for_scope, &Key::scan_name, &Key::scanned_loc, &Key::scanned_scope>;

// 1 when obj is a resource location, 0 when not, -1.
int IsLocation(PyObject* obj) { return PyObject_IsInstance(obj, gState->location_class.get()); }

// 1 when obj is text as the script layer tells it, 0 when not, -1.
int IsText(PyObject* obj) {
  const PyRef answer = PyRef::Steal(PyObject_CallOneArg(gState->isbasestring.get(), obj));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// 1 when the str form of s begins with ':', 0 when not, -1.
int StartsWithColon(PyObject* s) {
  const PyRef text = AsText(s);
  if (!text) return -1;
  return PyUnicode_GET_LENGTH(text.get()) > 0 && PyUnicode_READ_CHAR(text.get(), 0) == ':';
}

// The consistency checks of the constructor, in their order. False with
// AssertionError (or the check's own error) set.
bool CheckFields(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope) {
  int ok = IsLocation(for_loc);
  if (ok > 0) ok = IsText(for_scope);
  if (ok > 0) ok = scan_name == Py_None ? 1 : IsText(scan_name);
  if (ok > 0) ok = scanned_loc == Py_None ? 1 : IsLocation(scanned_loc);
  if (ok > 0) ok = scanned_scope == Py_None ? 1 : IsText(scanned_scope);
  if (ok > 0 && scan_name != Py_None) ok = StartsWithColon(scan_name);
  if (ok > 0) {
    ok = StartsWithColon(for_scope);
    if (ok >= 0) ok = !ok;
  }
  if (ok < 0) return false;
  return ok ? true : FailAssertion();
}

PyObject* Make(PyTypeObject* type, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
               PyObject* scanned_scope) {
  if (vorn::AssertionsEnabled() && !CheckFields(for_loc, for_scope, scan_name, scanned_loc, scanned_scope)) {
    return nullptr;
  }
  // Text fields are str whatever the caller gave, so that a key from bytes
  // and one from the equal str are one key.
  PyRef scope = AsText(for_scope);
  PyRef scan = scope ? AsText(scan_name) : PyRef();
  PyRef scanned = scan ? AsText(scanned_scope) : PyRef();
  if (!scanned) return nullptr;
  PyRef obj = PyRef::Steal(type->tp_alloc(type, 0));
  if (!obj) return nullptr;
  Key* const self = vorn::As<Key>(obj.get());
  self->for_loc = vorn::NewRef(for_loc);
  self->for_scope = scope.release();
  self->scan_name = scan.release();
  self->scanned_loc = vorn::NewRef(scanned_loc);
  self->scanned_scope = scanned.release();
  self->scope_form = ReadScopeNameForm(self->for_scope);
  // Keys of interned locations and text (all the cache makes) hold nothing
  // that could lead back to them: the collector need not walk them.
  if (IsInert(self->for_loc) && IsInert(self->for_scope) && IsInert(self->scan_name) && IsInert(self->scanned_loc) &&
      IsInert(self->scanned_scope)) {
    PyObject_GC_UnTrack(obj.get());
  }
  return obj.release();
}

constexpr vorn::Params kNewParams{"CNestRecordKey",
                                  {"for_loc", "for_scope", "scan_name", "scanned_loc", "scanned_scope"}};

PyObject* KeyNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  PyObject* a[5];
  if (!kNewParams.Unpack(args, kwargs, a)) return nullptr;
  return Make(type, a[0], a[1], a[2], a[3], a[4]);
}

// The hash of the field tuple, as the interpreter's tuple hash gives it,
// computed over the fields in place. A key the collector does not track
// holds interned locations (hashed by identity) and text only, so its hash
// never changes: it is kept, as a lookup hashes the same key many times.
Py_hash_t FieldsHash(Key* key) {
  PyObject* const fields[] = {key->for_loc, key->for_scope, key->scan_name, key->scanned_loc, key->scanned_scope};
  return vorn::ItemsHash(fields, std::size(fields));
}

Py_hash_t KeyHash(PyObject* self) {
  Key* const key = vorn::As<Key>(self);
  if (key->hash != 0) return key->hash;
  const Py_hash_t hash = FieldsHash(key);
  if (hash != -1 && !PyObject_GC_IsTracked(self)) key->hash = hash;
  return hash;
}

PyObject* KeyRepr(PyObject* self) {
  Key* const k = vorn::As<Key>(self);
  return PyUnicode_FromFormat("CNestRecordKey(%R, %R, %R, %R, %R)", k->for_loc, k->for_scope, k->scan_name,
                              k->scanned_loc, k->scanned_scope);
}

// 1 when the five fields are equal in order, 0 at the first that differs, -1.
int FieldsEqual(Key* a, Key* b) {
  return KeyHasFields(AsObject(a), b->for_loc, b->for_scope, b->scan_name, b->scanned_loc,
                      b->scanned_scope);
}

// Equality only: an ordering comparison answers NotImplemented, so Python
// raises TypeError for it, against another key and against None alike.
PyObject* KeyRichCompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  int eq = 0;
  if (IsKey(self) && IsKey(other)) {
    eq = FieldsEqual(vorn::As<Key>(self), vorn::As<Key>(other));
    if (eq < 0) return nullptr;
  }
  return PyBool_FromLong(op == Py_EQ ? eq : !eq);
}

PyMemberDef kMembers[] = {
    vorn::Member<&Key::for_loc>("for_loc", "The location of the file the record is for."),
    vorn::Member<&Key::for_scope>("for_scope", "The scope name the record is for."),
    vorn::Member<&Key::scan_name>("scan_name", "The name of the scan that made it, or None."),
    vorn::Member<&Key::scanned_loc>("scanned_loc", "The file that scan read, or None."),
    vorn::Member<&Key::scanned_scope>("scanned_scope", "The scope that scan read, or None."),
    vorn::kMembersEnd};

PyType_Slot kSlots[] = {{Py_tp_new, vorn::SlotFn<&KeyNew>},
                        {Py_tp_dealloc, vorn::SlotFn<&KeyRefs::Dealloc>},
                        // No tp_clear: a key never changes its fields (records
                        // read them through it without references of their
                        // own). As with tuples, the collector breaks a cycle
                        // through a key at the mutable objects in it.
                        {Py_tp_traverse, vorn::SlotFn<&KeyRefs::Traverse>},
                        {Py_tp_hash, vorn::SlotFn<&KeyHash>},
                        {Py_tp_repr, vorn::SlotFn<&KeyRepr>},
                        {Py_tp_richcompare, vorn::SlotFn<&KeyRichCompare>},
                        {Py_tp_members, kMembers},
                        vorn::DocSlot("CNestRecordKey", kNewParams,
                                      "The identity of a scope record: the file and scope it is for, and the scan\n"
                                      "(name, file and scope read) that made it."),
                        {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive.nestrecord.CNestRecordKey",
                  .basicsize = sizeof(Key),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

}  // namespace

PyObject* NewKey(PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope) {
  return Make(vorn::AsType(gState->key_class), for_loc, for_scope, scan_name, scanned_loc, scanned_scope);
}

int KeyHasFields(PyObject* key, PyObject* for_loc, PyObject* for_scope, PyObject* scan_name, PyObject* scanned_loc,
                 PyObject* scanned_scope) {
  Key* const k = vorn::As<Key>(key);
  PyObject* const held[] = {k->for_loc, k->for_scope, k->scan_name, k->scanned_loc, k->scanned_scope};
  PyObject* const given[] = {for_loc, for_scope, scan_name, scanned_loc, scanned_scope};
  for (int i = 0; i < 5; ++i) {
    const int eq = PyObject_RichCompareBool(held[i], given[i], Py_EQ);
    if (eq <= 0) return eq;
  }
  return 1;
}

int AddKeyClass(PyObject* module) {
  gState->key_class = PyRef::Steal(AsObject(vorn::AddHeapType(module, &kSpec)));
  return gState->key_class ? 0 : -1;
}

}  // namespace zorezive::nestrecord
