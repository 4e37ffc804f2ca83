/* The baseline of bench/tracer_overhead.py: a native trace function that does
 * nothing (it answers 0 to every event), the least any native tracer costs.
 * Built by the benchmark for each interpreter with that interpreter's own
 * headers; the same source serves 2.7 and 3.x.
 *
 *   noop_trace.start()          sets the no-op trace function in this thread
 *   noop_trace.stop()           removes it
 *   noop_trace.measure(fn, arg) calls fn(arg): under callgrind the benchmark
 *                               counts only the instructions run inside
 *                               noop_trace_measured (--toggle-collect)
 */
#include <Python.h>
#include <frameobject.h> /* PyFrameObject under 2.7 */

static int noop_trace_function(PyObject *obj, PyFrameObject *frame, int what, PyObject *arg) {
  (void)obj;
  (void)frame;
  (void)what;
  (void)arg;
  return 0;
}

static PyObject *noop_trace_start(PyObject *self, PyObject *unused) {
  (void)self;
  (void)unused;
  PyEval_SetTrace(noop_trace_function, NULL);
  Py_RETURN_NONE;
}

static PyObject *noop_trace_stop(PyObject *self, PyObject *unused) {
  (void)self;
  (void)unused;
  PyEval_SetTrace(NULL, NULL);
  Py_RETURN_NONE;
}

/* Not inlined and not static: callgrind finds it by this name. */
__attribute__((noinline)) PyObject *noop_trace_measured(PyObject *fn, PyObject *arg) {
  return PyObject_CallFunctionObjArgs(fn, arg, NULL);
}

static PyObject *noop_trace_measure(PyObject *self, PyObject *args) {
  PyObject *fn;
  PyObject *arg;
  (void)self;
  if (!PyArg_ParseTuple(args, "OO:measure", &fn, &arg)) return NULL;
  return noop_trace_measured(fn, arg);
}

static PyMethodDef noop_trace_methods[] = {
    {"start", noop_trace_start, METH_NOARGS, "Set the no-op trace function in this thread."},
    {"stop", noop_trace_stop, METH_NOARGS, "Remove this thread's trace function."},
    {"measure", noop_trace_measure, METH_VARARGS, "measure(fn, arg): fn(arg), the measured region."},
    {NULL, NULL, 0, NULL}};

#if PY_MAJOR_VERSION >= 3
static struct PyModuleDef noop_trace_module = {PyModuleDef_HEAD_INIT, "noop_trace", NULL, -1,
                                               noop_trace_methods};

PyMODINIT_FUNC PyInit_noop_trace(void) { return PyModule_Create(&noop_trace_module); }
#else
PyMODINIT_FUNC initnoop_trace(void) { Py_InitModule("noop_trace", noop_trace_methods); }
#endif
