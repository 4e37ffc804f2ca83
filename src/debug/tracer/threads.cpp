// Thread records, the debug-server lock, thread policy and thread names.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "debug/tracer/conames.h"
#include "debug/tracer/core_internal.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/filenames.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

tLastThreadRecord gLastThreadRecord;

namespace {

// Records of the threads a fork left behind in the parent: out of the table
// at once, their objects released later, where running Python code is safe.
std::vector<tThreadData*> gRecordsLeftByFork;

using ThreadIdentFunc = long (*)();
ThreadIdentFunc gThreadIdentFunc = nullptr;

constexpr size_t kPathBufferSize = 32001;

const char* KeyOf(PyThreadState* const& state) { return reinterpret_cast<const char*>(&state); }

void forget_last_record() { gLastThreadRecord = tLastThreadRecord{}; }

void init_fresh_record(tThreadData* record) {
  std::memset(record, 0, sizeof(*record));
  record->debug_thread_policy = -1;
  record->bot_frame = XPy_NewNone();
  record->return_frame = XPy_NewNone();
  record->curr_frame = XPy_NewNone();
  record->step_over_lineno_start = -1;
  record->step_over_lineno_end = -1;
  record->need_f_trace_update = 1;
}

// Drops a record now, or marks it when its thread still holds the lock.
void drop_record(tThreadData* record) {
  forget_last_record();
  if (record == nullptr) return;
  if (record->dbgserver_mutex_acquired_count > 0 || record->dispatch_depth > 0)
    record->removed_from_table = 1;
  else
    free_thread_data(record);
}

// The frame's full file name in buf with a .pyc/.pyo ending made .py;
// false when the frame has no usable file name.
bool frame_py_path(PyFrameObject* frame, char (&buf)[kPathBufferSize]) {
  const char* path = __tracer_get_full_path(&gSelf.co_pathname_table, frame);
  if (path == nullptr || path[0] == '\0') return false;
  const size_t len = std::strlen(path);
  if (len >= sizeof(buf)) return false;
  std::memcpy(buf, path, len + 1);
  prune_py_c_or_o(buf);
  return true;
}

const char* code_name_of(PyFrameObject* frame) {
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr) return nullptr;
  PyObject* name = borrow_code_name(code);
  return name == nullptr ? nullptr : _pystring_to_c_string(name);
}

bool names_equal(const char* a, const char* b) { return a != nullptr && std::strcmp(a, b) == 0; }

}  // namespace

int init_threadops() {
  gThreadIdentFunc = reinterpret_cast<ThreadIdentFunc>(lookup_python_function("PyThread_get_thread_ident"));
  do_dprintf(kLogCore, "Thread ident function is %p\n", reinterpret_cast<void*>(gThreadIdentFunc));
  if (gThreadIdentFunc == nullptr && xpy.PyErr_Occurred != nullptr && xpy.PyErr_Occurred())
    xpy.PyErr_Clear();
  return 0;
}

long get_thread_ident() { return gThreadIdentFunc != nullptr ? gThreadIdentFunc() : 1; }

// The thread that started the interpreter ends it: its state is the
// oldest, the last in the interpreter's list (2.x puts each new state at the
// head).
bool thread_may_outlive_interpreter(PyThreadState* tstate) {
  return xpy.major_version == 2 && xpy.PyThreadState_Next(tstate) != nullptr;
}

void park_thread_if_left_running() {
  if (!thread_may_outlive_interpreter(xpy.PyThreadState_Get()) || gSelf.mutex_thread_id == get_thread_ident())
    return;
  // An import the thread is in will never end: the import lock goes to the
  // others.
  if (xpy._PyImport_ReleaseLock != nullptr) {
    while (xpy._PyImport_ReleaseLock() == 1) {
      // one level a call, down to none
    }
  }
  xpy.PyEval_SaveThread();
  // This wait ends with the process, which the thread ending the interpreter
  // goes on to end.
  for (;;) pause();
}

tThreadData* new_thread_data(PyThreadState* state) {
  auto* record = static_cast<tThreadData*>(std::malloc(sizeof(tThreadData)));
  if (record == nullptr) return nullptr;
  init_fresh_record(record);
  record->tstate_id = reinterpret_cast<Py_ssize_t>(state);
  record->thread_id = get_thread_state_thread_id(state);
  return record;
}

void clear_thread_data(tThreadData* record) {
  drop_pending_exception(record);
  XPy_CLEAR(record->bot_frame);
  XPy_CLEAR(record->stop_frame);
  XPy_CLEAR(record->return_frame);
  XPy_CLEAR(record->curr_frame);
  XPy_CLEAR(record->sub_language_marker);
  XPy_CLEAR(record->sub_language_hook);
  XPy_CLEAR(record->thread_name);
  record->tracing = 0;
  record->tstate_trace_function_set = 0;
  record->tstate_id = 0;
  record->exiting_on_exception = 0;
  record->dbgserver_mutex_acquired_count = 0;
  record->debug_thread_policy = -1;
  record->step_over_lineno_start = -1;
  record->step_over_lineno_end = -1;
  record->stop_frame_left = 0;
  record->stop_frame_suspended = 0;
  record->need_f_trace_update = 1;
}

void reinit_thread_data_for_tstate(tThreadData* record, PyThreadState* tstate) {
  const Py_ssize_t tstate_id = record->tstate_id;
  const int policy =
      tstate_id == reinterpret_cast<Py_ssize_t>(tstate) ? record->debug_thread_policy : -1;
  // The lock count survives: a thread inside a callback keeps its share.
  const int held = record->dbgserver_mutex_acquired_count;
  clear_thread_data(record);
  const int removed = record->removed_from_table;
  const int depth = record->dispatch_depth;
  init_fresh_record(record);
  record->removed_from_table = removed;
  record->dbgserver_mutex_acquired_count = held;
  record->dispatch_depth = depth;
  record->tstate_id = tstate_id;
  record->debug_thread_policy = policy;
  record->thread_id = get_thread_state_thread_id(tstate);
}

void free_thread_data(tThreadData* record) {
  clear_thread_data(record);
  std::free(record);
}

tThreadData* find_thread_data(CUt_HashTable* thread_hash, PyThreadState* state) {
  CUt_HashEntry* entry = CU_FindHashEntry(thread_hash, KeyOf(state));
  return entry == nullptr ? nullptr : static_cast<tThreadData*>(entry->clientData);
}

void remove_thread_data(CUt_HashTable* thread_hash, PyThreadState* state) {
  CUt_HashEntry* entry = CU_FindHashEntry(thread_hash, KeyOf(state));
  if (entry == nullptr) return;
  drop_record(static_cast<tThreadData*>(entry->clientData));
  CU_DeleteHashEntry(entry);
}

void init_thread_table(CUt_HashTable* thread_hash) {
  forget_last_record();
  CU_InitHashTable(thread_hash, sizeof(PyThreadState*));
}

void clear_thread_table(CUt_HashTable* thread_hash) {
  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(thread_hash, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    drop_record(static_cast<tThreadData*>(entry->clientData));
    CU_DeleteHashEntry(entry);
  }
  CU_DeleteHashTable(thread_hash);
  init_thread_table(thread_hash);
}

tThreadData* get_other_thread_data(CUt_HashTable* thread_hash, PyThreadState* tstate) {
  if (gLastThreadRecord.state == tstate && thread_hash == &gSelf.thread_data) return gLastThreadRecord.record;
  int is_new = 0;
  CUt_HashEntry* entry = CU_CreateHashEntry(thread_hash, KeyOf(tstate), &is_new);
  if (entry == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    return nullptr;
  }
  if (entry->clientData == nullptr) entry->clientData = new_thread_data(tstate);
  auto* record = static_cast<tThreadData*>(entry->clientData);
  if (record != nullptr && thread_hash == &gSelf.thread_data) gLastThreadRecord = {tstate, record};
  return record;
}

void forget_other_threads_after_fork() {
  forget_last_record();
  if (gSelf.thread_data.findProc == nullptr) return;  // no init yet
  const long self = get_thread_ident();
  CUt_HashSearch search;
  for (CUt_HashEntry* entry = CU_FirstHashEntry(&gSelf.thread_data, &search); entry != nullptr;
       entry = CU_NextHashEntry(&search)) {
    auto* record = static_cast<tThreadData*>(entry->clientData);
    if (record != nullptr && record->thread_id == self) continue;
    if (record != nullptr) gRecordsLeftByFork.push_back(record);
    CU_DeleteHashEntry(entry);
  }
  // Another thread may have held the lock, or taken it without having
  // recorded itself yet; it can never release it here. That lock is left
  // as it is (its owner may have been inside it) and a free one replaces it.
  if (gSelf.mutex != nullptr && gSelf.mutex_thread_id != self) {
    gSelf.mutex = allocate_thread_mutex();
    gSelf.mutex_thread_id = -1;
  }
}

void release_records_left_by_fork() {
  std::vector<tThreadData*> left;
  left.swap(gRecordsLeftByFork);
  for (tThreadData* record : left) free_thread_data(record);
}

PyObject* id_for_tstate_ptr(PyThreadState* state) {
  return xpy.PyLong_FromSsize_t(reinterpret_cast<Py_ssize_t>(state));
}

PyThreadState* tstate_ptr_for_id(PyObject* id) {
  // Under 2.x an id may also come back as a plain int.
  return reinterpret_cast<PyThreadState*>(XPy_AsSsize_t(id));
}

namespace {

constexpr XParams<0> kThreadExitingParams{"thread_exiting"};

PyObject* thread_exiting(PyObject*, PyObject*) {
  remove_thread_data(&gSelf.thread_data, xpy.PyThreadState_Get());
  return XPy_NewNone();
}

}  // namespace

const XPyMethodDef kThreadRows[] = {
    XMethod<&thread_exiting>(kThreadExitingParams, "Forgets the calling thread's record: the thread is ending."),
    kXMethodsEnd,
};

// ---- Locks ----

void* allocate_thread_mutex() { return xpy.PyThread_allocate_lock(); }

int acquire_thread_mutex(void* mutex, int wait_flag) {
  if (mutex == nullptr) return 1;
  ErrnoKeeper keep_errno;
  int got = xpy.PyThread_acquire_lock(mutex, 0);
  if (!got && wait_flag) {
    PyThreadState* saved = xpy.PyEval_SaveThread();
    got = xpy.PyThread_acquire_lock(mutex, 1);
    xpy.PyEval_RestoreThread(saved);
  }
  return got;
}

void release_thread_mutex(void* mutex) {
  if (mutex == nullptr) return;
  ErrnoKeeper keep_errno;
  xpy.PyThread_release_lock(mutex);
}

int acquire_dbgserver_mutex(tThreadData* record) {
  if (record->dbgserver_mutex_acquired_count > 0) {
    record->dbgserver_mutex_acquired_count += 1;
    return 1;
  }
  if (!acquire_thread_mutex(gSelf.mutex, 1)) return 0;
  gSelf.mutex_thread_id = record->thread_id;
  record->dbgserver_mutex_acquired_count += 1;
  return 1;
}

void release_dbgserver_mutex(tThreadData* record) {
  record->dbgserver_mutex_acquired_count -= 1;
  if (record->dbgserver_mutex_acquired_count > 0) return;
  record->dbgserver_mutex_acquired_count = 0;
  if (record->thread_id == gSelf.mutex_thread_id) {
    gSelf.mutex_thread_id = -1;
    release_thread_mutex(gSelf.mutex);
  }
  if (record->removed_from_table && record->dispatch_depth == 0) free_thread_data(record);
}

int dbgserver_mutex_held(tThreadData* record) {
  return record->thread_id == gSelf.mutex_thread_id;
}

namespace {

// While the thread waited for the lock the debugger may have stopped tracing
// it or dropped its record.
bool callbacks_allowed(const tThreadData* record) {
  return record->tracing == 1 && !record->removed_from_table &&
         record->tstate_id == reinterpret_cast<Py_ssize_t>(xpy.PyThreadState_Get());
}

}  // namespace

int dispatch_ctx_acquire_mutex(tDispatchCtx* ctx) {
  tThreadData* record = ctx->thread_data;
  if (ctx->mutex_acquired) {
    // A condition of this event may have waited for the share again
    // (ProgramCodeRun): the same checks apply after that wait.
    if (record->dbgserver_mutex_acquired_count > 0) return callbacks_allowed(record) ? 1 : 0;
    ctx->mutex_acquired = 0;  // the share could not be taken back
  }
  if (!acquire_dbgserver_mutex(record)) {
    do_dprintf(kLogCore, "acquire_dbgserver_mutex failed: probable OS mutex error\n");
    return 0;
  }
  if (!callbacks_allowed(record)) {
    do_dprintf(kLogCore,
               "Releasing acquired mutex in dispatch_ctx_acquire_mutex because callback should not be made\n");
    release_dbgserver_mutex(record);
    return 0;
  }
  ctx->mutex_acquired = 1;
  return 1;
}

ProgramCodeRun::ProgramCodeRun(tThreadData* record) : record_(record), events_off_(xpy.PyThreadState_Get()) {
  // Only the single share of an event being dispatched is set aside: an
  // outer holder (a debugger callback) keeps the lock, and the event keeps
  // the record alive meanwhile.
  if (record_->dbgserver_mutex_acquired_count == 1 && dbgserver_mutex_held(record_) && record_->dispatch_depth > 0) {
    release_dbgserver_mutex(record_);
    set_aside_ = true;
  }
}

ProgramCodeRun::~ProgramCodeRun() noexcept(false) {
  if (set_aside_ && XPy_ThreadHoldsInterpreter() && !acquire_dbgserver_mutex(record_))
    do_dprintf(kLogCore, "acquire_dbgserver_mutex failed after a condition: probable OS mutex error\n");
}

// ---- Policy ----

int __should_debug_thread(tThreadData* record) {
  if (record->debug_thread_policy != -1) return record->debug_thread_policy;
  PyObject* id = xpy.PyLong_FromSsize_t(record->tstate_id);
  if (id == nullptr) {
    xpy.PyErr_Clear();
    record->debug_thread_policy = 1;
    return 1;
  }
  PyThreadState* tstate = xpy.PyThreadState_Get();
  PyObject* result;
  {
    ErrnoKeeper keep_errno;
    increment_thread_state_tracing(tstate);
    result = do_one_arg_call(gSelf.debug_thread_cb, id);
    decrement_thread_state_tracing(tstate);
  }
  XPy_DECREF(id);
  if (result == nullptr) {
    DropCallbackError("debug_thread_cb");
    record->debug_thread_policy = 1;
    return 1;
  }
  const Py_ssize_t value = XPy_AsSsize_t(result);
  XPy_DECREF(result);
  if (value == -1 && xpy.PyErr_Occurred()) xpy.PyErr_Clear();
  record->debug_thread_policy = value != 0 ? 1 : 0;
  // Narrowing a large answer could make it 0, which would ignore the thread.
  return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : record->debug_thread_policy;
}

// ---- Names and internal frames ----

PyObject* __get_thread_name(PyFrameObject* frame) {
  PyObject* code = borrow_frame_code(frame);
  if (code == nullptr) return nullptr;
  PyObject* name = get_code_name(code);
  if (name == nullptr) return nullptr;
  PyObject* cls = GetContainingClass(code, borrow_frame_globals(frame));
  if (cls == nullptr) {
    do_dprintf(kLogInternalFailures, "Failure in __get_thread_name\n");
    do_dlogexception();
    xpy.PyErr_Clear();
    return name;
  }
  if (cls == xpy.Py_None) {
    XPy_DECREF(cls);
    return name;
  }
  PyObject* class_name = GetPyClassName(cls);
  XPy_DECREF(cls);
  PyObject* text = nullptr;
  if (class_name != nullptr && class_name != xpy.Py_None) {
    if (xpy.major_version <= 2) {
      const char* a = _pystring_to_c_string(class_name);
      const char* b = _pystring_to_c_string(name);
      if (a != nullptr && b != nullptr) text = xpy.PyString_FromFormat("%s.%s", a, b);
    } else {
      text = xpy.PyUnicode_FromFormat("%S.%S", class_name, name);
    }
  }
  if (class_name != nullptr) XPy_DECREF(class_name);
  if (text == nullptr) {
    if (xpy.PyErr_Occurred()) {
      do_dprintf(kLogInternalFailures, "Failure in __get_thread_name\n");
      do_dlogexception();
      xpy.PyErr_Clear();
    }
    return name;
  }
  XPy_DECREF(name);
  return text;
}

int __is_threading_frame(PyFrameObject* frame) {
  static char buf[kPathBufferSize];
  if (!frame_py_path(frame, buf)) return 0;
  const size_t len = std::strlen(buf);
  return len >= 12 && std::strcmp(buf + len - 12, "threading.py") == 0;
}

int is_internal_frame(PyFrameObject* frame) {
  static char buf[kPathBufferSize];
  if (!frame_py_path(frame, buf)) return 0;
  if (gSelf.internal_modules_map == nullptr) return 0;
  PyObject* text = XPy_TextFromString(buf);
  if (text == nullptr) {
    xpy.PyErr_Clear();
    return 0;
  }
  PyObject* found = xpy.PyDict_GetItem(gSelf.internal_modules_map, text);
  XPy_DECREF(text);
  return found != nullptr;
}

// Names the thread after its main function, at a call event (see the
// record's thread_name).
namespace {

// A thread's run method, called by the threading module's bootstrap.
bool is_thread_run_frame(PyFrameObject* frame, PyFrameObject* caller) {
  const char* bootstrap = xpy.major_version >= 3 ? "_bootstrap_inner" : "__bootstrap_inner";
  return names_equal(code_name_of(frame), "run") && names_equal(code_name_of(caller), bootstrap);
}

}  // namespace

bool thread_name_may_be_set(PyFrameObject* frame) {
  PyObject* prev = frame_back(frame);
  if (prev == nullptr || !IsFrame(prev)) return false;
  PyObject* prev_caller = frame_back(prev);
  if (prev_caller != nullptr && is_thread_run_frame(prev, prev_caller)) return true;
  // The name needs more than four frames that are not internal.
  int frames = 1;
  for (PyObject* f = prev; f != nullptr && frames <= 4; f = frame_back(f)) frames += 1;
  return frames > 4;
}

void compute_thread_name(tThreadData* record, PyFrameObject* frame) {
  // The internal test looks up file names: it is made only where a name
  // may result.
  if (record->thread_name != nullptr || !thread_name_may_be_set(frame) || is_internal_frame(frame)) return;
  PyObject* prev = frame_back(frame);
  PyObject* prev_caller = frame_back(prev);
  if (prev_caller != nullptr && is_thread_run_frame(prev, prev_caller)) {
    PyObject* name;
    if (__is_threading_frame(prev)) {
      name = __get_thread_name(frame);
      if (name != nullptr)
        do_dprintf(kLogCore, "SET THREAD NAME %s\n", dprint_check_pystr(name));
    } else {
      name = __get_thread_name(prev);
    }
    record->thread_name = name;
    return;
  }
  int count = 1;
  PyObject* outermost = frame;
  for (PyObject* f = prev; f != nullptr; f = frame_back(f)) {
    if (!is_internal_frame(f)) {
      count += 1;
      outermost = f;
    }
  }
  if (count <= 4) return;
  const char* name = code_name_of(outermost);
  if (names_equal(name, "_bootstrap") || names_equal(name, "__bootstrap")) return;
  PyObject* code = borrow_frame_code(outermost);
  if (code != nullptr) record->thread_name = get_code_name(code);
}
