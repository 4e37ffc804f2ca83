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

template <class HashOf>
void KeyIndex::Rehash(std::vector<uint32_t>& slots, size_t n, HashOf hash) {
  size_t size = 8;
  while (size < 2 * (n + 1)) size *= 2;
  slots.assign(size, 0);
  const size_t mask = size - 1;
  for (size_t i = 0; i < n; ++i) {
    size_t slot = static_cast<size_t>(hash(i)) & mask;
    while (slots[slot] != 0) slot = (slot + 1) & mask;
    slots[slot] = static_cast<uint32_t>(i + 1);
  }
}

void KeyIndex::Clear() {
  std::vector<File> files;
  files.swap(files_);
  file_slots_.clear();
  last_file_ = -1;
  for (File& file : files) {
    for (Bucket& bucket : file.buckets) {
      Py_DECREF(bucket.key);
      if (bucket.more) {
        for (PyObject* key : *bucket.more) Py_DECREF(key);
        delete bucket.more;
      }
      Py_DECREF(bucket.scope);
    }
    Py_DECREF(file.loc);
  }
}

int64_t KeyIndex::FindFile(PyObject* loc, Py_hash_t hash) {
  if (last_file_ >= 0 && files_[last_file_].loc == loc) return last_file_;
  if (file_slots_.empty()) return -1;
  const size_t mask = file_slots_.size() - 1;
  for (size_t slot = static_cast<size_t>(hash) & mask; file_slots_[slot] != 0; slot = (slot + 1) & mask) {
    const uint32_t i = file_slots_[slot] - 1;
    const int same = SameKey(files_[i].loc, files_[i].hash, loc, hash);
    if (same < 0) return -2;
    if (same) return last_file_ = i;
  }
  return -1;
}

int64_t KeyIndex::FindBucket(File& file, PyObject* scope, Py_hash_t hash, size_t* slot_out) {
  if (file.slots.empty()) Rehash(file.slots, 0, [](size_t) { return Py_hash_t{0}; });
  const size_t mask = file.slots.size() - 1;
  size_t slot = static_cast<size_t>(hash) & mask;
  for (; file.slots[slot] != 0; slot = (slot + 1) & mask) {
    const uint32_t i = file.slots[slot] - 1;
    const int same = SameKey(file.buckets[i].scope, file.buckets[i].hash, scope, hash);
    if (same < 0) return -2;
    if (same) return i;
  }
  *slot_out = slot;
  return -1;
}

int KeyIndex::Add(PyObject* loc, PyObject* scope, PyObject* key) {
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
    f = last_file_ = static_cast<int64_t>(files_.size() - 1);
    if (2 * files_.size() > file_slots_.size()) {
      Rehash(file_slots_, files_.size(), [this](size_t i) { return files_[i].hash; });
    } else {
      const size_t mask = file_slots_.size() - 1;
      size_t slot = static_cast<size_t>(loc_hash) & mask;
      while (file_slots_[slot] != 0) slot = (slot + 1) & mask;
      file_slots_[slot] = static_cast<uint32_t>(f + 1);
    }
  }
  File& file = files_[f];
  size_t slot = 0;
  const int64_t b = FindBucket(file, scope, scope_hash, &slot);
  if (b == -2) return -1;
  if (b == -1) {
    if (file.buckets.size() >= UINT32_MAX - 1) return 0;
    file.buckets.push_back(Bucket{vorn::NewRef(scope), scope_hash, vorn::NewRef(key), nullptr});
    if (2 * file.buckets.size() > file.slots.size()) {
      Rehash(file.slots, file.buckets.size(), [&file](size_t i) { return file.buckets[i].hash; });
    } else {
      file.slots[slot] = static_cast<uint32_t>(file.buckets.size());
    }
    return 1;
  }
  Bucket& bucket = file.buckets[b];
  const auto held = [key, key_hash](PyObject* other) -> int {
    if (other == key) return 1;
    const Py_hash_t other_hash = PyObject_Hash(other);
    return other_hash == -1 ? -1 : SameKey(other, other_hash, key, key_hash);
  };
  int same = held(bucket.key);
  if (same != 0) return same;
  if (bucket.more) {
    for (size_t i = 0; i < bucket.more->size(); ++i) {
      same = held((*bucket.more)[i]);
      if (same != 0) return same;
    }
    if (bucket.more->size() + 1 >= kMaxBucketKeys) return 0;
  } else {
    bucket.more = new std::vector<PyObject*>();
  }
  // The comparisons above ran no code of a script (the keys are inert), so
  // the bucket is still where it was.
  bucket.more->push_back(vorn::NewRef(key));
  return 1;
}

}  // namespace zorezive::nestrecord
