// GetAllOpenFDs: the open descriptors as a list.
#include <cerrno>

#include "common/methods.h"
#include "common/pyref.h"
#include "vornutils/hostbits/fds.h"
#include "vornutils/hostbits/hostbits.h"

namespace vornutils::hostbits {

namespace {

// Probes below the soft limit: the way where /proc is missing.
bool ProbeWithinLimit(std::vector<int>& fds) {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    PyErr_SetFromErrno(PyExc_OSError);
    return false;
  }
  // A soft limit of 1024 probes 0 to 1023; an unlimited one probes the numbers below
  // kDefaultFdCeiling.
  fds = ProbeOpenFds(ProbeBound(limit.rlim_cur));
  return true;
}

PyObject* GetAllOpenFDs(PyObject*, PyObject*) {
  // Only nullopt leads to probing; an empty vector counts as an answer.
  std::optional<std::vector<int>> from_proc = OpenFdsFromProc();
  std::vector<int> fds;
  if (from_proc) {
    fds = std::move(*from_proc);
  } else if (!ProbeWithinLimit(fds)) {
    return nullptr;
  }
  // The slots start out null, so each must be filled before the list is returned. PyList_SET_ITEM
  // takes over the reference to the number, and an early return drops the partly filled list.
  vorn::PyRef list = vorn::PyRef::Steal(PyList_New(static_cast<Py_ssize_t>(fds.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < fds.size(); ++i) {
    PyObject* const number = PyLong_FromLong(fds[i]);
    if (!number) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), number);
  }
  return list.release();
}

}  // namespace

PyMethodDef kDescriptorRows[] = {
    vorn::MethodNoArgs<&GetAllOpenFDs>("GetAllOpenFDs", "Return list of all open file descriptors"), vorn::kMethodsEnd};

}  // namespace vornutils::hostbits
