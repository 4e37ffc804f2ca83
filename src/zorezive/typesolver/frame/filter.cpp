// CSingleInfoFilter: a set of info-bytes kind prefixes, tested on a whole
// record (_Matches, its one operation) or, by a caller that knows the
// record's kind character, in its table of 256 kinds.
#include <cstring>

#include "common/args.h"
#include "common/binding.h"
#include "common/methods.h"
#include "common/types.h"
#include "zorezive/namefacts/namefacts_api.h"
#include "zorezive/textkit/textkit_api.h"
#include "zorezive/typesolver/typesolver.h"

namespace zorezive::typesolver {

namespace {

using FilterRefs = vorn::RefFields<FilterObject, &FilterObject::fValidKinds>;

// Whether bytes b begin with prefix (bytes).
bool StartsWith(PyObject* b, PyObject* prefix) {
  const Py_ssize_t n = PyBytes_GET_SIZE(prefix);
  // The length test comes first so that memcmp never reads past the end of a record shorter than
  // the prefix. An empty prefix matches every record.
  return PyBytes_GET_SIZE(b) >= n && std::memcmp(PyBytes_AS_STRING(b), PyBytes_AS_STRING(prefix), n) == 0;
}

// Returns 1 when the record passes, 0 when it does not and -1 with a Python exception set. Exact
// bytes against an exact tuple are compared in place; any other pairing goes through the record's
// own startswith method, so a subclass that overrides it is honoured.
int Matches(FilterObject* self, PyObject* ibytes) {
  PyObject* const kinds = Obj(self->fValidKinds);
  int passes;
  if (PyBytes_CheckExact(ibytes) && PyTuple_CheckExact(kinds)) {
    passes = 0;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kinds) && !passes; ++i) {
      PyObject* const prefix = PyTuple_GET_ITEM(kinds, i);
      // An entry that is not bytes counts as no match here; the walk goes on to the next one.
      passes = PyBytes_Check(prefix) && StartsWith(ibytes, prefix);
    }
  } else {
    const PyRef answer = PyRef::Steal(PyObject_CallMethod(ibytes, "startswith", "O", kinds));
    passes = answer ? PyObject_IsTrue(answer.get()) : -1;
  }
  // Both a match (1) and an error (-1) leave here, so the plain test below runs only after a clean
  // miss.
  if (passes != 0 || !self->fIncludesPlainEquiv) return passes;
  // A plain equivalent: a record that does not begin with ":".
  if (PyBytes_CheckExact(ibytes)) return PyBytes_GET_SIZE(ibytes) == 0 || PyBytes_AS_STRING(ibytes)[0] != ':';
  const PyRef colon = PyRef::Steal(PyBytes_FromStringAndSize(":", 1));
  const PyRef answer = colon ? PyRef::Steal(PyObject_CallMethod(ibytes, "startswith", "O", colon.get())) : PyRef();
  const int starts = answer ? PyObject_IsTrue(answer.get()) : -1;
  return starts < 0 ? -1 : !starts;
}

const FilterOps kFilterOps{Matches};

// tp_alloc zeroes the object, so the plain flag and the kind table start out empty. The kinds are
// None until FilterInit stores a tuple, which sends Matches down its startswith path.
PyObject* FilterNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* const self = type->tp_alloc(type, 0);
  if (!self) return nullptr;
  FilterObject* const filter = vorn::As<FilterObject>(self);
  filter->ops = &kFilterOps;
  filter->fValidKinds = vorn::NewNone();
  return self;
}

// The prefix ":" and the byte whose value kind is.
PyObject* PrefixForKind(PyObject* kind) {
  const PyRef index = PyRef::Steal(PyNumber_Index(kind));
  if (!index) return nullptr;
  const long value = PyLong_AsLong(index.get());
  // -1 is also a legal result of the conversion, so only a pending exception marks failure; a real
  // -1 falls through to the range check.
  if (value == -1 && PyErr_Occurred()) return nullptr;
  if (value < 0 || value > 255) {
    PyErr_SetString(PyExc_ValueError, "byte must be in range(0, 256)");
    return nullptr;
  }
  // The explicit length of 2 lets a kind of 0 through, which a NUL-terminated string would cut
  // off. For example, 97 gives b":a".
  const char prefix[2] = {':', static_cast<char>(value)};
  return PyBytes_FromStringAndSize(prefix, 2);
}

constexpr vorn::Params kFilterInitParams{"__init__", {"*kinds"}, 0};

int FilterInit(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    PyDict_Next(kwargs, &pos, &key, &value);
    vorn::detail::RaiseUnexpectedKeyword("__init__", key);
    return -1;
  }
  FilterObject* const filter = vorn::As<FilterObject>(self);
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  PyRef kinds = PyRef::Borrow(args);
  // The first argument alone picks the form. If it is bytes, the argument tuple is kept as it is;
  // otherwise every argument must be an integer kind, so (97, 98) becomes (b":a", b":b") and a
  // later bytes argument raises TypeError. With no arguments the kinds are an empty tuple.
  if (n > 0 && !PyBytes_Check(PyTuple_GET_ITEM(args, 0))) {
    kinds = PyRef::Steal(PyTuple_New(n));
    if (!kinds) return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* const prefix = PrefixForKind(PyTuple_GET_ITEM(args, i));
      if (!prefix) return -1;
      // The tuple takes over the reference to prefix, so it is not released here.
      PyTuple_SET_ITEM(kinds.get(), i, prefix);
    }
  }
  vorn::SetRef(filter->fValidKinds, kinds.NewRef());
  int plain = 0;
  for (Py_ssize_t i = 0; i < n && !plain; ++i) {
    plain = PyObject_RichCompareBool(PyTuple_GET_ITEM(kinds.get(), i), *nf::kPlainEquivSpec, Py_EQ);
    if (plain < 0) return -1;
  }
  filter->fIncludesPlainEquiv = plain;
  // __init__ may be called again on the same object, so kinds left by an earlier call are wiped
  // before the new ones are entered.
  std::memset(filter->_fValidSecondCharArray, 0, sizeof filter->_fValidSecondCharArray);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* const prefix = PyTuple_GET_ITEM(kinds.get(), i);
    if (vorn::AssertionsEnabled()) {
      const Py_ssize_t length = PyObject_Size(prefix);
      if (length < 0) return -1;
      if (length != 2) {
        PyErr_SetNone(PyExc_AssertionError);
        return -1;
      }
    }
    const Py_ssize_t kind = textkit_api::OrdAt(prefix, 1);
    if (kind < 0) return -1;
    // The table is indexed by the character after ":", and the mask keeps the index within its 256
    // entries.
    filter->_fValidSecondCharArray[kind & 0xff] = 1;
  }
  // The cast matters where char is signed: a kind above 127 would otherwise give a negative index.
  if (plain) filter->_fValidSecondCharArray[static_cast<unsigned char>(*nf::kPlainEquivKind)] = 1;
  return 0;
}

PyMemberDef kFilterMembers[] = {
    vorn::Member<&FilterObject::fValidKinds>("fValidKinds", "The kind prefixes that pass."),
    vorn::Member<&FilterObject::fIncludesPlainEquiv>("fIncludesPlainEquiv",
                                                     "Whether records without a leading \":\" pass."),
    vorn::kMembersEnd};

PyType_Slot kFilterSlots[] = {
    vorn::DocSlot("CSingleInfoFilter", kFilterInitParams,
                  " Filter object passed to _SingleResolvedInfoIter method to specify the\n"
                  "  types of info to return ",
                  false),
    {Py_tp_new, vorn::SlotFn<&FilterNew>},
    {Py_tp_init, vorn::SlotFn<&FilterInit>},
    {Py_tp_dealloc, vorn::SlotFn<&FilterRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&FilterRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&FilterRefs::Clear>},
    {Py_tp_members, kFilterMembers},
    {0, nullptr}};

PyType_Spec kFilterSpec{.name = "zorezive.typesolver.CSingleInfoFilter",
                        .basicsize = sizeof(FilterObject),
                        .flags = vorn::kGcTypeFlags,
                        .slots = kFilterSlots};

}  // namespace

int AddFilterClass(PyObject* module) {
  PyTypeObject* const type = vorn::AddHeapType(module, &kFilterSpec);
  // The state takes over the type's reference before the null test, so after a failed creation it
  // holds null and the function returns -1. The table published next is the one FilterNew puts in
  // each filter.
  gState->filter_class = PyRef::Steal(reinterpret_cast<PyObject*>(type));
  return type ? vorn::binding::PublishOpTable(type, &kFilterOps) : -1;
}

}  // namespace zorezive::typesolver
