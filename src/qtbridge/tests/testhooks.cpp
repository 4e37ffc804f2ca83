// qtbridge_testhooks: what the tests need to send and PyQt5 cannot make: a
// file-open event, native key events as the event dispatcher's native
// filters receive them, and native messages of other types. Tests only; not
// part of the product.
#include <Python.h>

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QFileOpenEvent>
#include <exception>
#include <new>

#include "common/module.h"
#include "qtbridge/qtbridge.h"

namespace {

using vorn::PyRef;

// Runs body() (which answers a new reference or nullptr with an error set);
// a C++ exception becomes MemoryError or RuntimeError.
template <class Body>
PyObject* Guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  }
}

QAbstractEventDispatcher* Dispatcher() {
  QAbstractEventDispatcher* const dispatcher =
      QCoreApplication::instance() ? QAbstractEventDispatcher::instance() : nullptr;
  if (!dispatcher) PyErr_SetString(PyExc_RuntimeError, "no application with an event dispatcher");
  return dispatcher;
}

// Hands a message to the dispatcher's native filters as the window system
// would, without the interpreter lock; answers whether one consumed it.
PyObject* FilterNative(QAbstractEventDispatcher* dispatcher, const QByteArray& type, void* message) {
  long result = 0;
  bool consumed = false;
  Py_BEGIN_ALLOW_THREADS
  consumed = dispatcher->filterNativeEvent(type, message, &result);
  Py_END_ALLOW_THREADS
  return PyBool_FromLong(consumed);
}

// SendFileOpenEvent(path): sends a QFileOpenEvent to the application.
PyObject* SendFileOpenEvent(PyObject*, PyObject* args) {
  const char* path = nullptr;
  if (!PyArg_ParseTuple(args, "s:SendFileOpenEvent", &path)) return nullptr;
  return Guarded([&]() -> PyObject* {
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application) {
      PyErr_SetString(PyExc_RuntimeError, "no application");
      return nullptr;
    }
    QFileOpenEvent event(QString::fromUtf8(path));
    Py_BEGIN_ALLOW_THREADS
    QCoreApplication::sendEvent(application, &event);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
  });
}

// A str as UTF-16 code units (surrogates pass), in a bytes object.
PyRef Utf16(PyObject* text) { return PyRef::Steal(PyUnicode_AsEncodedString(text, "utf-16-le", "surrogatepass")); }

const char16_t* Units(const PyRef& utf16) { return reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(utf16.get())); }

std::size_t UnitCount(const PyRef& utf16) { return static_cast<std::size_t>(PyBytes_GET_SIZE(utf16.get())) / 2; }

// SendNativeKeyEvent(type, key_code, modifier_flags, characters,
// characters_ignoring_modifiers) -> bool
PyObject* SendNativeKeyEvent(PyObject*, PyObject* args) {
  unsigned int type = 0;
  int key_code = 0;
  unsigned long long flags = 0;
  PyObject *characters, *ignoring;
  if (!PyArg_ParseTuple(args, "IiKUU:SendNativeKeyEvent", &type, &key_code, &flags, &characters, &ignoring)) {
    return nullptr;
  }
  if (key_code < 0 || key_code > 0xFFFF) {
    PyErr_SetString(PyExc_ValueError, "key_code must be from 0 to 65535");
    return nullptr;
  }
  const PyRef chars = Utf16(characters), plain = Utf16(ignoring);
  if (!chars || !plain) return nullptr;
  return Guarded([&]() -> PyObject* {
    QAbstractEventDispatcher* const dispatcher = Dispatcher();
    if (!dispatcher) return nullptr;
    VornNativeKeyEvent event{type,        static_cast<std::uint16_t>(key_code), flags, Units(chars), UnitCount(chars),
                             Units(plain), UnitCount(plain)};
    return FilterNative(dispatcher, QByteArray(kNativeKeyEventType), &event);
  });
}

// SendForeignNativeEvent(type_name, payload) -> bool: the payload's bytes
// under another event-type name, as a window system passes its own events.
PyObject* SendForeignNativeEvent(PyObject*, PyObject* args) {
  const char* type_name = nullptr;
  Py_buffer payload;
  if (!PyArg_ParseTuple(args, "sy*:SendForeignNativeEvent", &type_name, &payload)) return nullptr;
  PyObject* const answer = Guarded([&]() -> PyObject* {
    QAbstractEventDispatcher* const dispatcher = Dispatcher();
    if (!dispatcher) return nullptr;
    QByteArray message(static_cast<const char*>(payload.buf), static_cast<int>(payload.len));
    return FilterNative(dispatcher, QByteArray(type_name), message.data());
  });
  PyBuffer_Release(&payload);
  return answer;
}

PyMethodDef kMethods[] = {
    {"SendFileOpenEvent", SendFileOpenEvent, METH_VARARGS, "SendFileOpenEvent(path)"},
    {"SendNativeKeyEvent", SendNativeKeyEvent, METH_VARARGS,
     "SendNativeKeyEvent(type, key_code, modifier_flags, characters, characters_ignoring_modifiers) -> bool"},
    {"SendForeignNativeEvent", SendForeignNativeEvent, METH_VARARGS, "SendForeignNativeEvent(type_name, payload) -> bool"},
    {nullptr, nullptr, 0, nullptr}};

int ExecTesthooks(PyObject*) { return 0; }

vorn::ModuleInfo gInfo{"qtbridge_testhooks", "qtbridge_testhooks", ExecTesthooks};

}  // namespace

PyMODINIT_FUNC PyInit_qtbridge_testhooks() {
  return vorn::DefineModule<gInfo>("Events for qtbridge's tests that PyQt5 cannot make.", kMethods);
}
