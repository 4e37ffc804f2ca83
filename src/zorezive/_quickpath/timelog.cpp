// Time budgets and the logger CLogger.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/_quickpath/quickpath.h"

namespace zorezive::_quickpath {
namespace {

using vorn::PyRef;
using Self = LoggerObject;

using LoggerRefs = vorn::RefFields<Self, &Self::fOutputFile, &Self::fName>;

// Implements the callable logger class and the Python forms of the clock helpers. A logger call
// checks for an output file, formats the text with any extra arguments, adds a line feed if
// needed, puts the name in front and passes the result to the file's write method. Init turns
// output off and SetOutputFile turns it on, so the constructor has to come first. AddLoggerClass
// creates the type during module import and keeps it in the module state, while the clock
// functions go through the public header's inline helpers.
constexpr vorn::Params kInitParams{"CLogger", {"name=\"\"", "use_format=False"}, 0};
// A call: logger(text, *args).
constexpr vorn::Params kCallParams{"CLogger", {"text", "*args"}, 1};
constexpr vorn::Params kSetOutputFileParams{"SetOutputFile", {"f"}};

// fOutputFile and fName hold None until the constructor runs.
PyObject* New(PyTypeObject* type, PyObject* /*args*/, PyObject* /*kwargs*/) {
  PyObject* const obj = type->tp_alloc(type, 0);
  if (!obj) return nullptr;
  Self* const self = vorn::As<Self>(obj);
  // Real None objects rather than null pointers: a call on an object whose Init has not run takes
  // the early return in Call and logs nothing.
  self->fOutputFile = vorn::NewNone();
  self->fName = vorn::NewNone();
  self->fUseFormat = 0;
  return obj;
}

int Init(PyObject* obj, PyObject* args, PyObject* kwargs) {
  PyObject* arg[2];
  if (!kInitParams.Unpack(args, kwargs, arg)) return -1;
  Self* const self = vorn::As<Self>(obj);
  // This comes before the name is checked, so calling __init__ again switches logging off even
  // when it then fails on a bad argument.
  vorn::SetRef(self->fOutputFile, vorn::NewNone());
  const PyRef name = arg[0] ? PyRef::Borrow(arg[0]) : PyRef::Steal(PyUnicode_FromString(""));
  if (!name) return -1;
  // The check is exact, so a subclass of str is refused. None is let in, but a call raises
  // TypeError for it once an output file is set.
  if (!PyUnicode_CheckExact(name.get()) && name.get() != Py_None) {
    vorn::RaiseExpected("unicode", name.get());
    return -1;
  }
  vorn::SetRef(self->fName, name.NewRef());
  const int truth = arg[1] ? PyObject_IsTrue(arg[1]) : 0;
  if (truth < 0) return -1;
  self->fUseFormat = truth;
  return 0;
}

// text formatted with the extra arguments (str.format or %), when there are any.
PyRef FormatText(const Self* self, PyObject* text, PyObject* args) {
  const Py_ssize_t nargs = PyTuple_GET_SIZE(args);
  // The count includes text itself, so 1 means there are no extras. The text is then left
  // unformatted, and a message such as "100%" needs no escaping.
  if (nargs == 1) return PyRef::Borrow(text);
  const PyRef extra = PyRef::Steal(PyTuple_GetSlice(args, 1, nargs));
  if (!extra) return {};
  if (self->fUseFormat) {
    const PyRef format = PyRef::Steal(PyObject_GetAttrString(text, "format"));
    if (!format) return {};
    return PyRef::Steal(PyObject_Call(format.get(), extra.get(), nullptr));
  }
  // The extras go in as one tuple, so "%s: %d" with "a" and 3 gives "a: 3". An argument that is
  // itself a tuple stays a single value.
  return PyRef::Steal(PyNumber_Remainder(text, extra.get()));
}

// Gives "done\n" for both "done" and "done\n"; an empty text becomes a lone line feed. An empty
// PyRef means an exception is set.
PyRef WithLineFeed(PyRef text) {
  const PyRef ends = PyRef::Steal(PyObject_CallMethod(text.get(), "endswith", "s", "\n"));
  if (!ends) return {};
  const int has = PyObject_IsTrue(ends.get());
  if (has < 0) return {};
  if (has) return text;
  const PyRef lf = PyRef::Steal(PyUnicode_FromString("\n"));
  if (!lf) return {};
  return PyRef::Steal(PyNumber_Add(text.get(), lf.get()));
}

PyObject* Call(PyObject* obj, PyObject* args, PyObject* kwargs) {
  Self* const self = vorn::As<Self>(obj);
  PyObject* arg[2] = {};
  if (!vorn::NoKeywords(kCallParams.fname, kwargs) ||
      !kCallParams.UnpackPositional(&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), arg)) {
    return nullptr;
  }
  // Tested before any formatting, so a logger that is off does no string work and raises nothing
  // for extras that do not fit the text.
  if (self->fOutputFile == Py_None) Py_RETURN_NONE;

  PyRef text = FormatText(self, arg[0], args);
  if (text) text = WithLineFeed(std::move(text));
  if (!text) return nullptr;
  const PyRef name = PyRef::Borrow(self->fName);  // the write may replace the logger's fields
  if (name.get() == Py_None) {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
  }
  const Py_ssize_t name_len = PyObject_Length(name.get());
  if (name_len < 0) return nullptr;
  // With the name "io" and the text "done\n" the message is "io: done\n". An empty name leaves out
  // the colon too.
  const PyRef message =
      name_len == 0 ? text : PyRef::Steal(PyUnicode_FromFormat("%U: %S", name.get(), text.get()));
  if (!message) return nullptr;
  // Holds a reference across the write, which can run Python code that calls SetOutputFile and
  // drops the logger's own.
  const PyRef file = PyRef::Borrow(self->fOutputFile);
  if (!PyRef::Steal(PyObject_CallMethod(file.get(), "write", "O", message.get()))) return nullptr;
  Py_RETURN_NONE;
}

// Takes any object unchecked; one without a write method shows up as an error at the next logged
// call.
PyObject* SetOutputFile(PyObject* obj, PyObject* f) {
  vorn::SetRef(vorn::As<Self>(obj)->fOutputFile, vorn::NewRef(f));
  Py_RETURN_NONE;
}

PyObject* GetUseFormat(PyObject* obj, void* /*closure*/) {
  return PyBool_FromLong(vorn::As<Self>(obj)->fUseFormat);
}

PyMemberDef kMembers[] = {
    vorn::Member<&Self::fOutputFile>("fOutputFile", "Where messages go; None: nothing is logged."),
    vorn::Member<&Self::fName>("fName", "The prefix name; empty means no prefix."), vorn::kMembersEnd};

PyGetSetDef kGetSets[] = {
    vorn::GetSet<&GetUseFormat>("fUseFormat", "Extra arguments go through str.format when true, % when false."),
    vorn::kGetSetEnd};

PyMethodDef kMethods[] = {
    vorn::MethodO<&SetOutputFile>(kSetOutputFileParams, "Logs to f (anything with write(str)); None: off."),
    vorn::kMethodsEnd};

// Dealloc, traverse and clear all work from LoggerRefs, so an object field added to the struct
// must be listed there too, or it leaks and is hidden from the cycle collector.
PyType_Slot kSlots[] = {
    {Py_tp_new, vorn::SlotFn<&New>},
    {Py_tp_init, vorn::SlotFn<&Init>},
    {Py_tp_call, vorn::SlotFn<&Call>},
    {Py_tp_dealloc, vorn::SlotFn<&LoggerRefs::Dealloc>},
    {Py_tp_traverse, vorn::SlotFn<&LoggerRefs::Traverse>},
    {Py_tp_clear, vorn::SlotFn<&LoggerRefs::Clear>},
    {Py_tp_methods, kMethods},
    {Py_tp_members, kMembers},
    {Py_tp_getset, kGetSets},
    vorn::DocSlot("CLogger", kInitParams,
                  "A named logger, called as logger(text, *args); it writes nothing until SetOutputFile is given a "
                  "file."),
    {0, nullptr}};

PyType_Spec kSpec{.name = "zorezive._quickpath.CLogger",
                  .basicsize = sizeof(Self),
                  .flags = vorn::kGcTypeFlags,
                  .slots = kSlots};

// ---- the clock ----

constexpr vorn::Params kOutOfTimeParams{"OutOfTime", {"end_time"}};

PyObject* GetNowTimeScript(PyObject* /*module*/, PyObject* /*unused*/) {
  return PyFloat_FromDouble(_quickpath_api::GetNowTime());
}

PyObject* OutOfTimeScript(PyObject* /*module*/, PyObject* end_time) {
  const double end = PyFloat_AsDouble(end_time);
  // -1.0 is a valid deadline, so only a pending exception marks a failed conversion.
  if (end == -1.0 && PyErr_Occurred()) return nullptr;
  return PyBool_FromLong(_quickpath_api::OutOfTime(end));
}

}  // namespace

int AddLoggerClass(PyObject* module) {
  // The module state owns the class. AddHeapType's null result is stored as an empty reference,
  // which the next line reports as -1.
  gState->logger_class = PyRef::Steal(reinterpret_cast<PyObject*>(vorn::AddHeapType(module, &kSpec)));
  return gState->logger_class ? 0 : -1;
}

PyMethodDef kTimeRows[] = {
    vorn::MethodNoArgs<&GetNowTimeScript>("GetNowTime", "The current time, as time.time gives it."),
    vorn::MethodO<&OutOfTimeScript>(kOutOfTimeParams, "Whether the deadline has been reached."), vorn::kMethodsEnd};

}  // namespace zorezive::_quickpath
