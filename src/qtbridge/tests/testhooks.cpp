// qtbridge_testhooks: what the tests need to send and PyQt5 cannot make: a
// file-open event, native key events as the event dispatcher's native
// filters receive them, and native messages of other types. Tests only; not
// part of the product.
#include <Python.h>

#include <QAbstractEventDispatcher>
#include <QByteArray>
#include <QCoreApplication>
#include <QFileOpenEvent>
#include <cstdint>

#include "common/args.h"
#include "common/methods.h"
#include "common/module.h"
#include "qtbridge/qtbridge.h"

namespace {

using vorn::PyRef;

constexpr vorn::Params kSendFileOpenParams{"SendFileOpenEvent", {"path"}};
constexpr vorn::Params kSendNativeKeyParams{
    "SendNativeKeyEvent", {"type", "key_code", "modifier_flags", "characters", "characters_ignoring_modifiers"}};
constexpr vorn::Params kSendForeignParams{"SendForeignNativeEvent", {"type_name", "payload"}};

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

// An unsigned integer argument of at most `max`; false with an error set.
bool UnsignedArg(PyObject* value, unsigned long long max, const char* name, unsigned long long* out) {
  *out = PyLong_AsUnsignedLongLong(value);
  if (*out == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  if (*out <= max) return true;
  PyErr_Format(PyExc_OverflowError, "%s is out of range", name);
  return false;
}

// A str as UTF-16 code units (surrogates pass), in a bytes object.
PyRef Utf16(PyObject* text) {
  if (!PyUnicode_Check(text)) {
    vorn::RaiseExpected("str", text);
    return PyRef();
  }
  return PyRef::Steal(PyUnicode_AsEncodedString(text, "utf-16-le", "surrogatepass"));
}

const char16_t* Units(const PyRef& utf16) { return reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(utf16.get())); }

std::size_t UnitCount(const PyRef& utf16) { return static_cast<std::size_t>(PyBytes_GET_SIZE(utf16.get())) / 2; }

// SendFileOpenEvent(path): sends a QFileOpenEvent to the application.
PyObject* SendFileOpenEvent(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[1];
  if (!kSendFileOpenParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  Py_ssize_t size = 0;
  const char* const path = PyUnicode_Check(arg[0]) ? PyUnicode_AsUTF8AndSize(arg[0], &size) : nullptr;
  if (!path) {
    if (!PyErr_Occurred()) vorn::RaiseExpected("str", arg[0]);
    return nullptr;
  }
  QCoreApplication* const application = QCoreApplication::instance();
  if (!application) {
    PyErr_SetString(PyExc_RuntimeError, "no application");
    return nullptr;
  }
  QFileOpenEvent event(QString::fromUtf8(path, static_cast<int>(size)));
  Py_BEGIN_ALLOW_THREADS
  QCoreApplication::sendEvent(application, &event);
  Py_END_ALLOW_THREADS
  Py_RETURN_NONE;
}

// SendNativeKeyEvent(type, key_code, modifier_flags, characters,
// characters_ignoring_modifiers) -> bool
PyObject* SendNativeKeyEvent(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[5];
  if (!kSendNativeKeyParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  unsigned long long type = 0, key_code = 0, flags = 0;
  if (!UnsignedArg(arg[0], UINT32_MAX, "type", &type) || !UnsignedArg(arg[1], UINT16_MAX, "key_code", &key_code) ||
      !UnsignedArg(arg[2], UINT64_MAX, "modifier_flags", &flags)) {
    return nullptr;
  }
  const PyRef chars = Utf16(arg[3]);
  const PyRef plain = chars ? Utf16(arg[4]) : PyRef();
  if (!plain) return nullptr;
  QAbstractEventDispatcher* const dispatcher = Dispatcher();
  if (!dispatcher) return nullptr;
  VornNativeKeyEvent event{static_cast<std::uint32_t>(type), static_cast<std::uint16_t>(key_code), flags,
                           Units(chars), UnitCount(chars), Units(plain), UnitCount(plain)};
  return FilterNative(dispatcher, QByteArray(kNativeKeyEventType), &event);
}

// SendForeignNativeEvent(type_name, payload) -> bool: the payload's bytes
// under another event-type name, as a window system passes its own events.
PyObject* SendForeignNativeEvent(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSendForeignParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  if (!PyUnicode_Check(arg[0])) {
    vorn::RaiseExpected("str", arg[0]);
    return nullptr;
  }
  if (!PyBytes_Check(arg[1])) {
    vorn::RaiseExpected("bytes", arg[1]);
    return nullptr;
  }
  const char* const type_name = PyUnicode_AsUTF8(arg[0]);
  if (!type_name) return nullptr;
  QAbstractEventDispatcher* const dispatcher = Dispatcher();
  if (!dispatcher) return nullptr;
  QByteArray message(PyBytes_AS_STRING(arg[1]), static_cast<int>(PyBytes_GET_SIZE(arg[1])));
  return FilterNative(dispatcher, QByteArray(type_name), message.data());
}

PyMethodDef kMethods[] = {
    vorn::Method<&SendFileOpenEvent>(kSendFileOpenParams, "Sends a QFileOpenEvent to the application."),
    vorn::Method<&SendNativeKeyEvent>(kSendNativeKeyParams,
                                      "Hands a native key event to the event dispatcher's native filters;\n"
                                      "answers whether one consumed it."),
    vorn::Method<&SendForeignNativeEvent>(kSendForeignParams,
                                          "Hands payload's bytes to the native filters under the event-type name\n"
                                          "type_name; answers whether one consumed it."),
    vorn::kMethodsEnd};

int ExecTesthooks(PyObject*) { return 0; }

vorn::ModuleInfo gInfo{.qualified_name = "qtbridge_testhooks", .short_name = "qtbridge_testhooks",
                       .exec = ExecTesthooks};

}  // namespace

PyMODINIT_FUNC PyInit_qtbridge_testhooks() {
  return vorn::DefineModule<gInfo>("Events for qtbridge's tests that PyQt5 cannot make.", kMethods);
}
