// PrintScanQueues: a bounded text picture of the queue for diagnosis.
#include <Python.h>

#include "common/args.h"
#include "common/methods.h"
#include "zorezive/passplanner/passplanner.h"
#include "zorezive/passplanner/singlequeue.h"
#include "zorezive/passplanner/wrap.h"

namespace zorezive::passplanner {

namespace {

// Drops whatever the writer returns; only a raised exception counts as failure. The functions
// below stop at the first -1, so a writer that raises ends the dump midway with the earlier lines
// already written.
int Write(PyObject* write, PyObject* text) {
  const PyRef done = PyRef::Steal(PyObject_CallOneArg(write, text));
  return done ? 0 : -1;
}

// value goes to PyUnicode_FromFormat unchecked, so format must hold exactly one conversion, and
// one that takes an object, such as %R or %S.
int WriteFormat(PyObject* write, const char* format, PyObject* value) {
  const PyRef text = PyRef::Steal(PyUnicode_FromFormat(format, value));
  return text ? Write(write, text.get()) : -1;
}

int WriteText(PyObject* write, const char* text) {
  const PyRef line = PyRef::Steal(PyUnicode_FromString(text));
  return line ? Write(write, line.get()) : -1;
}

// One location's block; the number of lines counted, or -1.
long long WriteForLoc(PyObject* write, PyObject* loc, PyObject* names, long long loc_limit) {
  // The location line goes out before the limit is looked at, so the caller must pass a loc_limit
  // of at least 1; that line is the 1 that count starts from.
  if (WriteFormat(write, "  %R\n", loc) < 0) return -1;
  long long count = 1;
  const PyRef iter = PyRef::Steal(PyObject_GetIter(names));
  if (!iter) return -1;
  while (PyRef name = PyRef::Steal(PyIter_Next(iter.get()))) {
    // Tested only once a further name is in hand, so the ellipsis appears only when something is
    // left out. With loc_limit 3 and five names, the location and two names are written, then the
    // ellipsis, and 3 is returned; the ellipsis itself is not counted.
    if (count >= loc_limit) return WriteText(write, "    ...\n") < 0 ? -1 : count;
    if (WriteFormat(write, "    %S\n", name.get()) < 0) return -1;
    ++count;
  }
  // PyIter_Next gives null both at the end and on failure; only the pending exception tells the
  // two apart.
  return PyErr_Occurred() ? -1 : count;
}

// Lists up to limit entries of a sequence of keys, with header and cut.
int WriteSection(PyObject* write, PyObject* keys, const char* header, const char* line, long long limit) {
  // The unchecked list macros need a real list, which is why the caller copies its containers with
  // PyDict_Keys and PySequence_List first.
  const Py_ssize_t n = PyList_GET_SIZE(keys);
  // An empty section writes nothing, not even its header.
  if (n == 0) return 0;
  const PyRef count = PyRef::Steal(PyLong_FromSsize_t(n));
  if (!count || WriteFormat(write, header, count.get()) < 0) return -1;
  for (Py_ssize_t i = 0; i < n && i < limit; ++i) {
    if (WriteFormat(write, line, PyList_GET_ITEM(keys, i)) < 0) return -1;
  }
  return n >= limit ? WriteText(write, "  ...\n") : 0;
}

constexpr vorn::Params kPrintParams{"PrintScanQueues", {"write=None", "limit=100"}, 0};

PyObject* PyPrintScanQueues(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kPrintParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  Q* const queue = ReadyQueue(self);
  if (!queue) return nullptr;
  PyRef write = PyRef::Borrow(arg[0] ? arg[0] : Py_None);
  if (write.get() == Py_None) {
    // PySys_GetObject sets no exception when the name is missing, so the error has to be raised
    // here.
    PyObject* const out = PySys_GetObject("stdout");
    if (!out) {
      PyErr_SetString(PyExc_RuntimeError, "lost sys.stdout");
      return nullptr;
    }
    write = PyRef::Steal(PyObject_GetAttr(out, gState->name_write.get()));
    if (!write) return nullptr;
  }
  long long limit = 100;
  if (arg[1]) {
    if (!PyLong_Check(arg[1])) {
      PyErr_Format(PyExc_TypeError, "limit must be an integer, not %.200s", Py_TYPE(arg[1])->tp_name);
      return nullptr;
    }
    limit = PyLong_AsLongLong(arg[1]);
    // -1 is also a valid limit, so the pending exception decides whether the conversion failed.
    if (limit == -1 && PyErr_Occurred()) return nullptr;
  }
  if (WriteText(write.get(), "_CScanQueue contents:\n") < 0) return nullptr;
  // Shared by all the queues and not reset between them. Once it reaches limit, each later queue
  // still gets its header line, followed by an ellipsis in place of its locations.
  long long lines = 0;
  // The writer can be script code that changes the queue while it is being printed; the copy keeps
  // the loop bounds and the single queues valid.
  const PyRef queues = PyRef::Steal(PySequence_List(queue->_fOrderedQueues));
  if (!queues) return nullptr;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(queues.get()); ++i) {
    SingleQueueObject* const single = vorn::As<SingleQueueObject>(PyList_GET_ITEM(queues.get(), i));
    const PyRef header = PyRef::Steal(PyUnicode_FromFormat(" Scan queue for %S; priority=%lld count=%zd\n",
                                                           single->fScanName, static_cast<long long>(single->fPriority),
                                                           SingleLength(single)));
    if (!header || Write(write.get(), header.get()) < 0) return nullptr;
    const PyRef keys = QueueKeys(single);
    if (!keys) return nullptr;
    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(keys.get()) && lines < limit; ++j) {
      PyObject* const loc = PyList_GET_ITEM(keys.get(), j);
      const PyRef names = QueuedNamesOf(single, loc);
      if (!names) return nullptr;
      // The loop condition keeps this remainder positive: with limit 100 and 97 lines used, the
      // block may take 3.
      const long long counted = WriteForLoc(write.get(), loc, names.get(), limit - lines);
      if (counted < 0) return nullptr;
      lines += counted;
    }
    if (lines >= limit && WriteText(write.get(), "  ...\n") < 0) return nullptr;
  }
  // The two waiting sections each get the full limit, whatever the queues above have used.
  const PyRef waiting = PyRef::Steal(PyDict_Keys(queue->_fWaitingForInspectByLoc));
  if (!waiting || WriteSection(write.get(), waiting.get(), "Waiting for %S remote files to be inspected\n",
                               "  File: %R\n", limit) < 0) {
    return nullptr;
  }
  const PyRef data = PyRef::Steal(PySequence_List(queue->_fScanItemsWaitingForData));
  if (!data || WriteSection(write.get(), data.get(), "Waiting for remote on %S scans\n", "  Scan: %R\n", limit) < 0) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

}  // namespace

PyMethodDef kDumpRows[] = {
    vorn::Method<&PyPrintScanQueues>(kPrintParams, "Writes the queue's contents, at most limit lines per part."),
    vorn::kMethodsEnd};

}  // namespace zorezive::passplanner
