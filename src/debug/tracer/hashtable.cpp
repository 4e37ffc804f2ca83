// Chained hash table: see hashtable.h.

#include "debug/tracer/hashtable.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Maps string or fixed-size byte keys to untyped pointers by hashing each key to a bucket and
// walking that bucket's chain. Initialization picks the find and create functions for the key
// type, and callers reach them through the pointers in the table. Creating looks the key up first,
// then pushes a new entry on its chain and may trigger a fourfold rebuild. Entries point back to
// their table and bucket slot, so one can be deleted knowing only the entry. A deleted table
// answers lookups and creations with null until it is initialized again.
constexpr unsigned kRebuildMultiplier = 3;
constexpr int kInitialDownShift = 28;

// Keeps the low bits of the hash. For "ab" the hash is 97 * 9 + 98 = 971, which gives bucket 3
// with mask 3 and bucket 11 with mask 15.
unsigned StringBucket(const CUt_HashTable* table, const char* key) {
  return CU_HashString(key) & static_cast<unsigned>(table->mask);
}

// Bits downShift to 29 of the scrambled byte sum.
unsigned ArrayBucket(const CUt_HashTable* table, const void* key) {
  // The sum ignores byte order, so keys holding the same bytes in another order share a chain and
  // are told apart by memcmp.
  const char* const bytes = static_cast<const char*>(key);
  int32_t sum = 0;
  for (unsigned i = 0; i < table->keyType; ++i) sum += bytes[i];
  // Widened to 64 bits first, since the product soon exceeds 32 bits. A sum of 10 gives
  // 11035152450; shifted by 28 that is 41, so bucket 1 under mask 3.
  const int64_t scrambled = static_cast<int64_t>(sum) * 1103515245LL;
  return static_cast<unsigned>(static_cast<int32_t>(scrambled >> table->downShift)) &
         static_cast<unsigned>(table->mask);
}

unsigned EntryBucket(const CUt_HashTable* table, const CUt_HashEntry* entry) {
  return table->keyType == kStringKeys ? StringBucket(table, entry->key.string)
                                       : ArrayBucket(table, entry->key.bytes);
}

CUt_HashEntry* AllocateEntry(size_t key_size) {
  size_t size = offsetof(CUt_HashEntry, key) + key_size;
  // Short keys, such as the two bytes of "a", would need less than the declared struct, so the
  // size is raised to cover the whole record.
  if (size < sizeof(CUt_HashEntry)) size = sizeof(CUt_HashEntry);
  return static_cast<CUt_HashEntry*>(std::malloc(size));
}

// The index must have been computed with the table's current mask and shift, because bucketPtr is
// where deletion later starts its search.
void PushOnChain(CUt_HashTable* table, CUt_HashEntry* entry, unsigned index) {
  CUt_HashEntry** const bucket = &table->buckets[index];
  entry->tablePtr = table;
  entry->bucketPtr = bucket;
  entry->nextPtr = *bucket;
  *bucket = entry;
}

// Grows the bucket array fourfold; on allocation failure the table stays as
// it is and growth is tried again at the next insertion.
void RebuildTable(CUt_HashTable* table) {
  const unsigned old_size = table->numBuckets;
  CUt_HashEntry** const old_buckets = table->buckets;
  // Zeroed memory is required: PushOnChain takes each slot's old value as the rest of the chain.
  auto* const buckets = static_cast<CUt_HashEntry**>(std::calloc(old_size * 4, sizeof(CUt_HashEntry*)));
  if (buckets == nullptr) return;
  table->buckets = buckets;
  // All sizing fields change together, before any entry is rehashed. The first growth takes 4
  // buckets to 16, rebuildSize 12 to 48, downShift 28 to 26 and mask 3 to 15.
  table->numBuckets *= 4;
  table->rebuildSize *= 4;
  table->downShift -= 2;
  table->mask = (table->mask << 2) + 3;
  for (unsigned i = 0; i < old_size; ++i) {
    CUt_HashEntry* entry = old_buckets[i];
    while (entry != nullptr) {
      // Read before the push, which overwrites nextPtr. Entries are relinked rather than copied,
      // so pointers to them held by callers survive growth.
      CUt_HashEntry* const next = entry->nextPtr;
      PushOnChain(table, entry, EntryBucket(table, entry));
      entry = next;
    }
  }
  // The first array lies inside the table record and must not go to free.
  if (old_buckets != table->staticBuckets) std::free(old_buckets);
}

void CountNewEntry(CUt_HashTable* table) {
  ++table->numEntries;
  // Runs after the new entry is linked, so the rebuild moves it along with the others. The twelfth
  // entry triggers the first growth.
  if (table->numEntries >= table->rebuildSize) RebuildTable(table);
}

void FreeAllEntries(CUt_HashTable* table, bool free_values) {
  for (unsigned i = 0; i < table->numBuckets; ++i) {
    CUt_HashEntry* entry = table->buckets[i];
    while (entry != nullptr) {
      CUt_HashEntry* const next = entry->nextPtr;
      // With free_values set, every clientData must be null or come from malloc.
      if (free_values) std::free(entry->clientData);
      std::free(entry);
      entry = next;
    }
  }
  if (table->buckets != table->staticBuckets) std::free(table->buckets);
  table->buckets = table->staticBuckets;
  for (CUt_HashEntry*& bucket : table->staticBuckets) bucket = nullptr;
  table->numEntries = 0;
  // From here on find and create return null until CU_InitHashTable installs real functions again.
  table->findProc = CU_BogusFind;
  table->createProc = CU_BogusCreate;
}

}  // namespace

unsigned CU_HashString(const char* string) {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p != 0; ++p) h = h * 9 + *p;
  return h;
}

// Earlier contents are forgotten, not freed, so a filled table must be emptied first. Because
// buckets points into the record itself, an initialized table must not be copied or moved
// bytewise.
void CU_InitHashTable(CUt_HashTable* table, unsigned keyType) {
  table->buckets = table->staticBuckets;
  for (CUt_HashEntry*& bucket : table->staticBuckets) bucket = nullptr;
  table->numBuckets = kSmallHashTableSize;
  table->numEntries = 0;
  table->rebuildSize = kSmallHashTableSize * kRebuildMultiplier;
  table->downShift = kInitialDownShift;
  table->mask = static_cast<int>(kSmallHashTableSize) - 1;
  table->keyType = keyType;
  if (keyType == kStringKeys) {
    table->findProc = CU_StringFind;
    table->createProc = CU_StringCreate;
  } else {
    table->findProc = CU_ArrayFind;
    table->createProc = CU_ArrayCreate;
  }
}

CUt_HashEntry* CU_StringFind(CUt_HashTable* table, const void* key) {
  const char* const string = static_cast<const char*>(key);
  for (CUt_HashEntry* entry = table->buckets[StringBucket(table, string)]; entry != nullptr;
       entry = entry->nextPtr) {
    // Comparing the first character spares a strcmp call for most mismatches within a chain.
    if (entry->key.string[0] == string[0] && std::strcmp(entry->key.string, string) == 0) return entry;
  }
  return nullptr;
}

CUt_HashEntry* CU_StringCreate(CUt_HashTable* table, const void* key, int* newPtr) {
  if (CUt_HashEntry* const found = CU_StringFind(table, key)) {
    *newPtr = 0;
    // An existing entry comes back with its clientData untouched; newPtr tells the caller whether
    // a value still has to be set.
    return found;
  }
  *newPtr = 1;
  const char* const string = static_cast<const char*>(key);
  const size_t length = std::strlen(string) + 1;
  CUt_HashEntry* const entry = AllocateEntry(length);
  // newPtr is already 1 here, so callers must test the returned pointer before relying on it.
  if (entry == nullptr) return nullptr;
  entry->clientData = nullptr;
  std::memcpy(entry->key.string, string, length);
  PushOnChain(table, entry, StringBucket(table, string));
  CountNewEntry(table);
  return entry;
}

CUt_HashEntry* CU_ArrayFind(CUt_HashTable* table, const void* key) {
  for (CUt_HashEntry* entry = table->buckets[ArrayBucket(table, key)]; entry != nullptr;
       entry = entry->nextPtr) {
    // Compares keyType raw bytes, so key points at the key's storage: for a pointer key, the
    // address of the variable holding the pointer.
    if (std::memcmp(entry->key.bytes, key, table->keyType) == 0) return entry;
  }
  return nullptr;
}

CUt_HashEntry* CU_ArrayCreate(CUt_HashTable* table, const void* key, int* newPtr) {
  if (CUt_HashEntry* const found = CU_ArrayFind(table, key)) {
    *newPtr = 0;
    return found;
  }
  *newPtr = 1;
  CUt_HashEntry* const entry = AllocateEntry(table->keyType);
  if (entry == nullptr) return nullptr;
  entry->clientData = nullptr;
  std::memcpy(entry->key.bytes, key, table->keyType);
  PushOnChain(table, entry, ArrayBucket(table, key));
  CountNewEntry(table);
  return entry;
}

CUt_HashEntry* CU_BogusFind(CUt_HashTable*, const void*) { return nullptr; }

CUt_HashEntry* CU_BogusCreate(CUt_HashTable*, const void*, int*) { return nullptr; }

void CU_DeleteHashEntry(CUt_HashEntry* entry) {
  // Chains are singly linked, so the predecessor's link is found by walking from the bucket slot.
  // The entry must still be on that chain, or the walk runs past its end.
  CUt_HashEntry** link = entry->bucketPtr;
  while (*link != entry) link = &(*link)->nextPtr;
  *link = entry->nextPtr;
  --entry->tablePtr->numEntries;
  std::free(entry);
}

void CU_DeallocHashEntry(CUt_HashEntry* entry) {
  std::free(entry->clientData);
  CU_DeleteHashEntry(entry);
}

void CU_DeleteHashTable(CUt_HashTable* table) { FreeAllEntries(table, false); }

void CU_DeallocHashTable(CUt_HashTable* table) { FreeAllEntries(table, true); }

CUt_HashEntry* CU_FirstHashEntry(CUt_HashTable* table, CUt_HashSearch* search) {
  search->tablePtr = table;
  search->nextIndex = 0;
  search->nextEntryPtr = nullptr;
  return CU_NextHashEntry(search);
}

CUt_HashEntry* CU_NextHashEntry(CUt_HashSearch* search) {
  while (search->nextEntryPtr == nullptr) {
    if (search->nextIndex >= search->tablePtr->numBuckets) return nullptr;
    search->nextEntryPtr = search->tablePtr->buckets[search->nextIndex];
    ++search->nextIndex;
  }
  CUt_HashEntry* const entry = search->nextEntryPtr;
  // The successor is saved before the entry is handed out, so the caller may delete that entry
  // before the next call. Deleting the successor or inserting entries in between breaks the walk.
  search->nextEntryPtr = entry->nextPtr;
  return entry;
}

char* CU_HashStats(CUt_HashTable* table) {
  constexpr int kLongChain = 10;
  int counts[kLongChain] = {};
  int overflow = 0;
  double average = 0.0;
  for (unsigned i = 0; i < table->numBuckets; ++i) {
    int length = 0;
    for (const CUt_HashEntry* entry = table->buckets[i]; entry != nullptr; entry = entry->nextPtr) ++length;
    if (length < kLongChain) {
      ++counts[length];
    } else {
      ++overflow;
    }
    // An empty table has no average search distance: it stays 0.
    if (table->numEntries != 0) {
      // A chain of n entries costs 1 + 2 + ... + n steps to find each once. Chains of 2 and 1
      // among 3 entries add 1.0 and 0.33, printed as 1.3.
      average += (static_cast<double>(length) / table->numEntries) * (length + 1) / 2.0;
    }
  }
  constexpr size_t kSize = 900;
  char* const text = static_cast<char*>(std::malloc(kSize));
  if (text == nullptr) return nullptr;
  size_t used = static_cast<size_t>(std::snprintf(text, kSize, "%d entries in table, %d buckets\n",
                                                  static_cast<int>(table->numEntries),
                                                  static_cast<int>(table->numBuckets)));
  // snprintf returns the length it wanted to write, so used can pass kSize on truncation; the test
  // stops further writes then. The caller frees the text.
  for (int i = 0; i < kLongChain && used < kSize; ++i) {
    used += static_cast<size_t>(
        std::snprintf(text + used, kSize - used, "number of buckets with %d entries: %d\n", i, counts[i]));
  }
  if (used < kSize) {
    used += static_cast<size_t>(std::snprintf(text + used, kSize - used,
                                              "number of buckets with %d or more entries: %d\n", kLongChain,
                                              overflow));
  }
  if (used < kSize) std::snprintf(text + used, kSize - used, "average search distance for entry: %.1f", average);
  return text;
}
