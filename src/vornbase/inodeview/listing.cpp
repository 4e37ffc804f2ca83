// Listing everything under a directory, split into files and directories.
//
// A subdirectory is listed right after its own entry, before the next entry
// of its parent. The walk reads a directory's entries, closes it and only
// then handles them, keeping its place in each parent on a stack of its own:
// a tree of any depth needs one directory stream and no C stack per level.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/args.h"
#include "common/methods.h"
#include "vornbase/inodeview/inodeview.h"

namespace vornbase::inodeview {

using vorn::PyRef;

namespace {

struct Entry {
  std::string name;    // as the file system gives it
  unsigned char type;  // readdir's d_type
};

// One directory being handled: where it is, its entries and the next one.
struct Level {
  std::string fs_path;  // the file system's bytes
  PyRef prefix;         // the directory's path as listed, with "/" added
  std::vector<Entry> entries;
  size_t next = 0;
};

bool Wanted(const char* name, bool include_hidden) {
  if (name[0] == '\0') return false;
  if (name[0] != '.') return true;
  const bool dot_or_dotdot = name[1] == '\0' || (name[1] == '.' && name[2] == '\0');
  return include_hidden && !dot_or_dotdot;
}

// Reads the wanted entries of a directory and closes it; false when the
// directory cannot be opened or read.
bool ReadEntries(const std::string& fs_path, bool include_hidden, std::vector<Entry>& entries) {
  if (HasNul(fs_path)) return false;
  DIR* const dir = ::opendir(fs_path.c_str());
  if (!dir) return false;
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(dir);
    if (!entry) break;
    if (Wanted(entry->d_name, include_hidden)) entries.push_back({entry->d_name, entry->d_type});
  }
  const bool complete = errno == 0;
  ::closedir(dir);
  return complete;
}

void RaiseCannotRead(const std::string& fs_path) {
  PyErr_Format(PyExc_OSError, "Cannot read directory: %s", fs_path.c_str());
}

// Whether an entry is a directory. Types readdir does not settle (links,
// other kinds, unknown) are settled by stat, which follows links; an entry
// stat cannot examine is a file.
bool IsDirectory(const Entry& entry, const std::string& fs_path, PyObject* path) {
  if (entry.type == DT_DIR) return true;
  if (entry.type == DT_REG) return false;
  struct stat status;
  if (::stat(fs_path.c_str(), &status) == 0) return S_ISDIR(status.st_mode);
  if (errno != ENOENT) PySys_FormatStdout("failed stat in inodeview.IsDir: errno = %d, filename = %U\n", errno, path);
  return false;
}

// A directory is descended into unless it is a symbolic link. -1 when it
// cannot be examined (it went away, for example).
int IsLink(const std::string& fs_path) {
  struct stat status;
  if (::lstat(fs_path.c_str(), &status) != 0) return -1;
  return S_ISLNK(status.st_mode) ? 1 : 0;
}

// Starts a level for a directory: false with OSError when it cannot be read.
bool PushLevel(std::vector<Level>& stack, std::string fs_path, PyObject* path, bool include_hidden) {
  Level level;
  if (!ReadEntries(fs_path, include_hidden, level.entries)) {
    RaiseCannotRead(fs_path);
    return false;
  }
  level.prefix = PyRef::Steal(PyUnicode_FromFormat("%U/", path));
  if (!level.prefix) return false;
  level.fs_path = std::move(fs_path);
  stack.push_back(std::move(level));
  return true;
}

bool Walk(PyObject* top, const std::string& top_fs_path, bool recurse, bool include_hidden, PyObject* files,
          PyObject* dirs) {
  std::vector<Level> stack;
  if (!PushLevel(stack, top_fs_path, top, include_hidden)) return false;
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    const Entry& entry = level.entries[level.next++];
    const PyRef name = PyRef::Steal(
        PyUnicode_DecodeFSDefaultAndSize(entry.name.data(), static_cast<Py_ssize_t>(entry.name.size())));
    if (!name) return false;
    const PyRef path = PyRef::Steal(PyUnicode_Concat(level.prefix.get(), name.get()));
    if (!path) return false;
    std::string fs_path = level.fs_path + '/' + entry.name;

    if (!IsDirectory(entry, fs_path, path.get())) {
      if (PyList_Append(files, path.get()) < 0) return false;
      continue;
    }
    if (PyList_Append(dirs, path.get()) < 0) return false;
    if (!recurse) continue;
    const int link = IsLink(fs_path);
    if (link < 0) {
      RaiseCannotRead(fs_path);
      return false;
    }
    // `level` is not used past this point: the push may move it.
    if (!link && !PushLevel(stack, std::move(fs_path), path.get(), include_hidden)) return false;
  }
  return true;
}

// (files, directories).
PyObject* ListFilesAndDirs(PyObject* directory, bool recurse, bool include_hidden) {
  PyRef top;
  if (PyUnicode_Check(directory)) {
    top = PyRef::Borrow(directory);
  } else if (PyBytes_Check(directory)) {
    top = TextOfBytesPath(directory);
    if (!top) return nullptr;
  } else {
    PyErr_SetString(PyExc_TypeError, "arg must be an unicode object or a utf8 encoded str object");
    return nullptr;
  }
  const PyRef top_fs_path = FileSystemPath(top.get());
  if (!top_fs_path) return nullptr;

  const PyRef files = PyRef::Steal(PyList_New(0));
  const PyRef dirs = PyRef::Steal(PyList_New(0));
  if (!files || !dirs) return nullptr;
  if (!Walk(top.get(), std::string(BytesView(top_fs_path.get())), recurse, include_hidden, files.get(), dirs.get())) {
    return nullptr;
  }
  return PyTuple_Pack(2, files.get(), dirs.get());
}

// ---- script-visible function ----

// The two arguments after include_hidden are accepted and ignored.
constexpr vorn::Params kListFilesAndDirsParams{
    "ListFilesAndDirs", {"directory", "recurse", "include_hidden", "unused1", "unused2"}, 3};

// An int argument read as a flag.
bool AsFlag(PyObject* arg, bool* flag) {
  const long value = PyLong_AsLong(arg);
  if (value == -1 && PyErr_Occurred()) return false;
  *flag = value != 0;
  return true;
}

PyObject* PyListFilesAndDirs(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  PyObject* arg[5] = {};  // (filled by the unpacking; set here for the compiler's sake)
  if (!kListFilesAndDirsParams.UnpackPositional(args, nargs, arg)) return nullptr;
  bool recurse, include_hidden;
  if (!AsFlag(arg[1], &recurse) || !AsFlag(arg[2], &include_hidden)) return nullptr;
  return ListFilesAndDirs(arg[0], recurse, include_hidden);
}

}  // namespace

PyMethodDef kListingRows[] = {
    vorn::Method<&PyListFilesAndDirs>(kListFilesAndDirsParams,
                                      "The paths under directory, split into files and directories; with\n"
                                      "recurse, each subdirectory (not a link to one) is listed right after\n"
                                      "its own entry."),
    vorn::kMethodsEnd};

}  // namespace vornbase::inodeview
