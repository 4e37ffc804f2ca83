// A throwaway importer: binds zorezive.nestrecord through its public header
// and lets tests reach the native-only operations (the serializer's reader
// and writing primitives, the record's star-import filter), the inline
// operations and the exported constants the way another module would.
#include <cstdint>
#include <cstring>

#include "common/args.h"
#include "common/module.h"
#include "zorezive/nestrecord/keylog.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/nestrecord/tokentable.h"
#include "zorezive/textkit/textkit_api.h"

namespace {

namespace api = zorezive::nestrecord_api;

// Lets Python tests drive native operations: each function unpacks its Python arguments, checks
// the object's type where it casts to a native struct, calls an operation through the bound tables
// and converts the C result back to a Python object. The three dispatchers, for cross-file data,
// per-file entries and the record cache, choose an operation by its name string and share small
// helpers for optional arguments and result conversion. Exec has to bind both api headers during
// import, before a test calls anything here. A failed check or conversion returns nullptr with the
// Python error left set.
api::NestRecordSerializerObject* Serializer(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::NestRecordSerializerClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CNestRecordSerializer");
    return nullptr;
  }
  return vorn::As<api::NestRecordSerializerObject>(obj);
}

// The same guard for records: the cast in vorn::As comes only after the type check, because the
// operations read the struct's fields directly. A nullptr return means TypeError is already set,
// so callers just return.
api::NestRecordObject* Record(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::NestRecordClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CNestRecord");
    return nullptr;
  }
  return vorn::As<api::NestRecordObject>(obj);
}

// For operations whose result is only success or failure. Zero and any positive status both become
// None, so an operation whose 0 and 1 mean different things must go through Bool instead.
PyObject* NoneOrError(int status) {
  if (status < 0) return nullptr;
  Py_RETURN_NONE;
}

// The five names correspond in order to the five slots of the array that ReadNestRecord unpacks
// into; adding a parameter means changing both.
constexpr vorn::Params kReadNestRecordParams{"read_nest_record", {"serializer", "key", "disk_mtime", "incomplete", "data"}};

// read_nest_record(serializer, key, disk_mtime, incomplete, data), called
// the way the interpreter calls its own functions (no argument tuple), so
// that a timing of many reads is the reads' own.
PyObject* ReadNestRecord(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* a[5];
  if (!kReadNestRecordParams.UnpackPositional(args, nargs, a)) return nullptr;
  auto* const s = Serializer(a[0]);
  // A failed serializer check is folded into the same -1 that PyObject_IsTrue gives when a truth
  // test raises. One test below then covers both failures, each with its own error set.
  const int incomplete = s ? PyObject_IsTrue(a[3]) : -1;
  if (incomplete < 0) return nullptr;
  return api::NestRecordSerializerTable->ReadNestRecord(s, a[1], a[2], incomplete, a[4]);
}

PyObject* GetTokenIndex(PyObject*, PyObject* args) {
  PyObject *obj, *token;
  if (!PyArg_ParseTuple(args, "OO", &obj, &token)) return nullptr;
  auto* const s = Serializer(obj);
  if (!s) return nullptr;
  const int32_t index = api::NestRecordSerializerTable->GetTokenIndex(s, token);
  // Only a negative index is a failure. Zero is a real index, since the token table numbers its
  // pieces from 0.
  return index < 0 ? nullptr : PyLong_FromLong(index);
}

PyObject* WriteStr(PyObject*, PyObject* args) {
  PyObject *obj, *text;
  if (!PyArg_ParseTuple(args, "OO", &obj, &text)) return nullptr;
  auto* const s = Serializer(obj);
  return s ? NoneOrError(api::NestRecordSerializerTable->WriteStr(s, text)) : nullptr;
}

PyObject* WriteStrDict(PyObject*, PyObject* args) {
  PyObject *obj, *d;
  if (!PyArg_ParseTuple(args, "OO", &obj, &d)) return nullptr;
  auto* const s = Serializer(obj);
  return s ? NoneOrError(api::NestRecordSerializerTable->WriteStrDict(s, d)) : nullptr;
}

PyObject* Clear(PyObject*, PyObject* obj) {
  auto* const s = Serializer(obj);
  if (!s) return nullptr;
  api::NestRecordSerializerTable->Clear(s);
  Py_RETURN_NONE;
}

// tokens(serializer) -> the token map of the blob being written
PyObject* Tokens(PyObject*, PyObject* obj) {
  auto* const s = Serializer(obj);
  if (!s) return nullptr;
  // Owned by a PyRef until release, so a failure halfway through the loop frees the partly filled
  // dict.
  vorn::PyRef map = vorn::PyRef::Steal(PyDict_New());
  if (!map) return nullptr;
  // A reference to the serializer's live table, not a copy, so the result shows its state at this
  // moment. Pieces "a", "(" and "a" entered in that order give {b"a": 0, b"(": 1}, as the repeated
  // piece keeps its first index.
  const zorezive::nestrecord::TokenTable& tokens = *s->fTokens;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const vorn::PyRef token =
        vorn::PyRef::Steal(PyBytes_FromStringAndSize(tokens[i].data(), static_cast<Py_ssize_t>(tokens[i].size())));
    const vorn::PyRef index = vorn::PyRef::Steal(PyLong_FromSize_t(i));
    // The dict takes its own references to key and value, so the two PyRefs can drop theirs at the
    // end of each turn. Both objects are checked first because PyDict_SetItem must not be given a
    // null.
    if (!token || !index || PyDict_SetItem(map.get(), token.get(), index.get()) < 0) return nullptr;
  }
  return map.release();
}

PyObject* IsNameFilteredOut(PyObject*, PyObject* args) {
  PyObject *obj, *name;
  if (!PyArg_ParseTuple(args, "OO", &obj, &name)) return nullptr;
  auto* const r = Record(obj);
  if (!r) return nullptr;
  const int filtered = api::NestRecordTable->IsNameFilteredOut(r, name);
  // The operation has three outcomes: negative for an error, 0 for a name that is kept and
  // positive for one filtered out.
  return filtered < 0 ? nullptr : PyBool_FromLong(filtered);
}

// inline_get_info_bytes(record, name, default, inst): the header's inline copy
PyObject* InlineGetInfoBytes(PyObject*, PyObject* args) {
  PyObject *obj, *name, *default_value;
  int inst;
  // The "p" format stores any object's truth as a C int, so inst may be passed as a bool or as
  // anything else with a truth value.
  if (!PyArg_ParseTuple(args, "OOOp", &obj, &name, &default_value, &inst)) return nullptr;
  auto* const r = Record(obj);
  return r ? api::GetInfoBytes(r, name, default_value, inst) : nullptr;
}

// The exported constant is reached through a pointer that is dereferenced on each call. The caller
// of a Python function owns what it returns, hence the new reference.
PyObject* EmptyFrozenset(PyObject*, PyObject*) { return vorn::NewRef(*api::kEmptyFrozenset); }

PyObject* VerifyScopesWritten(PyObject*, PyObject*) { return PyBool_FromLong(*api::kVerifyScopesWritten); }

PyObject* ValidOnDiskMtime(PyObject*, PyObject* arg) {
  const double mtime = PyFloat_AsDouble(arg);
  // PyFloat_AsDouble returns -1.0 on failure, but -1.0 is also a valid argument. Only a pending
  // error tells the two apart, so a real -1.0 still reaches ValidOnDiskMtime.
  if (mtime == -1.0 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(api::ValidOnDiskMtime(mtime));
}

// merge_seq(primary, others, insts): the exported entry
PyObject* MergeSeq(PyObject*, PyObject* args) {
  PyObject *primary, *others, *insts;
  if (!PyArg_ParseTuple(args, "OOO", &primary, &others, &insts)) return nullptr;
  return api::MergeNestRecordSeq(primary, others, insts);
}

// ---- the record cache's bookkeeping tables ----

PyObject* Bool(int status) { return status < 0 ? nullptr : PyBool_FromLong(status); }
// Like Bool, but keeps the number: a count of 3 comes back as 3, where Bool would turn it into
// True.
PyObject* Count(Py_ssize_t n) { return n < 0 ? nullptr : PyLong_FromSsize_t(n); }
// Gives a borrowed reference, valid as long as the tuple is, or nullptr past its end. With args
// ("k",), index 0 gives "k" and index 1 gives nullptr, so a test may leave out trailing arguments
// and the operation receives a null for each.
PyObject* Arg(PyObject* args, Py_ssize_t i) { return i < PyTuple_GET_SIZE(args) ? PyTuple_GET_ITEM(args, i) : nullptr; }
// An argument left out counts as false, which makes trailing flags optional in the calls below.
int Truth(PyObject* args, Py_ssize_t i) { return Arg(args, i) ? PyObject_IsTrue(Arg(args, i)) : 0; }
// An incompleteness: an int is passed on as it is (kIncompleteWalkCutShort),
// anything else by its truth.
int Incompleteness(PyObject* args, Py_ssize_t i) {
  PyObject* const value = Arg(args, i);
  // The exact check matters because bool is a subclass of int: True fails it and goes through
  // Truth to become 1, while a plain 2 is passed on as 2 instead of being flattened to 1.
  return value && PyLong_CheckExact(value) ? static_cast<int>(PyLong_AsLong(value)) : Truth(args, i);
}

// cross_call(data, op_name, args): one operation of _CCrossFileData's table.
PyObject* CrossCall(PyObject*, PyObject* call_args) {
  PyObject *obj, *a;
  const char* op;
  // The "O!" check guarantees that the last argument is a tuple. Arg relies on this, as it uses
  // the unchecked PyTuple macros.
  if (!PyArg_ParseTuple(call_args, "OsO!", &obj, &op, &PyTuple_Type, &a)) return nullptr;
  if (!PyObject_TypeCheck(obj, api::CrossFileDataClass)) {
    PyErr_SetString(PyExc_TypeError, "not a _CCrossFileData");
    return nullptr;
  }
  auto* const d = vorn::As<api::CrossFileDataObject>(obj);
  // Calls go through the exported table, the same route another native module would take, so the
  // table's entries are tested along with the functions behind them.
  const api::CrossFileDataOps& t = *api::CrossFileDataTable;
  PyObject* const a0 = Arg(a, 0);
  PyObject* const a1 = Arg(a, 1);
  PyObject* const a2 = Arg(a, 2);
  // Compares the text, not the pointer. The characters belong to the str inside call_args, which
  // outlives this call.
  auto is = [op](const char* name) { return std::strcmp(op, name) == 0; };
  if (is("Clear")) return NoneOrError(t.Clear(d));
  if (is("AddInfoKey")) return NoneOrError(t.AddInfoKey(d, a0, a1, Truth(a, 2)));
  if (is("RemoveInfoKey")) return NoneOrError(t.RemoveInfoKey(d, a0));
  // Goes through Bool because the test needs to see the 0 or 1; NoneOrError would hide it.
  if (is("AddNeedsScanInfoKey")) return Bool(t.AddNeedsScanInfoKey(d, a0));
  if (is("AddNeedsScanInfoKeySet")) return NoneOrError(t.AddNeedsScanInfoKeySet(d, a0));
  if (is("RemoveNeedsScanInfoKey")) return NoneOrError(t.RemoveNeedsScanInfoKey(d, a0));
  if (is("InvalidateForScannedLoc")) return NoneOrError(t.InvalidateForScannedLoc(d, a0, a1));
  // Operations that return an object have their result handed straight to the interpreter,
  // including a nullptr on failure, so no status conversion is needed.
  if (is("GetInfoKeysByForLoc")) return t.GetInfoKeysByForLoc(d, a0, a1, a2);
  if (is("GetScannedLocInfoKeys")) return t.GetScannedLocInfoKeys(d, a0, a1, a2);
  if (is("GetScannedLocNeedsScanInfoKeys")) return t.GetScannedLocNeedsScanInfoKeys(d, a0, a1, a2);
  if (is("AddInDatabaseInfoKey")) return NoneOrError(t.AddInDatabaseInfoKey(d, a0));
  if (is("RemoveInDatabaseInfoKey")) return NoneOrError(t.RemoveInDatabaseInfoKey(d, a0));
  if (is("AddToWriteInfoKey")) return NoneOrError(t.AddToWriteInfoKey(d, a0));
  if (is("RemoveToWriteInfoKey")) return NoneOrError(t.RemoveToWriteInfoKey(d, a0));
  if (is("AddCouldNotWriteInfoKey")) return NoneOrError(t.AddCouldNotWriteInfoKey(d, a0));
  if (is("AddCouldNotWriteInfoKeySet")) return NoneOrError(t.AddCouldNotWriteInfoKeySet(d, a0));
  if (is("GetToWriteInfoKeyCount")) return Count(t.GetToWriteInfoKeyCount(d, a0, a1, a2));
  if (is("UpdateExistingSourceInfo")) return NoneOrError(t.UpdateExistingSourceInfo(d, a0, a1));
  if (is("LookupExistingSourceInfo")) return t.LookupExistingSourceInfo(d, a0);
  if (is("GetDependentScanKeys")) return t.GetDependentScanKeys(d, a0, a1);
  // An unknown name raises, so a misspelt operation in a test fails loudly rather than passing as
  // a call that did nothing.
  PyErr_Format(PyExc_AttributeError, "no cross-file operation %s", op);
  return nullptr;
}

// The cross-file data obj is, or nullptr with TypeError.
const api::CrossFileDataObject* CrossFileData(PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::CrossFileDataClass)) {
    PyErr_SetString(PyExc_TypeError, "not a _CCrossFileData");
    return nullptr;
  }
  return vorn::As<api::CrossFileDataObject>(obj);
}

// native_indexes_by_file(data) -> (by for location, by scanned location,
// in-database by for location): whether each of the three indexes by file
// is still kept natively (False once its plain dict is the index).
PyObject* NativeIndexesByFile(PyObject*, PyObject* obj) {
  const auto* const d = CrossFileData(obj);
  if (!d) return nullptr;
  // The "N" format takes over the reference that each PyBool_FromLong creates. With "O" the tuple
  // would add its own and these would leak. A non-null pointer is what marks an index as still
  // native.
  return Py_BuildValue("(NNN)", PyBool_FromLong(d->fNativeByForLoc != nullptr),
                       PyBool_FromLong(d->fNativeByScannedLoc != nullptr),
                       PyBool_FromLong(d->fNativeInDatabaseByForLoc != nullptr));
}

// native_key_sets(data) -> (known keys, in-database keys): whether each of
// the two big key sets is still kept natively (False once its plain set
// holds the keys).
PyObject* NativeKeySets(PyObject*, PyObject* obj) {
  const auto* const d = CrossFileData(obj);
  if (!d) return nullptr;
  return Py_BuildValue("(NN)", PyBool_FromLong(d->fNativeAllKeys != nullptr),
                       PyBool_FromLong(d->fNativeAllInDatabaseKeys != nullptr));
}

// key_log_sizes(data) -> (known keys, in-database keys): how many keys each
// of the two big key sets' native forms holds (None once the set is plain).
PyObject* KeyLogSizes(PyObject*, PyObject* obj) {
  const auto* const d = CrossFileData(obj);
  if (!d) return nullptr;
  // Keeps two cases apart: a native form that holds no keys gives 0, while a null pointer, meaning
  // the set is now plain, gives None.
  const auto size = [](const zorezive::nestrecord::KeyLog* log) {
    return log ? PyLong_FromSize_t(log->Size()) : vorn::NewNone();
  };
  return Py_BuildValue("(NN)", size(d->fNativeAllKeys), size(d->fNativeAllInDatabaseKeys));
}

// reverse_index_is_native(cache): whether a CScopeDependantCache still keeps
// its reverse index natively (False once its plain dict is the index).
PyObject* ReverseIndexIsNative(PyObject*, PyObject* obj) {
  if (!PyObject_TypeCheck(obj, api::ScopeDependantCacheClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CScopeDependantCache");
    return nullptr;
  }
  // As with the other native forms, the pointer itself is the flag: the reverse index is native
  // while it is non-null.
  return PyBool_FromLong(vorn::As<api::ScopeDependantCacheObject>(obj)->fNativeKeysForLoc != nullptr);
}

// entry_call(entry, op_name, args): one operation of _CPerFileEntry's table.
PyObject* EntryCall(PyObject*, PyObject* call_args) {
  PyObject *obj, *a;
  const char* op;
  if (!PyArg_ParseTuple(call_args, "OsO!", &obj, &op, &PyTuple_Type, &a)) return nullptr;
  if (!PyObject_TypeCheck(obj, api::PerFileEntryClass)) {
    PyErr_SetString(PyExc_TypeError, "not a _CPerFileEntry");
    return nullptr;
  }
  auto* const e = vorn::As<api::PerFileEntryObject>(obj);
  const api::PerFileEntryOps& t = *api::PerFileEntryTable;
  PyObject* const a0 = Arg(a, 0);
  PyObject* const a1 = Arg(a, 1);
  PyObject* const a2 = Arg(a, 2);
  PyObject* const a3 = Arg(a, 3);
  auto is = [op](const char* name) { return std::strcmp(op, name) == 0; };
  // A missing number reads as 0.0. A failed conversion gives -1.0 with an error set, so the
  // callers have to check for a pending error themselves.
  auto number = [](PyObject* x) { return x ? PyFloat_AsDouble(x) : 0.0; };
  if (is("ClearAllInfo")) return NoneOrError(t.ClearAllInfo(e, Truth(a, 0)));
  // The string has two leading underscores that the table's member lacks, so the two spellings
  // must not be copied from one another.
  if (is("__RemoveUnmodifiedSerializedData")) return NoneOrError(t.RemoveUnmodifiedSerializedData(e, a0));
  if (is("__RemoveScannedDependantData")) return NoneOrError(t.RemoveScannedDependantData(e, a0, a1));
  if (is("RemoveInvalidScans")) return NoneOrError(t.RemoveInvalidScans(e, a0, a1, a2));
  if (is("DiscardInfoForScannedScopes")) return NoneOrError(t.DiscardInfoForScannedScopes(e, a0, Truth(a, 1)));
  if (is("_GetOtherPerFile")) return t._GetOtherPerFile(e, a0, Truth(a, 1));
  if (is("GetDatabaseRecords")) return t.GetDatabaseRecords(e, a0);
  if (is("AfterSuccessfulDatabaseWrite")) return NoneOrError(t.AfterSuccessfulDatabaseWrite(e, a0));
  if (is("SetSerializedRecord")) {
    // This operation takes eight arguments after the entry. Position 4 is a plain flag, whereas
    // position 6 goes through Incompleteness so that an int keeps its value. Positions 5 and 7
    // arrive as null when left out.
    return Bool(t.SetSerializedRecord(e, a0, a1, a2, a3, Truth(a, 4), Arg(a, 5), Incompleteness(a, 6), Arg(a, 7)));
  }
  if (is("RemoveSerializedRecords")) return Bool(t.RemoveSerializedRecords(e, a0, a1, a2, a3));
  if (is("GetSerializedDataCount")) return Count(t.GetSerializedDataCount(e, a0));
  if (is("_GetNestRecordForKey")) return t._GetNestRecordForKey(e, a0, a1);
  if (is("UpdateDiskMtime")) {
    const double mtime = number(a1);
    // The conversion is checked before the call, so the operation never starts with a conversion
    // error pending. A real -1.0 has no error set and goes through.
    return mtime == -1.0 && PyErr_Occurred() ? nullptr : NoneOrError(t.UpdateDiskMtime(e, a0, mtime));
  }
  if (is("RemoveRecordsFromDatabase")) return Bool(t.RemoveRecordsFromDatabase(e, a0));
  // Not a table operation: it assigns the entry's field directly, so that a test can change the
  // time without running UpdateDiskMtime. Called with no argument, it sets 0.0.
  if (is("set_disk_mtime")) {  // what the record cache does when it re-reads a file's time
    e->disk_mtime = number(a0);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
  }
  PyErr_Format(PyExc_AttributeError, "no per-file operation %s", op);
  return nullptr;
}

// cache_call(cache, op_name, args): the operations of CInfoCache's table
// that other modules call.
PyObject* CacheCall(PyObject*, PyObject* call_args) {
  PyObject *obj, *a;
  const char* op;
  if (!PyArg_ParseTuple(call_args, "OsO!", &obj, &op, &PyTuple_Type, &a)) return nullptr;
  if (!PyObject_TypeCheck(obj, api::InfoCacheClass)) {
    PyErr_SetString(PyExc_TypeError, "not a CInfoCache");
    return nullptr;
  }
  auto* const c = vorn::As<api::InfoCacheObject>(obj);
  const api::InfoCacheOps& t = *api::InfoCacheTable;
  auto is = [op](const char* name) { return std::strcmp(op, name) == 0; };
  // Only the third argument is reduced to a truth value; the others are passed as objects, null
  // where the test left them out.
  if (is("GetNestRecord")) return t.GetNestRecord(c, Arg(a, 0), Arg(a, 1), Truth(a, 2), Arg(a, 3));
  if (is("AddNestRecord")) return Bool(t.AddNestRecord(c, Arg(a, 0), Truth(a, 1)));
  if (is("AddNestRecordListForSingleScan")) {
    // The four objects are followed by a flag that defaults to false. The result is reduced to
    // None, as only failure matters here.
    return NoneOrError(t.AddNestRecordListForSingleScan(c, Arg(a, 0), Arg(a, 1), Arg(a, 2), Arg(a, 3), Truth(a, 4)));
  }
  if (is("GetDiskModTimeUsed")) return t.GetDiskModTimeUsed(c, Arg(a, 0), Truth(a, 1));
  PyErr_Format(PyExc_AttributeError, "no record cache operation %s", op);
  return nullptr;
}

// Each flag must match its function's signature: METH_VARARGS passes a tuple, METH_O the single
// object itself and METH_NOARGS a null. read_nest_record takes an array and a count, so its
// pointer is cast by way of a plain function pointer to fit the table's type. The all-null row
// ends the table, and the array is static because the interpreter keeps pointers into it.
PyMethodDef kMethods[] = {{"cache_call", CacheCall, METH_VARARGS, nullptr},
                          {"cross_call", CrossCall, METH_VARARGS, nullptr},
                          {"entry_call", EntryCall, METH_VARARGS, nullptr},
                          {"native_indexes_by_file", NativeIndexesByFile, METH_O, nullptr},
                          {"reverse_index_is_native", ReverseIndexIsNative, METH_O, nullptr},
                          {"native_key_sets", NativeKeySets, METH_O, nullptr},
                          {"key_log_sizes", KeyLogSizes, METH_O, nullptr},
                          {"read_nest_record", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(ReadNestRecord)), METH_FASTCALL,
                           nullptr},
                          {"get_token_index", GetTokenIndex, METH_VARARGS, nullptr},
                          {"write_str", WriteStr, METH_VARARGS, nullptr},
                          {"write_str_dict", WriteStrDict, METH_VARARGS, nullptr},
                          {"clear", Clear, METH_O, nullptr},
                          {"tokens", Tokens, METH_O, nullptr},
                          {"is_name_filtered_out", IsNameFilteredOut, METH_VARARGS, nullptr},
                          {"inline_get_info_bytes", InlineGetInfoBytes, METH_VARARGS, nullptr},
                          {"empty_frozenset", EmptyFrozenset, METH_NOARGS, nullptr},
                          {"verify_scopes_written", VerifyScopesWritten, METH_NOARGS, nullptr},
                          {"valid_on_disk_mtime", ValidOnDiskMtime, METH_O, nullptr},
                          {"merge_seq", MergeSeq, METH_VARARGS, nullptr},
                          {nullptr, nullptr, 0, nullptr}};

// Textkit is bound first, and if that fails nestrecord is not tried. The -1 makes the import
// itself fail, so no test gets to call through unbound tables.
int Exec(PyObject*) { return zorezive::textkit_api::Bind() < 0 ? -1 : api::Bind(); }

// Passed to DefineModule as a template argument, which requires an object with static storage.
// Exec runs as part of the import.
vorn::ModuleInfo gInfo{.qualified_name = "vorntest.nestrecordprobe", .short_name = "nestrecordprobe", .exec = Exec};

}  // namespace

// The interpreter finds this function by its name, PyInit_ followed by the last part of the
// module's name, so it has to change together with short_name.
PyMODINIT_FUNC PyInit_nestrecordprobe() { return vorn::DefineModule<gInfo>("nestrecord probe", kMethods); }
