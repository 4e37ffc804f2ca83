// KeyIndex: record keys by location and scope name, kept natively (see keyindex.h).
#include "zorezive/nestrecord/keyindex.h"

#include "zorezive/nestrecord/nestrecord.h"

namespace zorezive::nestrecord {
namespace {

// Past this many keys under one scope the index hands over to the plain
// sets: finding an equal key compares them one by one.
constexpr size_t kMaxBucketKeys = 32;

// Whether a and b are equal as dict keys are: 1, 0 or -1.
int SameKey(PyObject* a, Py_hash_t a_hash, PyObject* b, Py_hash_t b_hash) {
  if (a == b) return 1;
  if (a_hash != b_hash) return 0;
  return PyObject_RichCompareBool(a, b, Py_EQ);
}

}  // namespace

std::vector<KeyIndex::File> KeyIndex::Take() {
  std::vector<File> files;
  files.swap(files_);
  file_slots_.Clear();
  removed_files_ = 0;
  last_file_ = -1;
  return files;
}

void KeyIndex::Release(std::vector<File>& files) {
  for (File& file : files) {
    for (Bucket& bucket : file.buckets) {
      if (!bucket.scope) continue;
      Py_DECREF(bucket.key);
      if (bucket.more) {
        for (PyObject* key : *bucket.more) Py_DECREF(key);
        delete bucket.more;
      }
      Py_DECREF(bucket.scope);
    }
    Py_XDECREF(file.loc);
  }
  files.clear();
}

template <class Entry, PyObject* Entry::*kKey>
void KeyIndex::Compact(std::vector<Entry>& entries, KeySlots<Entry, kKey>& slots) {
  size_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!(entries[i].*kKey)) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.resize(kept);
  slots.Rebuilt(entries);
}

void KeyIndex::Clear() {
  std::vector<File> files = Take();
  Release(files);
}

int KeyIndex::Holds(const Bucket& bucket, PyObject* key, Py_hash_t key_hash) {
  const auto same = [key, key_hash](PyObject* held) -> int {
    if (held == key) return 1;
    const Py_hash_t held_hash = PyObject_Hash(held);
    return held_hash == -1 ? -1 : SameKey(held, held_hash, key, key_hash);
  };
  int found = same(bucket.key);
  for (size_t i = 0; found == 0 && bucket.more && i < bucket.more->size(); ++i) found = same((*bucket.more)[i]);
  return found;
}

int64_t KeyIndex::FindFile(PyObject* loc, Py_hash_t hash) {
  if (last_file_ >= 0 && files_[last_file_].loc == loc) return last_file_;
  const int64_t f = file_slots_.Find(files_, loc, hash);
  if (f >= 0) last_file_ = f;
  return f;
}

int64_t KeyIndex::FindBucket(PyObject* loc, PyObject* scope, int64_t* f) {
  const Py_hash_t loc_hash = PyObject_Hash(loc);
  if (loc_hash == -1) return -2;
  *f = FindFile(loc, loc_hash);
  if (*f < 0) return *f;
  const Py_hash_t scope_hash = PyObject_Hash(scope);
  if (scope_hash == -1) return -2;
  const File& file = files_[*f];
  return file.slots.Find(file.buckets, scope, scope_hash);
}

int KeyIndex::HoldsFile(PyObject* loc) {
  if (Empty()) return 0;
  const Py_hash_t hash = PyObject_Hash(loc);
  if (hash == -1) return -1;
  const int64_t f = FindFile(loc, hash);
  return f == -2 ? -1 : f >= 0;
}

int KeyIndex::Contains(PyObject* loc, PyObject* scope, PyObject* key) {
  if (Empty()) return 0;
  int64_t f = -1;
  const int64_t b = FindBucket(loc, scope, &f);
  if (b < 0) return b == -2 ? -1 : 0;
  const Py_hash_t key_hash = PyObject_Hash(key);
  if (key_hash == -1) return -1;
  return Holds(files_[f].buckets[b], key, key_hash);
}

int KeyIndex::Add(PyObject* loc, PyObject* scope, PyObject* key, bool* added) {
  if (added) *added = false;
  // An inert key holds inert fields only: loc and scope are two of them.
  if (!IsInert(key)) return 0;
  const Py_hash_t loc_hash = PyObject_Hash(loc);
  const Py_hash_t scope_hash = loc_hash == -1 ? -1 : PyObject_Hash(scope);
  const Py_hash_t key_hash = scope_hash == -1 ? -1 : PyObject_Hash(key);
  if (key_hash == -1) return -1;
  int64_t f = FindFile(loc, loc_hash);
  if (f == -2) return -1;
  if (f == -1) {
    if (files_.size() >= UINT32_MAX - 1) return 0;
    files_.push_back(File{vorn::NewRef(loc), loc_hash, {}, {}});
    file_slots_.Added(files_);
    f = last_file_ = static_cast<int64_t>(files_.size() - 1);
  }
  File& file = files_[f];
  const int64_t b = file.slots.Find(file.buckets, scope, scope_hash);
  if (b == -2) return -1;
  if (b == -1) {
    if (file.buckets.size() >= UINT32_MAX - 1) return 0;
    file.buckets.push_back(Bucket{vorn::NewRef(scope), scope_hash, vorn::NewRef(key), nullptr});
    file.slots.Added(file.buckets);
    if (added) *added = true;
    return 1;
  }
  Bucket& bucket = file.buckets[b];
  const int same = Holds(bucket, key, key_hash);
  if (same != 0) return same;
  if (bucket.more) {
    if (bucket.more->size() + 1 >= kMaxBucketKeys) return 0;
  } else {
    bucket.more = new std::vector<PyObject*>();
  }
  // The comparisons above ran no code of a script (the keys are inert), so
  // the bucket is still where it was.
  bucket.more->push_back(vorn::NewRef(key));
  if (added) *added = true;
  return 1;
}

int KeyIndex::Remove(PyObject* loc, PyObject* scope, PyObject* key) {
  int64_t f = -1;
  const int64_t b = FindBucket(loc, scope, &f);
  if (b < 0) return b == -2 ? -1 : 1;
  File& file = files_[f];
  // Comparing a key of a script's class could run its code.
  if (!IsInert(key)) return 0;
  const Py_hash_t key_hash = PyObject_Hash(key);
  if (key_hash == -1) return -1;
  Bucket& bucket = file.buckets[b];
  const int same = Holds(bucket, key, key_hash);
  if (same <= 0) return same < 0 ? -1 : 1;  // not there: the set's discard changes nothing
  if (bucket.more && !bucket.more->empty()) return 0;
  // The scope's only key: the scope goes, and the file with its last scope.
  // Taken out of the index before the references are let go.
  const vorn::PyRef gone_key = vorn::PyRef::Steal(bucket.key);
  const vorn::PyRef gone_scope = vorn::PyRef::Steal(bucket.scope);
  delete bucket.more;
  bucket = Bucket{nullptr, 0, nullptr, nullptr};
  vorn::PyRef gone_loc;
  if (++file.removed < file.buckets.size()) {
    if (2 * file.removed > file.buckets.size()) {
      Compact(file.buckets, file.slots);
      file.removed = 0;
    }
    return 1;
  }
  gone_loc = vorn::PyRef::Steal(file.loc);
  file = File{nullptr, 0, {}, {}, 0};
  last_file_ = -1;
  if (2 * ++removed_files_ > files_.size()) {
    Compact(files_, file_slots_);
    removed_files_ = 0;
  }
  return 1;
}

}  // namespace zorezive::nestrecord
