// Internal declarations of vornbase.inodeview, shared by its source files.
#pragma once

#include <Python.h>

#include <string_view>

#include "common/module.h"

namespace vornbase::inodeview {

// What the module owns.
struct State {
  vorn::PyRef name_stat;      // interned "stat": the replaceable status function
  vorn::PyRef name_st_mtime;  // interned "st_mtime"
  vorn::PyRef os_stat;        // os.stat, whose work the sequences do themselves
};
extern vorn::ModuleState<State> gState;

// The value selector that asks for the hidden flag.
inline constexpr long kHidden = -2;

// Paths (paths.cpp).

// The text of a bytes path: UTF-8 when it is UTF-8; otherwise, after the
// decoding error and the argument's repr are written to sys.stderr, the
// bytes decoded as the file system does, so that they encode back unchanged.
vorn::PyRef TextOfBytesPath(PyObject* path);

// The file-system bytes of a str or bytes path (bytes go through
// TextOfBytesPath first). nullptr with an error set.
vorn::PyRef FileSystemPath(PyObject* path);

// A path with a NUL byte names no file: the system would read a shorter one.
bool HasNul(std::string_view path);

// The text after the last "/" begins with "." and its second character, if
// any, is not ".". A path without "/" is never hidden.
bool IsHiddenPath(std::string_view path);

// The bytes of a bytes object, without copying.
inline std::string_view BytesView(PyObject* bytes) {
  return {PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes))};
}

// The rows of the script-visible functions, each beside its functions:
// file status of sequences (statseq.cpp) and directory listing (listing.cpp).
extern PyMethodDef kStatSeqRows[];
extern PyMethodDef kListingRows[];

}  // namespace vornbase::inodeview
