// Chained hash table mapping a key to one untyped pointer. Keys are either
// zero-terminated strings (key type 0) or blocks of exactly N bytes (key type
// N). A table starts with four buckets inside its own record and grows by a
// factor of four whenever it averages three entries per bucket; it never
// shrinks. No locking, and nothing here calls the interpreter.
#pragma once

using CUt_ClientData = void*;

struct CUt_HashTable;

struct CUt_HashEntry {
  CUt_HashEntry* nextPtr;
  CUt_HashTable* tablePtr;
  CUt_HashEntry** bucketPtr;
  CUt_ClientData clientData;
  // The key is stored in the entry itself: the string with its terminator,
  // or the N key bytes. The entry is allocated large enough for it.
  union {
    char string[4];
    unsigned char bytes[4];
  } key;
};

inline constexpr unsigned kSmallHashTableSize = 4;

struct CUt_HashTable {
  CUt_HashEntry** buckets;
  CUt_HashEntry* staticBuckets[kSmallHashTableSize];
  unsigned numBuckets;
  unsigned numEntries;
  unsigned rebuildSize;
  int downShift;
  int mask;
  unsigned keyType;
  CUt_HashEntry* (*findProc)(CUt_HashTable* tablePtr, const void* key);
  CUt_HashEntry* (*createProc)(CUt_HashTable* tablePtr, const void* key, int* newPtr);
};

struct CUt_HashSearch {
  CUt_HashTable* tablePtr;
  unsigned nextIndex;
  CUt_HashEntry* nextEntryPtr;
};

inline constexpr unsigned kStringKeys = 0;

void CU_InitHashTable(CUt_HashTable* tablePtr, unsigned keyType);
void CU_DeleteHashTable(CUt_HashTable* tablePtr);
void CU_DeallocHashTable(CUt_HashTable* tablePtr);
void CU_DeleteHashEntry(CUt_HashEntry* entryPtr);
void CU_DeallocHashEntry(CUt_HashEntry* entryPtr);
CUt_HashEntry* CU_FirstHashEntry(CUt_HashTable* tablePtr, CUt_HashSearch* searchPtr);
CUt_HashEntry* CU_NextHashEntry(CUt_HashSearch* searchPtr);
char* CU_HashStats(CUt_HashTable* tablePtr);

inline CUt_HashEntry* CU_FindHashEntry(CUt_HashTable* tablePtr, const void* key) {
  return tablePtr->findProc(tablePtr, key);
}
inline CUt_HashEntry* CU_CreateHashEntry(CUt_HashTable* tablePtr, const void* key, int* newPtr) {
  return tablePtr->createProc(tablePtr, key, newPtr);
}

CUt_HashEntry* CU_StringFind(CUt_HashTable* tablePtr, const void* key);
CUt_HashEntry* CU_StringCreate(CUt_HashTable* tablePtr, const void* key, int* newPtr);
CUt_HashEntry* CU_ArrayFind(CUt_HashTable* tablePtr, const void* key);
CUt_HashEntry* CU_ArrayCreate(CUt_HashTable* tablePtr, const void* key, int* newPtr);
CUt_HashEntry* CU_BogusFind(CUt_HashTable* tablePtr, const void* key);
CUt_HashEntry* CU_BogusCreate(CUt_HashTable* tablePtr, const void* key, int* newPtr);
unsigned CU_HashString(const char* string);

// Typed views of an entry's key and value.
inline const char* CU_GetHashKeyString(const CUt_HashEntry* entryPtr) { return entryPtr->key.string; }
inline const void* CU_GetHashKeyBytes(const CUt_HashEntry* entryPtr) { return entryPtr->key.bytes; }
