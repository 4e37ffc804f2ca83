// File-buffer and descriptor utilities for the debugger's server script and
// for native code in the debugged process.

#include "debug/tracer/ioops.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/tracer/dlog.h"
#include "debug/tracer/module_rows.h"
#include "debug/tracer/pyaccess.h"
#include "debug/tracer/xpy_rows.h"

namespace {

using PyFile_AsFileFunction = FILE* (*)(PyObject*);
// Looked up on first use by WrapGetFileBufferCount and kept afterwards. While it is null, each
// call under Python 2 tries the lookup again.
PyFile_AsFileFunction gPtrToPyFile_AsFile = nullptr;

// Room for the interpreter's buffer view of any version; only its first
// fields (buf, obj, len) are read here.
struct alignas(16) XPyBufferView {
  void* buf;
  PyObject* obj;
  Py_ssize_t len;
  unsigned char rest[232];
};

PyObject* CopyCount(Py_ssize_t count) { return XPy_FromSsize_t(count); }

// The number of bytes to copy, or -1 with ValueError set when the offset
// lies outside the buffer.
Py_ssize_t CountToCopy(Py_ssize_t buffer_length, int offset, Py_ssize_t data_length) {
  // An offset equal to the length is accepted and leaves no room, so zero bytes are copied without
  // an error.
  if (offset < 0 || offset > buffer_length) {
    xpy.PyErr_SetString(xpy.PyExc_ValueError, "CopyIntoBuffer: offset lies outside the buffer");
    return -1;
  }
  // Data that does not fit is cut off: a 10-byte buffer with offset 8 and 5 bytes of data gives a
  // count of 2.
  const Py_ssize_t room = buffer_length - offset;
  return data_length < room ? data_length : room;
}

PyObject* CopyIntoView(char* buffer, Py_ssize_t buffer_length, int offset, const char* data, Py_ssize_t data_length) {
  const Py_ssize_t count = CountToCopy(buffer_length, offset, data_length);
  // The ValueError is already set by CountToCopy, so null alone passes it on and nothing has been
  // written.
  if (count < 0) return nullptr;
  std::memcpy(buffer + offset, data, static_cast<size_t>(count));
  return CopyCount(count);
}

}  // namespace

int GetFileBufferCount(FILE* stream) {
#if defined(__GLIBC__)
  // The unread bytes lie between the two read pointers: after 100 bytes are consumed from a filled
  // 4096-byte buffer, the result is 3996.
  return static_cast<int>(stream->_IO_read_end - stream->_IO_read_ptr);
#elif defined(__APPLE__)
  // This C library keeps the count of unread bytes in the stream itself.
  return stream->_r;
#else
  (void)stream;
  return -1;
#endif
}

namespace {

constexpr XParams kGetFileBufferCountParams{"GetFileBufferCount", {"file"}, "O", XErrorName::kNone};

PyObject* WrapGetFileBufferCount(PyObject*, PyObject* args) {
  PyObject* file = nullptr;
  if (!kGetFileBufferCountParams.Parse(args, &file)) return nullptr;
  do_dprintf(kLogCore, "Entering WrapGetFileBufferCount\n");
  // Only Python 2 file objects wrap a C FILE, so later versions go straight to the -1 result.
  if (xpy.major_version <= 2) {
    if (gPtrToPyFile_AsFile == nullptr) {
      gPtrToPyFile_AsFile = reinterpret_cast<PyFile_AsFileFunction>(XPy_LookupPythonFunction("PyFile_AsFile"));
    }
    if (gPtrToPyFile_AsFile == nullptr) {
      xpy.PyErr_SetString(xpy.PyExc_RuntimeError, "Unable to resolve C function: PyFile_AsFile");
    } else if (FILE* const stream = gPtrToPyFile_AsFile(file)) {
      const int count = GetFileBufferCount(stream);
      do_dprintf(kLogCore, "Current file buffer count = %d\n", count);
      return XPy_FromSsize_t(count);
    }
  }
  // Returning a value with an exception pending would confuse the interpreter, so errors from the
  // lookup or the file object are dropped and -1 stands for unknown.
  xpy.PyErr_Clear();
  return XPy_FromSsize_t(-1);
}

// Converted here: the format depends on what the interpreter offers.
constexpr XParams kCopyIntoBufferParams{"CopyIntoBuffer", {"buffer", "offset", "data"}};

PyObject* WrapCopyIntoBuffer(PyObject*, PyObject* args) {
  int offset = 0;
  const char* data = nullptr;
  if (xpy._PyArg_ParseTuple_SizeT != nullptr && xpy.PyBuffer_Release != nullptr) {
    // Writable buffers are offered as views ("w*"): 3.x has nothing else, and
    // 2.6 and later refuse "w#" for buffers that must be released (bytearray).
    XPyBufferView view{};
    Py_ssize_t data_length = 0;
    // The SizeT parser stores lengths as Py_ssize_t, which is why data_length has that type here.
    // On failure the interpreter has released the view itself.
    if (!xpy._PyArg_ParseTuple_SizeT(args, "w*is#", &view, &offset, &data, &data_length)) return nullptr;
    PyObject* const result = CopyIntoView(static_cast<char*>(view.buf), view.len, offset, data, data_length);
    // The view pins the buffer's memory, so it is released only after the copy, and also when the
    // offset was refused.
    xpy.PyBuffer_Release(&view);
    return result;
  }
  char* buffer = nullptr;
  // The plain parser stores lengths as int; wider variables would be only partly written.
  int buffer_length = 0;
  int data_length = 0;
  if (!xpy.PyArg_ParseTuple(args, "w#is#", &buffer, &buffer_length, &offset, &data, &data_length)) return nullptr;
  return CopyIntoView(buffer, buffer_length, offset, data, data_length);
}

}  // namespace

const XPyMethodDef kBufferRows[] = {
    XMethod<&WrapGetFileBufferCount>(kGetFileBufferCountParams,
                                     "Bytes read ahead into the file's stdio buffer, an int; -1 when unknown."),
    XMethod<&WrapCopyIntoBuffer>(kCopyIntoBufferParams,
                                 "Copies data into the writable buffer at the offset, as much as fits; returns the "
                                 "number of bytes copied, an int."),
    kXMethodsEnd,
};

extern "C" __attribute__((visibility("default"))) int* CreateFDArray(PyObject* list) {
  // Compares the exact type, so instances of list subclasses are refused too.
  if (XPy_TYPE(list) != xpy.PyList_Type_ptr) {
    xpy._PyErr_BadInternalCall("ioops", 442);
    return nullptr;
  }
  const Py_ssize_t count = xpy.PyList_Size(list);
  // At least one slot is allocated, because an empty list still needs room for its -1 marker. The
  // array carries no length; the caller must know the list's size.
  int* const fds = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(count > 0 ? count : 1)));
  if (fds == nullptr) {
    xpy.PyErr_SetString(xpy.PyExc_MemoryError, "Out of memory");
    return nullptr;
  }
  if (count == 0) {
    fds[0] = -1;
    return fds;
  }
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* const item = xpy.PyList_GetItem(list, i);
    // fileno() may run Python code that changes the list. If the list shrinks meanwhile,
    // PyList_GetItem returns null with an error set and the loop ends in the failure path.
    PyObject* const result = item != nullptr ? xpy.PyObject_CallMethod(item, "fileno", nullptr) : nullptr;
    if (result == nullptr) {
      std::free(fds);
      return nullptr;
    }
    const Py_ssize_t fd = XPy_AsSsize_t(result);
    XPy_DECREF(result);
    // -1 is also a value fileno() can return, so only a pending exception marks the conversion as
    // failed.
    if (fd == -1 && xpy.PyErr_Occurred() != nullptr) {
      std::free(fds);
      return nullptr;
    }
    fds[i] = static_cast<int>(fd);
  }
  return fds;
}
