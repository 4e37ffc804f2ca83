// The tracer's chained hash table: growth, key kinds, removal while
// iterating, deletion.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "debug/tracer/hashtable.h"

namespace {

// Scoped table for the tests below: the constructor initialises it for one key kind, either
// kStringKeys or a key size in bytes, and the destructor deletes it. Deleting must leave
// clientData alone, since EntriesKeepTheirAddressAcrossGrowth stores the address of a local
// variable there.
struct Table {
  explicit Table(unsigned key_type) { CU_InitHashTable(&table, key_type); }
  ~Table() { CU_DeleteHashTable(&table); }
  // While the table is small its buckets pointer leads into its own staticBuckets, so a Table must
  // not be copied: the copy would point into the source.
  CUt_HashTable table;
};

// The table has to copy the key bytes, because the address passed here is that of a parameter that
// dies on return.
CUt_HashEntry* InsertInt(CUt_HashTable* table, int32_t key, int* created) {
  return CU_CreateHashEntry(table, &key, created);
}

TEST(HashTable, GrowsFourfoldAtThreeEntriesPerBucket) {
  Table t(sizeof(int32_t));
  int created = 0;
  for (int32_t i = 0; i < 11; ++i) ASSERT_NE(InsertInt(&t.table, i, &created), nullptr);
  EXPECT_EQ(t.table.numBuckets, 4u);
  EXPECT_EQ(t.table.buckets, t.table.staticBuckets);
  // Four buckets allow 4 * 3 = 12 entries, so this twelfth one triggers growth to 16 buckets, and
  // the next limit is 16 * 3 = 48.
  InsertInt(&t.table, 11, &created);
  EXPECT_EQ(t.table.numBuckets, 16u);
  EXPECT_EQ(t.table.rebuildSize, 48u);
  EXPECT_EQ(t.table.downShift, 26);
  EXPECT_EQ(t.table.mask, 15);
  for (int32_t i = 12; i < 48; ++i) InsertInt(&t.table, i, &created);
  EXPECT_EQ(t.table.numBuckets, 64u);
  // Every entry is still found after two growths.
  for (int32_t i = 0; i < 48; ++i) {
    CUt_HashEntry* const entry = CU_FindHashEntry(&t.table, &i);
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(std::memcmp(CU_GetHashKeyBytes(entry), &i, sizeof i), 0);
  }
}

TEST(HashTable, EntriesKeepTheirAddressAcrossGrowth) {
  Table t(kStringKeys);
  int created = 0;
  CUt_HashEntry* const first = CU_CreateHashEntry(&t.table, "first", &created);
  first->clientData = &created;
  // With "first" this makes 101 entries, past the limits of 12 and 48, so growing must relink
  // entries rather than reallocate them.
  for (int i = 0; i < 100; ++i) CU_CreateHashEntry(&t.table, std::to_string(i).c_str(), &created);
  EXPECT_EQ(CU_FindHashEntry(&t.table, "first"), first);
  EXPECT_EQ(first->clientData, &created);
}

TEST(HashTable, CreatingAnExistingKeyReturnsTheSameEntry) {
  Table t(kStringKeys);
  int created = -1;
  CUt_HashEntry* const entry = CU_CreateHashEntry(&t.table, "/p/m.py", &created);
  EXPECT_EQ(created, 1);
  // A null clientData marks a fresh entry; get_other_thread_data relies on this to decide whether
  // to build a thread record.
  EXPECT_EQ(entry->clientData, nullptr);
  EXPECT_EQ(CU_CreateHashEntry(&t.table, "/p/m.py", &created), entry);
  EXPECT_EQ(created, 0);
  EXPECT_EQ(t.table.numEntries, 1u);
}

TEST(HashTable, KeysWithTheSameByteSumAreToldApart) {
  Table t(sizeof(int32_t));
  const unsigned char a[4] = {1, 2, 0, 0};
  const unsigned char b[4] = {2, 1, 0, 0};
  int created = 0;
  CUt_HashEntry* const ea = CU_CreateHashEntry(&t.table, a, &created);
  CUt_HashEntry* const eb = CU_CreateHashEntry(&t.table, b, &created);
  EXPECT_EQ(created, 1);
  EXPECT_NE(ea, eb);
  // Both keys have a byte sum of 3 and share a chain, so a lookup must compare the whole key, not
  // just the hash.
  EXPECT_EQ(ea->bucketPtr, eb->bucketPtr);
  EXPECT_EQ(CU_FindHashEntry(&t.table, a), ea);
  EXPECT_EQ(CU_FindHashEntry(&t.table, b), eb);
}

TEST(HashTable, EmptyStringIsAKeyInBucketZero) {
  Table t(kStringKeys);
  int created = 0;
  CUt_HashEntry* const entry = CU_CreateHashEntry(&t.table, "", &created);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->bucketPtr, &t.table.buckets[0]);
  EXPECT_EQ(CU_FindHashEntry(&t.table, ""), entry);
  // "x" is 120, and 120 & 3 is 0, so this lookup searches the occupied bucket 0 and must miss by
  // comparing keys.
  EXPECT_EQ(CU_FindHashEntry(&t.table, "x"), nullptr);
}

TEST(HashTable, RemovingEachEntryWhileIteratingVisitsAllOnce) {
  Table t(kStringKeys);
  int created = 0;
  std::set<std::string> inserted;
  for (int i = 0; i < 30; ++i) {
    inserted.insert("k" + std::to_string(i));
    CU_CreateHashEntry(&t.table, ("k" + std::to_string(i)).c_str(), &created);
  }
  std::set<std::string> seen;
  CUt_HashSearch search;
  for (CUt_HashEntry* e = CU_FirstHashEntry(&t.table, &search); e != nullptr; e = CU_NextHashEntry(&search)) {
    EXPECT_TRUE(seen.insert(CU_GetHashKeyString(e)).second);
    // The entry is gone before the loop advances, so the search must already hold its successor.
    // clear_thread_table deletes entries in the same way.
    CU_DeleteHashEntry(e);
  }
  EXPECT_EQ(seen, inserted);
  EXPECT_EQ(t.table.numEntries, 0u);
  CUt_HashSearch again;
  EXPECT_EQ(CU_FirstHashEntry(&t.table, &again), nullptr);
}

TEST(HashTable, IterationIsBucketOrderNewestFirstWithinABucket) {
  Table t(kStringKeys);
  int created = 0;
  // "a" and "e" hash to the same bucket of four (97 & 3 == 101 & 3).
  CU_CreateHashEntry(&t.table, "a", &created);
  CU_CreateHashEntry(&t.table, "e", &created);
  CUt_HashSearch search;
  CUt_HashEntry* const first = CU_FirstHashEntry(&t.table, &search);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(CU_GetHashKeyString(first), "e");
  EXPECT_STREQ(CU_GetHashKeyString(CU_NextHashEntry(&search)), "a");
}

TEST(HashTable, DeletedTableAnswersNothingUntilInitialised) {
  CUt_HashTable table;
  CU_InitHashTable(&table, kStringKeys);
  int created = 0;
  for (int i = 0; i < 20; ++i) {
    CUt_HashEntry* const e = CU_CreateHashEntry(&table, std::to_string(i).c_str(), &created);
    // Values come from malloc because CU_DeallocHashTable frees them. Twenty entries also pass the
    // limit of 12, so there is a grown bucket array to release.
    e->clientData = std::malloc(8);
  }
  CU_DeallocHashTable(&table);  // frees entries, values and the grown bucket array
  EXPECT_EQ(CU_FindHashEntry(&table, "1"), nullptr);
  EXPECT_EQ(CU_CreateHashEntry(&table, "1", &created), nullptr);
  CU_InitHashTable(&table, kStringKeys);
  EXPECT_NE(CU_CreateHashEntry(&table, "1", &created), nullptr);
  CU_DeleteHashTable(&table);
}

TEST(HashTable, StatsReportCounts) {
  Table t(kStringKeys);
  int created = 0;
  CU_CreateHashEntry(&t.table, "a", &created);
  char* const stats = CU_HashStats(&t.table);
  ASSERT_NE(stats, nullptr);
  EXPECT_NE(std::strstr(stats, "1 entries in table, 4 buckets\n"), nullptr);
  EXPECT_NE(std::strstr(stats, "number of buckets with 0 entries: 3\n"), nullptr);
  EXPECT_NE(std::strstr(stats, "average search distance for entry: 1.0"), nullptr);
  std::free(stats);
}

}  // namespace
