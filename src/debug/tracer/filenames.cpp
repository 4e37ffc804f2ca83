// File names and paths. Breakpoints arrive as file names the IDE knows;
// running code knows its file through `co_filename` and `__file__`. This
// layer makes the two meet: absolute names, the same-file test, the choice of
// a code object's file name, and full paths of frames and modules.

#include "debug/tracer/filenames.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "debug/tracer/conames.h"
#include "debug/tracer/dlog.h"
#include "debug/tracer/pyaccess.h"

namespace {

constexpr char kSpecialPrefix[] = "x-vornide-python-shell://";
constexpr char kIpyPrefix[] = "<ipython-input-";
constexpr char kFrozenPrefix[] = "<frozen importlib";
constexpr char kStringName[] = "<string>";
constexpr char kTooLong[] = "<filename too long>";
// One less than `kCodeFileSize`, so a name of this length still leaves room for the terminating
// zero in a buffer of that size.
constexpr size_t kMaxName = kCodeFileSize - 1;
constexpr long kNotFoundSeconds = 3;

bool StartsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

bool IsCompiledSuffixByte(char c) { return c == 'c' || c == 'C' || c == 'o' || c == 'O'; }

// Stores `value` under `key` in a string table whose values are heap
// strings, freeing a value it replaces; null when memory runs out.
const char* CacheString(CUt_HashTable* table, const char* key, char* value) {
  // Ownership of `value` passes to this function whatever happens: it ends up in the table or is
  // freed here. Replacing a value invalidates pointers given out for the old one, so callers look
  // the key up first and come here only on a miss.
  int created = 0;
  CUt_HashEntry* const entry = CU_CreateHashEntry(table, key, &created);
  if (entry == nullptr) {
    std::free(value);
    return nullptr;
  }
  std::free(entry->clientData);
  entry->clientData = value;
  return value;
}

char* CopyString(const std::string& text) { return strdup(text.c_str()); }

// The absolute name of a relative name against `directory`, with ".", ".."
// and empty parts taken out.
std::string NormalizeJoined(const char* directory, const char* name) {
  // Example: "/a/b" and "../c/./m.py" join to "/a/b/../c/./m.py". The ".." takes "b" with it and
  // the "." is dropped, which leaves "/a/c/m.py".
  std::string joined = directory;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  joined += name;

  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t slash = joined.find('/', start);
    // A leading slash yields an empty first part. It is kept as the root, and joining the parts
    // later puts the slash back in front.
    parts.push_back(joined.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  size_t i = 0;
  while (i < parts.size()) {
    // `part` refers into the vector, so no branch may read it after erasing.
    const std::string& part = parts[i];
    if (dlog_enabled(kLogFilenames)) do_dprintf(kLogFilenames, "parts[%i] = %s\n", static_cast<int>(i), part.c_str());
    if (part == ".") {
      parts.erase(parts.begin() + static_cast<ptrdiff_t>(i));
    } else if (i == 0) {
      if (part == "..") {
        // A leading ".." has no part before it to cancel, so it is simply dropped.
        parts.erase(parts.begin());
      } else {
        ++i;
      }
    } else if (part.empty()) {
      // Empty parts past the first come from doubled or trailing slashes. The index stays put,
      // because erasing moves the next part into this position.
      parts.erase(parts.begin() + static_cast<ptrdiff_t>(i));
    } else if (part == "..") {
      if (i == 1 && parts[0].empty()) {
        // ".." at the root stays at the root.
        parts.erase(parts.begin() + 1);
      } else {
        // The erased range is half open: it covers the part before ".." and ".." itself. Stepping
        // back by one makes `i` point at the part that followed them.
        parts.erase(parts.begin() + static_cast<ptrdiff_t>(i) - 1, parts.begin() + static_cast<ptrdiff_t>(i) + 1);
        --i;
      }
    } else {
      ++i;
    }
  }
  std::string result;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k != 0) result += '/';
    result += parts[k];
  }
  return result;
}

bool ReadableForAccess(const char* name) { return access(name, R_OK) == 0; }

// Whether a module's `__file__` names the code better than `co_filename`.
bool use_globals_name(const char* module_file, const char* code_file) {
  if (module_file == nullptr) return false;
  // The order of these tests matters: frozen importlib names also look like pseudo names, so they
  // must give way to `__file__` before the pseudo test can keep them.
  if (code_file == nullptr || is_frozen_importlib_filename(code_file)) return true;
  if (__is_special_filename(code_file)) return false;
  // Names such as "<stdin>" are kept. An IPython cell name goes on to the tests below, where a
  // name that can't be read as a file loses to `__file__`.
  if (is_pseudo_filename(code_file) && !is_ipy_shell_name(code_file)) return false;
  if (py_names_equiv(module_file, code_file)) return false;
  // The compiled-in path can't be read here, so the module's own file is the better name.
  if (!ReadableForAccess(code_file)) return true;
  const size_t length = std::strlen(module_file);
  // Only a compiled module file goes further. The length limit ensures that the copy into `source`
  // below is not cut short.
  if (length < 1 || length > kMaxName - 1 || !IsCompiledSuffixByte(module_file[length - 1])) return false;
  if (!py_names_equiv(find_basename(module_file), find_basename(code_file))) return false;
  // A compiled module moved away from where it was compiled: trust its name
  // only when the source beside it matches the compiled-in one exactly.
  char source[kCodeFileSize];
  // `strncpy` writes no terminator when the source fills the count, hence the explicit zero after
  // it.
  std::strncpy(source, module_file, kMaxName);
  source[kMaxName] = 0;
  prune_py_c_or_o(source);
  struct stat source_status;
  struct stat code_status;
  if (stat(source, &source_status) != 0 || stat(code_file, &code_status) != 0) return false;
  // Both time and size must agree; a difference in either one keeps `co_filename`.
  return source_status.st_mtime == code_status.st_mtime && source_status.st_size == code_status.st_size;
}

// The text of a `co_filename` used unchanged, or null.
const char* UnchangedCodeFilename(PyObject* co_filename) {
  // IPython cell names and frozen importlib names yield null although they are in angle brackets:
  // the first still have to be shortened, the second may be replaced by `__file__`. The result is
  // not copied here, so a caller that needs it for longer must copy it, as FullPathOfFrame does.
  if (co_filename == nullptr || !XPy_IsExactText(co_filename)) return nullptr;
  const char* const text = _pystring_to_c_string(co_filename);
  if (text == nullptr) return nullptr;
  if (__is_special_filename(text)) return text;
  if (is_pseudo_filename(text) && !is_ipy_shell_name(text) && !is_frozen_importlib_filename(text)) return text;
  return nullptr;
}

// A copy of `text` that stays valid for the life of the process; one copy
// per distinct text.
const char* KeepForProcess(const char* text) {
  static CUt_HashTable kept;
  static bool ready = false;
  // The table is set up on first use and never torn down. Its keys are the kept copies, and the
  // entry values stay unused.
  if (!ready) {
    CU_InitHashTable(&kept, kStringKeys);
    ready = true;
  }
  int created = 0;
  CUt_HashEntry* const entry = CU_CreateHashEntry(&kept, text, &created);
  // When no entry can be made, the caller's own pointer comes back, which lives only as long as
  // the caller's text does.
  return entry == nullptr ? text : CU_GetHashKeyString(entry);
}

// The IPython cell name without what follows the cell number, cached under
// the long name.
const char* resolve_ipy_shell_name(tFileOpsData* data, const char* name) {
  if (CUt_HashEntry* const entry = CU_FindHashEntry(&data->absname_cache, name)) {
    return static_cast<const char*>(entry->clientData);
  }
  // Example: "<ipython-input-12-ab34cd>" is cut after the digits and closed again, giving
  // "<ipython-input-12>". A name that ends right after its digits is left as it is.
  std::string short_name = name;
  size_t end = std::strlen(kIpyPrefix);
  while (end < short_name.size() && short_name[end] >= '0' && short_name[end] <= '9') ++end;
  if (end < short_name.size()) short_name = short_name.substr(0, end) + ">";
  char* const copy = CopyString(short_name);
  if (copy == nullptr) return nullptr;
  const char* const stored = CacheString(&data->absname_cache, name, copy);
  if (stored != nullptr && dlog_enabled(kLogFilenames)) {
    do_dprintf(kLogFilenames, "resolved %s to %s\n", dprint_check_str(name), dprint_check_str(stored));
  }
  return stored;
}

}  // namespace

// ---- The record ----

tFileOpsData* create_file_ops_data() {
  do_dprintf(kLogFilenames, "In create_file_ops_data()\n");
  auto* const data = static_cast<tFileOpsData*>(std::calloc(1, sizeof(tFileOpsData)));
  if (data == nullptr) return nullptr;
  CU_InitHashTable(&data->absname_cache, kStringKeys);
  CU_InitHashTable(&data->not_found_table, kStringKeys);
  CU_InitHashTable(&data->stat_cache, kStringKeys);
  return data;
}

void destroy_file_ops_data(tFileOpsData* data) {
  do_dprintf(kLogFilenames, "In destroy_file_ops_data()\n");
  // Strings from get_absname and records from __tracer_stat belong to these caches, so no pointer
  // to them may be used after this call.
  CU_DeallocHashTable(&data->absname_cache);
  CU_DeleteHashTable(&data->not_found_table);  // values are times, not allocations
  CU_DeallocHashTable(&data->stat_cache);
  std::free(data);
}

// ---- File status and the same-file test ----

const tStatStruct* __tracer_stat(tFileOpsData* data, const char* name) {
  // A status once read is kept until the record is destroyed, so later changes to the file are not
  // seen through this function. The caller borrows the record and must not free it.
  if (CUt_HashEntry* const cached = CU_FindHashEntry(&data->stat_cache, name)) {
    return static_cast<const tStatStruct*>(cached->clientData);
  }
  const long now = static_cast<long>(std::time(nullptr));
  if (CUt_HashEntry* const mark = CU_FindHashEntry(&data->not_found_table, name)) {
    // The time is stored in the pointer value itself. A name marked at 100 is reported missing
    // without a new `stat` at 102, and is tried again at 103. The absolute difference lets a mark
    // expire as well when the clock has been set back by three seconds or more.
    const long marked = static_cast<long>(reinterpret_cast<intptr_t>(mark->clientData));
    if (std::labs(now - marked) < kNotFoundSeconds) return nullptr;
    CU_DeleteHashEntry(mark);
  }
  auto* const status = static_cast<tStatStruct*>(std::malloc(sizeof(tStatStruct)));
  if (status == nullptr) return nullptr;
  if (stat(name, status) == 0) {
    int created = 0;
    CUt_HashEntry* const entry = CU_CreateHashEntry(&data->stat_cache, name, &created);
    if (entry == nullptr) {
      std::free(status);
      return nullptr;
    }
    entry->clientData = status;
    return status;
  }
  std::free(status);
  int created = 0;
  // Failing to store the mark is harmless: the next call just runs `stat` again.
  if (CUt_HashEntry* const mark = CU_CreateHashEntry(&data->not_found_table, name, &created)) {
    mark->clientData = reinterpret_cast<void*>(static_cast<intptr_t>(now));
  }
  return nullptr;
}

namespace {

bool EndsWithPy(const char* name, size_t length) {
  // Case is ignored, so "M.PY" counts as a source name too.
  return length >= 3 && strncasecmp(name + length - 3, ".py", 3) == 0;
}

// The same name, or the compiled file of the same source name: /p/m.py and
// /p/m.pyc, but not /p/m.py and /p/m.py_old.py.
bool SameNameOrCompiled(const char* user_file, const char* mod_file) {
  const size_t length = std::strlen(user_file);
  // The test is one-sided: only `mod_file` may carry the extra letter. With "/p/m.pyc" as
  // `user_file` and "/p/m.py" as `mod_file` it fails, and samefile goes on to compare file status.
  if (std::strncmp(mod_file, user_file, length) != 0) return false;
  const char* const rest = mod_file + length;
  if (*rest == 0) return true;
  return EndsWithPy(user_file, length) && IsCompiledSuffixByte(rest[0]) && rest[1] == 0;
}

bool SameStatus(const tStatStruct* a, const tStatStruct* b) {
  // Device and inode together identify a file, so two paths that reach it through a symbolic or
  // hard link match.
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

}  // namespace

int samefile(tFileOpsData* data, const char* user_file, const char* mod_file) {
  if (SameNameOrCompiled(user_file, mod_file)) return 1;
  // For "/p/m.py" this is "/p/m.pyc". When both compiled files exist they settle the answer, even
  // a negative one, and the names as passed are not examined.
  const std::string user_compiled = std::string(user_file) + "c";
  const std::string mod_compiled = std::string(mod_file) + "c";
  const tStatStruct* const user_c = __tracer_stat(data, user_compiled.c_str());
  const tStatStruct* const mod_c = __tracer_stat(data, mod_compiled.c_str());
  if (user_c != nullptr && mod_c != nullptr) return SameStatus(user_c, mod_c) ? 1 : 0;
  const tStatStruct* const user_status = __tracer_stat(data, user_file);
  const tStatStruct* const mod_status = __tracer_stat(data, mod_file);
  // A file whose status can't be read matches nothing at this point; only the name test at the top
  // can accept it.
  if (user_status == nullptr || mod_status == nullptr) return 0;
  return SameStatus(user_status, mod_status) ? 1 : 0;
}

// ---- Names ----

const char* get_absname(tFileOpsData* data, const char* name) {
  // The key is the name as asked, so a relative name keeps the directory it was first resolved
  // against, even if the process changes directory later.
  if (CUt_HashEntry* const cached = CU_FindHashEntry(&data->absname_cache, name)) {
    return static_cast<const char*>(cached->clientData);
  }
  // An absolute name is cached exactly as given; "." and ".." parts in it are not taken out.
  if (name[0] == '/') return CacheString(&data->absname_cache, name, strdup(name));
  // With a null buffer and size zero, `getcwd` allocates the result, which is why it is freed
  // below.
  char* const directory = getcwd(nullptr, 0);
  if (directory == nullptr) {
    do_dprintf(kLogFilenames, "getcwd() returned NULL; errno = %i\n", errno);
    return nullptr;
  }
  if (dlog_enabled(kLogFilenames)) {
    do_dprintf(kLogFilenames, "In __posix_absname: resolving %s in %s\n", dprint_check_str(name),
               dprint_check_str(directory));
  }
  const std::string absolute = NormalizeJoined(directory, name);
  std::free(directory);
  if (dlog_enabled(kLogFilenames)) {
    do_dprintf(kLogFilenames, "resolved %s to %s\n", dprint_check_str(name), dprint_check_str(absolute.c_str()));
  }
  char* const copy = CopyString(absolute);
  if (copy == nullptr) return nullptr;
  return CacheString(&data->absname_cache, name, copy);
}

void prune_py_c_or_o(char* name) {
  const size_t length = std::strlen(name);
  // Four characters are read back from the end, so shorter names must leave first. Cutting the
  // last letter turns "m.pyc" into "m.py" in place.
  if (length <= 3) return;
  const char* const tail = name + length - 4;
  if (strncasecmp(tail, ".pyc", 4) == 0 || strncasecmp(tail, ".pyo", 4) == 0) name[length - 1] = 0;
}

int py_names_equiv(const char* name1, const char* name2) {
  const size_t length1 = std::strlen(name1);
  const size_t length2 = std::strlen(name2);
  const char* const shorter = length1 <= length2 ? name1 : name2;
  const char* const longer = length1 <= length2 ? name2 : name1;
  const size_t short_length = length1 <= length2 ? length1 : length2;
  const size_t long_length = length1 <= length2 ? length2 : length1;
  // Names may differ by at most one trailing letter: "m.py" and "m.pyc" match, whereas "m.pyc" and
  // "m.pyo" have equal length and fail the comparison below. Names under three characters never
  // match, not even themselves.
  if (short_length < 3 || long_length - short_length > 1) return 0;
  if (std::strncmp(shorter, longer, short_length) != 0) return 0;
  return long_length == short_length || IsCompiledSuffixByte(longer[short_length]) ? 1 : 0;
}

const char* find_basename(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != 0; ++p) {
    // A separator at the very end starts no new part, so "/a/b/" gives "b/". The result points
    // into `name`.
    if ((*p == '/' || *p == '\\') && p[1] != 0) base = p + 1;
  }
  return base;
}

// Null is accepted here and gives 0; the prefix and pseudo tests below need a real string.
int __is_special_filename(const char* name) { return name != nullptr && StartsWith(name, kSpecialPrefix) ? 1 : 0; }

int is_ipy_shell_name(const char* name) { return StartsWith(name, kIpyPrefix) ? 1 : 0; }

int is_frozen_importlib_filename(const char* name) { return StartsWith(name, kFrozenPrefix) ? 1 : 0; }

int is_pseudo_filename(const char* name) {
  const size_t length = std::strlen(name);
  // Both brackets are required: "<stdin>" qualifies, while an empty name or a lone "<" does not.
  return length > 0 && name[0] == '<' && name[length - 1] == '>' ? 1 : 0;
}

// ---- Names of running code ----

const char* __tracer_get_relative_path(tCOPathnameTable* table, PyObject* globals, PyObject* co_filename) {
  if (dlog_enabled(kLogFilenames)) {
    do_dprintf(kLogFilenames, "get_relative_path(globals = %p, co_filename = %s)\n", globals,
               dprint_check_pystr(co_filename));
  }
  const char* module_file = nullptr;
  // Frame-like objects may bring globals that are no dict, or a `__file__` that is no plain text;
  // both count as having no module file.
  if (globals != nullptr && XPy_IsDict(globals)) {
    PyObject* const file = xpy.PyDict_GetItem(globals, table->filestring);
    if (file != nullptr && XPy_IsExactText(file)) module_file = _pystring_to_c_string(file);
  }
  const char* code_file = nullptr;
  if (co_filename != nullptr && XPy_IsExactText(co_filename)) code_file = _pystring_to_c_string(co_filename);

  const char* name;
  if (code_file != nullptr) {
    if (std::strcmp(code_file, kStringName) == 0) {
      name = code_file;
    } else {
      name = use_globals_name(module_file, code_file) ? module_file : code_file;
    }
  } else {
    name = module_file != nullptr ? module_file : kStringName;
  }
  // This check must come before the copy, since `codefile` takes at most `kMaxName` characters
  // plus the terminator. The replacement has pseudo form, so ResolveModuleFullPath finds no path
  // for it.
  if (std::strlen(name) > kMaxName) {
    if (dlog_enabled(kLogFilenames)) do_dprintf(kLogFilenames, "FAILURE: File name too long: %s\n", dprint_check_str(name));
    name = kTooLong;
  }
  std::memmove(table->codefile, name, std::strlen(name) + 1);
  prune_py_c_or_o(table->codefile);
  // The buffer is shared by all calls on this table, so the next call overwrites the result.
  // Callers that keep the name need a copy, such as the one get_absname caches.
  return table->codefile;
}

namespace {

const char* FullPathOfFrame(tCOPathnameTable* table, PyFrameObject* frame);
const char* ResolveModuleFullPath(tCOPathnameTable* table, PyObject* globals, PyObject* co_filename, PyObject* co,
                                  int register_all_in_globals);

}  // namespace

// The two full-path operations may run Python code (attribute reads of
// frame-like objects, registration walks) and tell their own failures by the
// interpreter's error state: an exception the traced program has pending is
// set aside meanwhile and put back afterwards.
const char* __tracer_get_full_path(tCOPathnameTable* table, PyFrameObject* frame) {
  if (xpy.PyErr_Occurred() == nullptr) return FullPathOfFrame(table, frame);
  // `pending` lives until the call in the return statement has finished, so the exception comes
  // back only after the path is known.
  const XPySavedError pending;
  return FullPathOfFrame(table, frame);
}

const char* __resolve_module_full_path(tCOPathnameTable* table, PyObject* globals, PyObject* co_filename,
                                       PyObject* co, int register_all_in_globals) {
  if (xpy.PyErr_Occurred() == nullptr) {
    return ResolveModuleFullPath(table, globals, co_filename, co, register_all_in_globals);
  }
  const XPySavedError pending;
  return ResolveModuleFullPath(table, globals, co_filename, co, register_all_in_globals);
}

namespace {

const char* FullPathOfFrame(tCOPathnameTable* table, PyFrameObject* frame) {
  if (!XPy_IsFrame(frame)) return "<cframe>";
  PyObject* const code = borrow_frame_code(frame);
  if (code != nullptr) {
    // A path already registered for the code object wins over working it out again.
    if (const char* const registered = LookupCOPathname(table, code)) return registered;
  }
  // An error left by reading the code object or by the lookup is dropped and reported as null. A
  // missing code object without an error goes on, and the name then comes from the globals.
  if (xpy.PyErr_Occurred() != nullptr) {
    xpy.PyErr_Clear();
    return nullptr;
  }
  PyObject* const co_filename = code != nullptr ? borrow_code_filename(code) : nullptr;
  if (const char* const unchanged = UnchangedCodeFilename(co_filename)) return KeepForProcess(unchanged);
  const char* const relative = __tracer_get_relative_path(table, borrow_frame_globals(frame), co_filename);
  const char* const absolute = get_absname(table->file_ops_data, relative);
  if (absolute == nullptr) {
    if (dlog_enabled(kLogFilenames)) {
      do_dprintf(kLogFilenames, "No full name found for relative name %s\n", dprint_check_str(relative));
    }
    // This fallback points into the table's shared buffer and holds only until the next
    // relative-path call.
    return relative;
  }
  return absolute;
}

const char* ResolveModuleFullPath(tCOPathnameTable* table, PyObject* globals, PyObject* co_filename, PyObject* co,
                                  int register_all_in_globals) {
  const char* const relative = __tracer_get_relative_path(table, globals, co_filename);
  if (dlog_enabled(kLogFilenames)) do_dprintf(kLogFilenames, "resolving %s\n", dprint_check_str(relative));
  // Names like "<string>" have no file behind them: null is returned and nothing is registered.
  if (is_pseudo_filename(relative) && !is_ipy_shell_name(relative)) return nullptr;

  if (is_ipy_shell_name(relative)) {
    const char* const short_name = resolve_ipy_shell_name(table->file_ops_data, relative);
    if (short_name == nullptr) return nullptr;
    // With a code object at hand just that one is registered; without it, the matching code values
    // found through the globals are.
    if (co != nullptr) {
      RegisterCOPathname(table, co, short_name, 1);
    } else {
      RegisterMatchingCodeValues(table, short_name, globals, 0);
    }
    return short_name;
  }
  // This must precede get_absname, which would take a name with the special shell prefix for a
  // relative path and join it to the working directory. Such a name is returned without being
  // registered.
  if (const char* const unchanged = UnchangedCodeFilename(co_filename)) return unchanged;
  const char* const absolute = get_absname(table->file_ops_data, relative);
  if (dlog_enabled(kLogFilenames)) do_dprintf(kLogFilenames, "fullname = %s\n", dprint_check_str(absolute));
  if (absolute == nullptr) return nullptr;
  if (co != nullptr) RegisterCOPathname(table, co, absolute, 1);
  // The walk through the globals comes on top of registering `co`, and only on request.
  if (!register_all_in_globals) return absolute;
  RegisterMatchingCodeValues(table, absolute, globals, 0);
  return absolute;
}

}  // namespace
