// An index of record keys by location and scope name kept natively: the
// form the cross-file data's indexes by file take until a script first
// reads one. A cold read files every key it reads under its file and scope
// in three such indexes; as dicts of sets that is three new sets and three
// dict entries per key, most of a row's bookkeeping and of what closing
// frees. Here a key costs a slot in its file's table.
//
// The index holds only inert objects (untracked keys, interned locations,
// text), so it has nothing for the collector to walk. A key it cannot hold,
// a removal from a scope that keeps other keys, or a script's read hands
// everything to the plain dict (FillInto), in the order the plain dict and
// sets would have been filled, and the caller keeps the plain form from then
// on. Building a dict or set from the same insertions, with no removal among
// them, gives it the same order and layout as the plain one. A scope's last
// key removed takes the scope away, and a file's last scope the file, as the
// plain road deletes the emptied set and dict: a scope or file filed again
// comes last in both, so the order is kept.
#pragma once

#include <Python.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "common/pyref.h"
#include "zorezive/nestrecord/keyslots.h"

namespace zorezive::nestrecord {

class KeyIndex {
 public:
  KeyIndex() = default;
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;
  ~KeyIndex() { Clear(); }

  bool Empty() const { return files_.size() == removed_files_; }
  // Drops every key (the plain dict it stands for is empty again).
  void Clear();
  // Files key under loc and scope, two of the key's own fields (a set's
  // add: an equal key already there is kept). 1 done, 0 not held (the caller fills the plain dict and takes
  // the plain road), -1 with an error set. *added (when given) tells whether
  // the key is new here.
  int Add(PyObject* loc, PyObject* scope, PyObject* key, bool* added = nullptr);
  // Whether keys are filed under loc: 1, 0, or -1 with an error set.
  int HoldsFile(PyObject* loc);
  // Whether a key equal to key is filed under loc and scope: 1, 0, or -1
  // with an error set. loc, scope and key must be inert.
  int Contains(PyObject* loc, PyObject* scope, PyObject* key);

  // Removes key from under loc and scope (a set's discard) when that leaves
  // the index as the plain road would: 1 done (or nothing there to remove),
  // 0 when the scope would keep other keys or key is not inert (the caller
  // fills the plain dict and takes the plain road), -1 with an error set.
  // loc and scope must be inert.
  int Remove(PyObject* loc, PyObject* scope, PyObject* key);
  // Calls fn(key) (borrowed) for the keys under loc and scope, while fn
  // answers 0; the bucket's size first through *size (0 when absent), fn not
  // called when it is above max_size. 0, or -1 with an error set.
  template <class Fn>
  int ForEachKeyOf(PyObject* loc, PyObject* scope, Py_ssize_t max_size, Py_ssize_t* size, Fn fn);
  // Adds every key to index (loc -> scope -> set of keys) as the plain road
  // would have, in the order filed, through add(index, loc, scope, key); then
  // the index is empty. 0, or -1 with every key still here: the caller
  // empties index again and keeps this, so that a failure (out of memory)
  // loses no key and a later read tries again. The caller takes this out of
  // reach first: nothing can file or remove while the keys are added.
  template <class AddFn>
  int FillInto(PyObject* index, AddFn add);
  // Adds the keys under loc, of the scopes in the set `scopes` (nullptr:
  // every scope), to index as FillInto would, keeping them here too: index
  // then holds that part of the plain dict. loc and the scopes must be
  // inert. 0 or -1.
  template <class AddFn>
  int CopyFileInto(PyObject* index, PyObject* loc, PyObject* scopes, AddFn add);

 private:
  // A removed scope or file keeps its place, its references let go (scope
  // or loc nullptr), until removed ones outnumber the others: then the
  // vector is compacted, so that removing every scope of a file one by one
  // costs time linear in their number.
  struct Bucket {
    PyObject* scope;
    Py_hash_t hash;
    PyObject* key;                   // the first key
    std::vector<PyObject*>* more;   // later keys, or nullptr
  };
  struct File {
    PyObject* loc;
    Py_hash_t hash;
    std::vector<Bucket> buckets;  // in the order first filed
    KeySlots<Bucket, &Bucket::scope> slots;
    size_t removed = 0;  // buckets removed and not yet compacted away
  };
  // Takes the removed entries out of entries and rebuilds their slots.
  template <class Entry, PyObject* Entry::*kKey>
  static void Compact(std::vector<Entry>& entries, KeySlots<Entry, kKey>& slots);
  // The files, the index left empty; and their references let go.
  std::vector<File> Take();
  static void Release(std::vector<File>& files);
  // Whether the bucket holds key (of this hash), as a set would find it: 1,
  // 0, or -1 with an error set. The keys are inert: no code runs.
  static int Holds(const Bucket& bucket, PyObject* key, Py_hash_t key_hash);
  // A file's place in files_ (-1 when absent, -2 with an error set).
  int64_t FindFile(PyObject* loc, Py_hash_t hash);
  // The place of loc's bucket of scope in its file's buckets, the file's
  // place in *f (-1 when either is absent, -2 with an error set).
  int64_t FindBucket(PyObject* loc, PyObject* scope, int64_t* f);

  std::vector<File> files_;  // in the order first filed
  KeySlots<File, &File::loc> file_slots_;
  size_t removed_files_ = 0;  // files removed and not yet compacted away
  int64_t last_file_ = -1;  // the file last filed under (rows come a file at a time)
};

template <class Fn>
int KeyIndex::ForEachKeyOf(PyObject* loc, PyObject* scope, Py_ssize_t max_size, Py_ssize_t* size, Fn fn) {
  *size = 0;
  int64_t f = -1;
  const int64_t b = FindBucket(loc, scope, &f);
  if (b < 0) return b == -2 ? -1 : 0;
  const Bucket& bucket = files_[f].buckets[b];
  *size = 1 + (bucket.more ? static_cast<Py_ssize_t>(bucket.more->size()) : 0);
  if (*size > max_size) return 0;
  if (!bucket.more) {
    PyObject* const key = bucket.key;
    Py_INCREF(key);
    const int status = fn(key);
    Py_DECREF(key);
    return status < 0 ? -1 : 0;
  }
  // Copied first and held: fn may run code that files more keys, or makes
  // the index plain and lets go of them.
  std::vector<vorn::PyRef> keys{vorn::PyRef::Borrow(bucket.key)};
  for (PyObject* key : *bucket.more) keys.push_back(vorn::PyRef::Borrow(key));
  for (const vorn::PyRef& key : keys) {
    const int status = fn(key.get());
    if (status != 0) return status < 0 ? -1 : 0;
  }
  return 0;
}

template <class AddFn>
int KeyIndex::CopyFileInto(PyObject* index, PyObject* loc, PyObject* scopes, AddFn add) {
  const Py_hash_t loc_hash = PyObject_Hash(loc);
  if (loc_hash == -1) return -1;
  const int64_t f = FindFile(loc, loc_hash);
  if (f < 0) return f == -2 ? -1 : 0;
  const File& file = files_[f];
  // The buckets wanted, in the order filed (or the filter's order: only
  // their sets are read, each by name).
  std::vector<const Bucket*> wanted;
  if (!scopes) {
    for (const Bucket& bucket : file.buckets) {
      if (bucket.scope) wanted.push_back(&bucket);
    }
  } else {
    Py_ssize_t pos = 0;
    PyObject* scope;
    Py_hash_t hash;
    while (_PySet_NextEntry(scopes, &pos, &scope, &hash)) {
      const int64_t b = file.slots.Find(file.buckets, scope, hash);
      if (b == -2) return -1;
      if (b >= 0) wanted.push_back(&file.buckets[b]);
    }
  }
  // The (scope, key) pairs copied and held first: add changes index only,
  // but the pairs must outlive anything it lets go of.
  const vorn::PyRef file_loc = vorn::PyRef::Borrow(file.loc);
  std::vector<std::pair<vorn::PyRef, vorn::PyRef>> pairs;
  for (const Bucket* bucket : wanted) {
    pairs.emplace_back(vorn::PyRef::Borrow(bucket->scope), vorn::PyRef::Borrow(bucket->key));
    for (size_t i = 0; bucket->more && i < bucket->more->size(); ++i) {
      pairs.emplace_back(vorn::PyRef::Borrow(bucket->scope), vorn::PyRef::Borrow((*bucket->more)[i]));
    }
  }
  for (const auto& [scope, key] : pairs) {
    if (add(index, file_loc.get(), scope.get(), key.get()) < 0) return -1;
  }
  return 0;
}

template <class AddFn>
int KeyIndex::FillInto(PyObject* index, AddFn add) {
  for (const File& file : files_) {
    if (!file.loc) continue;
    for (const Bucket& bucket : file.buckets) {
      if (!bucket.scope) continue;
      if (add(index, file.loc, bucket.scope, bucket.key) < 0) return -1;
      for (size_t i = 0; bucket.more && i < bucket.more->size(); ++i) {
        if (add(index, file.loc, bucket.scope, (*bucket.more)[i]) < 0) return -1;
      }
    }
  }
  Clear();
  return 0;
}

}  // namespace zorezive::nestrecord
