// Internal declarations of zorezive.passplanner, shared by its source files.
//
// The scan queue's operations take and give interpreter objects: an object
// result is a new reference, or nullptr with an exception set (None for
// operations without a value); a truth result is 1 or 0, or -1 with an
// exception set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/knownhash.h"
#include "common/module.h"
#include "common/pyref.h"
#include "common/types.h"
#include "vornbase/destroyable/destroyable_api.h"
#include "zorezive/recencymap/recencymap_api.h"

namespace zorezive::passplanner {

namespace ds = vornbase::destroyable_api;
namespace rm = recencymap_api;
using vorn::PyRef;

inline constexpr char kModuleName[] = "zorezive.passplanner";

// The priorities, fixed inside the module whatever scripts rebind.
inline constexpr int64_t kTypingModulePriority = 0;
inline constexpr int64_t kInteractivePriority = 1;
inline constexpr int64_t kBackgroundPriority = 2;
// The lowest (far below the others, so that a caller's own numbers stay
// above it): derived scans made again because their records rest on
// partial answers, behind every scan they may have lacked (partial.cpp).
inline constexpr int64_t kPartialRetryPriority = 99;
// Derived scans asked for again within the interval between two runs of
// their triple: served once every other request is, but ahead of those made
// again from partial answers, which may lack them (scanloop.cpp).
inline constexpr int64_t kRecentDerivedPriority = 98;
// How many times one scope's derived scan is made again in a run for its
// partial answers.
inline constexpr long kMaxPartialRetries = 1;
// The shortest time between two finished runs of one scan triple (seconds).
inline constexpr double kMinSecondsBetweenScans = 5.0;
// How often the slice loop runs the derived scan of one triple while no
// file changes; a request past it is dropped. Derived records that keep
// asking each other to be scanned again never settle otherwise, and the
// run would never end; the bound leaves a scope that settles room to do so.
inline constexpr long kMaxDerivedScansWithoutChange = 16;

// What the module owns.
struct State {
  PyRef module_dict;
  PyRef scan_item_class;    // CScanItem
  PyRef single_queue_class; // _CSingleScanQueue
  PyRef scan_queue_class;   // _CScanQueue
  PyRef loc_record_class;   // a location's entry while the bookkeeping is kept in C
  PyRef wildcard;           // "*"
  PyRef empty_scan_item;    // CScanItem(None, None, None, None)
  // Modules reached by attribute at each call.
  PyRef vgtk;
  PyRef singleton;
  PyRef location;
  PyRef collections;
  PyRef sys;
  // Interned names.
  PyRef name_is_location_ready;      // "IsLocationReady"
  PyRef name_start_inspection;       // "StartInspection"
  PyRef name_all_parent_dirs;        // "AllParentDirs"
  PyRef name_idle_add;               // "idle_add"
  PyRef name_idle_remove;            // "idle_remove"
  PyRef name_no_arg_callback;        // "NoArgCallback"
  PyRef name_emit;                   // "emit"
  PyRef name_connect_while_alive;    // "connect_while_alive"
  PyRef name_locations_added;        // "locations-added"
  PyRef name_locations_removed;      // "locations-removed"
  PyRef name_now_ready;              // "now-ready"
  PyRef name_inspect_failed;         // "inspect-failed"
  PyRef name_changed;                // "changed"
  PyRef name_active_doc_changed;     // "active-document-changed"
  PyRef name_get_singletons;         // "GetSingletons"
  PyRef name_gui_mgr;                // "fGuiMgr"
  PyRef name_signal_emit_idle;       // "_SignalEmitIdle"
  PyRef name_cb_now_ready;           // "_CB_LocationsNowReady"
  PyRef name_cb_inspect_failed;      // "_CB_InspectFailed"
  PyRef name_cb_singleton_changed;   // "_CB_SingletonChanged"
  PyRef name_cb_active_doc_changed;  // "_CB_ActiveDocChanged"
  PyRef name_get_active_document;    // "GetActiveDocument"
  PyRef name_get_documents;          // "GetDocuments"
  PyRef name_cache;                  // "fCache"
  PyRef name_location;               // "fLocation"
  PyRef name_visible_only;           // "visible_only"
  PyRef name_include_help;           // "include_help"
  PyRef name_destroy;                // "destroy"
  PyRef name_write;                  // "write"
  PyRef name_stdout;                 // "stdout"
  PyRef name_loc;                    // "loc"
  PyRef name_scope_name;             // "scope_name"
  PyRef name_scan_name;              // "scan_name"
  PyRef name_priority;               // "priority"
  PyRef name_eq;                     // "__eq__"
  // Attribute and method names the planner asks for by C text, interned
  // once each (keyed by the text's address).
  std::unordered_map<const char*, PyRef> names_by_text;
};
extern vorn::ModuleState<State> gState;

// ---- _CSingleScanQueue (singlequeue.cpp) ----

class LocOrder;  // singlequeue.h

struct SingleQueueObject {
  ds::CDestroyable base;
  PyObject* fScanName;
  int64_t fPriority;
  int64_t fOrder;
  // CRecencyMap: location -> sorted list of scope names; nullptr while the
  // locations are kept in C (singlequeue.h).
  PyObject* fOrderedDict;
  LocOrder* native;
  // Counts the changes after which a node or map entry a caller found may
  // no longer be its location's: removals, the map built, a new start.
  uint64_t changes;
};
int AddSingleQueueClass(PyObject* module);
// A new single queue; empty with an error set.
PyRef NewSingleQueue(PyObject* scan_name, int64_t priority, int64_t order);
// The queue's map, for a queue that keeps it (no C form).
inline rm::CRecencyMap* Ordered(SingleQueueObject* queue) {
  return vorn::As<rm::CRecencyMap>(queue->fOrderedDict);
}

// ---- _CScanQueue ----

struct NativeBook;  // records.h

struct ScanQueueObject {
  ds::CDestroyable base;
  bool fAnyRemoteLocs;
  PyObject* _fScansToOrder;
  PyObject* _fOrderedQueues;
  PyObject* _fPerLocationInfo;
  PyObject* _fPerScanNameCounts;
  PyObject* _fCompletedCount;
  PyObject* _fPendingLocationsAdded;
  PyObject* _fPendingLocationsRemoved;
  PyObject* _fSignalEmitIdle;
  PyObject* _fLocationDataCache;
  PyObject* _fWaitingForInspectByLoc;
  PyObject* _fScanItemsWaitingForData;
  PyObject* _fActiveDocLoc;
  PyObject* _fVisibleDocLocs;
  PyObject* _fGuiMgr;
  bool initialized;  // set once __init__ finished: the operations refuse an object before that
  NativeBook* book;  // what is kept in C until a script reads it (records.h)
};

using Q = ScanQueueObject;

// Operation table of _CScanQueue, in slot order. Arguments that scripts may
// leave out are passed as nullptr or None.
struct ScanQueueOps {
  ds::CDestroyableOps base;
  PyObject* (*_destroy_impl)(Q* self);
  PyObject* (*UpdateForVisibleDocuments)(Q* self, PyObject* active_loc, PyObject* visible_locs);
  PyObject* (*_MoveScansBetweenQueues)(Q* self, PyObject* loc, PyObject* names_to_move, PyObject* from_queue,
                                       PyObject* to_queue);
  PyObject* (*_CB_ActiveDocChanged)(Q* self);
  PyObject* (*_CB_SingletonChanged)(Q* self);
  int (*Empty)(Q* self, int include_waiting);
  int (*LocationInQueue)(Q* self, PyObject* loc, PyObject* scan_name);
  PyObject* (*GetPendingDictForLoc)(Q* self, PyObject* loc);
  PyObject* (*GetFileCount)(Q* self, PyObject* scan_name, PyObject* priority);
  PyObject* (*GetWaitingCount)(Q* self);
  PyObject* (*_AddScanToPerLocationMap)(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                        PyObject* priority);
  int (*_RemoveScanFromPerLocationMap)(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                       PyObject* priority);
  PyObject* (*_FindScanPriority)(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name);
  PyObject* (*SetScansToOrder)(Q* self, PyObject* scans_to_order);
  PyObject* (*_GetSingleQueue)(Q* self, PyObject* scan_name, PyObject* priority);
  PyObject* (*AddScanPairs)(Q* self, PyObject* pair_seq, PyObject* scan_name, PyObject* priority, PyObject* to_check);
  PyObject* (*_AddItemWaitingForInspect)(Q* self, PyObject* inspect_loc, PyObject* item, int add_parents);
  PyObject* (*_AddReadyScanPairs)(Q* self, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority,
                                  PyObject* to_check);
  PyObject* (*First)(Q* self);
  PyObject* (*GetScanCount)(Q* self, PyObject* scan_item);
  PyObject* (*ScanCompleted)(Q* self, PyObject* scan_item);
  int (*RemoveScanTriple)(Q* self, PyObject* scan_triple, PyObject* priority);
  PyObject* (*RemoveAllForLocations)(Q* self, PyObject* loc_seq, PyObject* scan_name_set);
  PyObject* (*Clear)(Q* self);
  PyObject* (*_CB_LocationsNowReady)(Q* self, PyObject* data, PyObject* ready_set);
  PyObject* (*_CB_InspectFailed)(Q* self, PyObject* loc_data_cache, PyObject* loc_set);
  PyObject* (*StartWaitingForData)(Q* self, PyObject* scan_item);
  PyObject* (*FinishedWaitingForData)(Q* self, PyObject* scan_item);
  PyObject* (*_UpdatePendingSets)(Q* self, PyObject* added_set, PyObject* removed_set);
  PyObject* (*_SignalEmitIdle)(Q* self);
};
extern const ScanQueueOps kScanQueueOps;

int AddScanQueueClass(PyObject* module);

// ---- shared helpers (scanqueue.cpp) ----

// A new CScanItem of four borrowed values.
PyRef NewScanItem(PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority);
// The field at index i of a CScanItem (or any 4-tuple), borrowed; nullptr with
// an error set when the value is not a sequence of four.
PyObject* ItemField(PyObject* item, Py_ssize_t i);
// The priority as a C integer; TypeError for anything but an int.
bool PriorityValue(PyObject* priority, int64_t* out);
// Leftmost insertion point of name in the sorted list (bisect_left); -1 on error.
Py_ssize_t BisectLeft(PyObject* list, PyObject* name);
// Unpacks a pair / a triple into new references, with the interpreter's
// unpacking errors (ValueError for another number of items).
bool UnpackPair(PyObject* seq, PyRef* out);
bool UnpackTriple(PyObject* seq, PyRef* out);
// The keys of a CRecencyMap from front to back, as a new list.
PyRef RecencyKeys(PyObject* map);
// Prints one line on standard output ("text" followed by repr(value)).
int PrintLine(const char* prefix, PyObject* value);
// The location data cache's IsLocationReady(loc): a new reference.
PyRef IsLocationReady(Q* self, PyObject* loc);
// (first, second), a new tuple.
PyRef Pair(PyObject* first, PyObject* second);
// (scope name, scan name), a new tuple.
PyRef PendingKey(PyObject* scope_name, PyObject* scan_name);
// Internal forms that take the pending key (scope name, scan name) made
// once by the caller: the queued priority (borrowed, nullptr without error
// when none), the removal of one triple (as RemoveScanTriple), and the
// bookkeeping's add and remove.
struct HashedKey;
PyObject* QueuedPriority(Q* self, PyObject* loc, const HashedKey& key);
int RemoveTriple(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority);
int AddToMapKeyed(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority);
int RemoveFromMapKeyed(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name, PyObject* priority);
// The location entry of loc in _fPerLocationInfo (a record, or the plain
// pair (counts, pending)), borrowed; nullptr without error when loc has none.
PyObject* LocationEntry(Q* self, PyObject* loc);

// Dictionary operations with a hash the caller computed once, for keys
// that are looked up and stored in one step (tuples hash anew each time).
inline PyObject* DictGet(PyObject* dict, PyObject* key, Py_hash_t hash) {
  return vorn::DictGetKnownHash(dict, key, hash);
}
inline int DictSet(PyObject* dict, PyObject* key, PyObject* value, Py_hash_t hash) {
  return vorn::DictSetKnownHash(dict, key, value, hash);
}
inline int DictDel(PyObject* dict, PyObject* key, Py_hash_t hash) { return vorn::DictDelKnownHash(dict, key, hash); }

// A pending key (scope name, scan name): its items (borrowed from the
// caller, who holds them while the key is used) with the hash of their
// tuple, and the tuple a plain pending map stores, made only when one is used.
struct HashedKey {
  PyObject* items[2] = {nullptr, nullptr};
  Py_hash_t hash = -1;
  mutable PyRef tuple;
  bool Make(PyObject* scope_name, PyObject* scan_name);
  // The tuple: false with an error set.
  bool MakeTuple() const;
};

// The priority a location entry holds for the key, borrowed; nullptr
// without an error when it holds none.
PyObject* PendingPriority(PyObject* entry, const HashedKey& key);

// The (scan count, location count) pair of one scan name in
// _fPerScanNameCounts, held in C while one call adds or removes many scans
// of that name, and stored back when the call ends (also when it fails)
// and before each pair whose names may run code. Code that a hash or comparison runs in the middle of the call
// may store the pair through a tally of its own: the pair is then read
// again, with the changes not stored yet carried onto it. A clear of the
// queue since the tally began drops what it counted (the requests went with
// the clear), and the tally counts nothing more.
class ScanTally {
 public:
  inline ScanTally(Q* self, PyObject* scan_name);  // (records.h)
  ~ScanTally();
  ScanTally(const ScanTally&) = delete;
  ScanTally& operator=(const ScanTally&) = delete;
  // Reads the stored pair, unless it was read and nothing stored a pair
  // since: false with an error set.
  bool Load();
  // Load, unless the queue was cleared since the tally began: 1 read, 0
  // cleared (the tally counts nothing), -1.
  // (Inline in records.h, beside the book.)
  inline int Ready();
  // One scan more; new_loc when the location had none of this name: 1, 0
  // (cleared), -1.
  int Add(bool new_loc);
  // One scan less; loc_gone when the location has none of this name left:
  // 1 (also when a clear dropped what the tally counted), or -1 (a read
  // that failed; assertions on and the counts disagree).
  int Remove(bool loc_gone);
  // Stores the pair back (nothing after a clear dropped the changes): 0,
  // or -1.
  int Finish();
  PyObject* scan_name() const { return scan_name_; }

 private:
  // Whether the pair was read and no tally stored one since.
  inline bool Fresh() const;
  // Ready when the pair is not fresh.
  int ReadyAgain();
  // Whether the queue was cleared since the tally began; its changes are
  // dropped then.
  bool Cleared();
  // Stores the pair once, where the store's lookup ran no code that stored
  // a pair meanwhile (or in any case when last): 1 stored (or dropped by a
  // clear), 0 to be read and stored again, -1.
  int StoreOnce(bool last);
  int StoreNativeOnce(bool last);
  int StorePlainOnce(bool last);
  // The pair is stored from here on: the tally's changes are in it.
  void MarkStored();
  Q* self_;
  PyObject* scan_name_;
  PyRef pair_;  // the pair read by Load or stored last, while it may be updated in place
  Py_hash_t hash_ = -1;  // the scan name's hash, once the plain counts needed it
  // The name the counts kept in C hold for the scan name (found by Load)
  // when it is another object, looked for again by identity, which runs no
  // code.
  PyRef held_name_;
  uint64_t clears_;  // the book's clears when the tally began
  long long scans_ = 0;
  long long locs_ = 0;
  long long read_scans_ = 0;  // the pair as read or stored last
  long long read_locs_ = 0;
  // The book's tally_stores then; a count never reached before the first read.
  uint64_t seen_stores_ = UINT64_MAX;
  bool present_ = false;
  bool dirty_ = false;
};

// Whether both items of a pending key are exact texts: their hashes and
// comparisons run no code.
inline bool TextKey(const HashedKey& key) {
  return PyUnicode_CheckExact(key.items[0]) && PyUnicode_CheckExact(key.items[1]);
}

// Where a request's count goes in its location's entry, found before the
// request is filed: the comparisons that find it may run code, which must
// not come between filing a request and counting it. It holds while no
// tally stores and no entry changes (the book's counts then). The count is
// known by the name object its entry holds, found again by identity when
// it is written: filing the request may first take other requests of the
// location out (a whole file replacing its scopes), which moves or drops
// counts without changing the book's.
struct CountSlot {
  PyRef entry;          // the location's entry (empty: it has none)
  PyRef name;           // the name a record's count of the scan name is held under, or empty
  PyRef key;            // the plain counts' key object for the scan name, or empty
  Py_hash_t hash = -1;  // the scan name's hash (plain entries)
  uint64_t stores = 0;
  uint64_t version = 0;
};
// Finds the slot of the key's request, the tally read: 1, 0 (the queue was
// cleared since the tally began), -1 (nothing filed).
int FindCountSlot(Q* self, PyObject* loc, const HashedKey& key, ScanTally* tally, CountSlot* slot);

// The bookkeeping's add and remove of one triple, the pair of its scan
// name kept in a tally (whose scan name is the triple's). The add takes
// the location's current entry when the caller has it (else nullptr),
// and gives 1 filed, 0 not (the queue was cleared), -1. The careful add,
// for a key whose items may run code, files and counts the request in one
// step at the slot found for it (found here when none is given, or when
// the queue changed since, also while a new entry for the location was
// stored and announced).
int AddToMapTallied(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally,
                    PyObject* entry = nullptr);
int AddToMapCarefully(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally,
                      CountSlot* slot);
int RemoveFromMapTallied(Q* self, PyObject* loc, const HashedKey& key, PyObject* priority, ScanTally* tally);
// RemoveTriple with the triple's pending key made and its scan name's pair
// kept in a tally.
int RemoveTripleTallied(Q* self, PyObject* loc, PyObject* scope_name, const HashedKey& key, PyObject* priority,
                        ScanTally* tally);
// The single queue of the priority and the scan name's order (as
// _GetSingleQueue), borrowed from _fOrderedQueues; nullptr with an error.
SingleQueueObject* FindSingleQueue(Q* self, PyObject* scan_name, int64_t priority);

// The table's rows by area, joined on the class.
extern PyMethodDef kCoreRows[];
extern PyMethodDef kRemovalRows[];
extern PyMethodDef kBookkeepingRows[];
extern PyMethodDef kVisibleRows[];
extern PyMethodDef kWaitingRows[];
extern PyMethodDef kDumpRows[];

// ---- operations by area ----

// core (scanqueue.cpp)
PyObject* DestroyImpl(Q* self);
int Empty(Q* self, int include_waiting);
int LocationInQueue(Q* self, PyObject* loc, PyObject* scan_name);
PyObject* FindScanPriority(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name);
PyObject* SetScansToOrder(Q* self, PyObject* scans_to_order);
PyObject* GetSingleQueue(Q* self, PyObject* scan_name, PyObject* priority);
PyObject* AddScanPairs(Q* self, PyObject* pair_seq, PyObject* scan_name, PyObject* priority, PyObject* to_check);
PyObject* AddReadyScanPairs(Q* self, PyObject* ready_pair_list, PyObject* scan_name, PyObject* priority,
                            PyObject* to_check);
// AddScanPairs, the locations of the requests it newly queues noted in
// order (each once per request) instead of a to-check list of pairs.
PyObject* AddScanPairsNoting(Q* self, PyObject* pair_seq, PyObject* scan_name, PyObject* priority,
                             std::vector<PyRef>* noted);
PyObject* First(Q* self);
// removal.cpp
PyObject* GetScanCount(Q* self, PyObject* scan_item);
PyObject* ScanCompleted(Q* self, PyObject* scan_item);
int RemoveScanTriple(Q* self, PyObject* scan_triple, PyObject* priority);
PyObject* RemoveAllForLocations(Q* self, PyObject* loc_seq, PyObject* scan_name_set);
PyObject* Clear(Q* self);
// bookkeeping.cpp
PyObject* GetPendingDictForLoc(Q* self, PyObject* loc);
PyObject* GetFileCount(Q* self, PyObject* scan_name, PyObject* priority);
PyObject* AddScanToPerLocationMap(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                  PyObject* priority);
int RemoveScanFromPerLocationMap(Q* self, PyObject* loc, PyObject* scope_name, PyObject* scan_name,
                                 PyObject* priority);
PyObject* UpdatePendingSets(Q* self, PyObject* added_set, PyObject* removed_set);
PyObject* SignalEmitIdle(Q* self);
// visible.cpp
PyObject* UpdateForVisibleDocuments(Q* self, PyObject* active_loc, PyObject* visible_locs);
PyObject* MoveScansBetweenQueues(Q* self, PyObject* loc, PyObject* names_to_move, PyObject* from_queue,
                                 PyObject* to_queue);
PyObject* CBActiveDocChanged(Q* self);
PyObject* CBSingletonChanged(Q* self);
// waiting.cpp
PyObject* GetWaitingCount(Q* self);
PyObject* AddItemWaitingForInspect(Q* self, PyObject* inspect_loc, PyObject* item, int add_parents);
// Removes the given locations' requests from every waiting entry and from
// the data waits (scan names filtered by scan_name_set unless None).
int RemoveWaitingForLocations(Q* self, PyObject* loc_set, PyObject* scan_name_set);
PyObject* CBLocationsNowReady(Q* self, PyObject* data, PyObject* ready_set);
PyObject* CBInspectFailed(Q* self, PyObject* loc_data_cache, PyObject* loc_set);
PyObject* StartWaitingForData(Q* self, PyObject* scan_item);
PyObject* FinishedWaitingForData(Q* self, PyObject* scan_item);

}  // namespace zorezive::passplanner
