// Binding against a process that offers a module-creation function but none
// of the interpreter's other entries: every missing name is reported and the
// binding refuses to complete, so nothing is ever called through a null
// member.

#include <gtest/gtest.h>

#include <string>

#include "debug/tracer/xpy_api.h"

// Found by the binding through the program's global symbols (the test binary
// exports its symbols).
extern "C" __attribute__((visibility("default"))) void* PyModule_Create2(void*, int) { return nullptr; }

namespace {

TEST(Binding, MissingRequiredEntriesFailTheInitialisation) {
  testing::internal::CaptureStderr();
  const int result = XPy_Initialize(nullptr);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(xpy.initialized, 0);
  EXPECT_EQ(xpy.failed_to_initialize, 0);
  EXPECT_GT(xpy.missing_required, 0);
  EXPECT_NE(errors.find("GetPtr() failed for Py_BuildValue\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("GetUnicodeFunction() failed for: _AsEncodedString\n"), std::string::npos) << errors;
  // Optional entries are silent; the fallback routines stand in.
  EXPECT_EQ(errors.find("_PyCode_GetExtra"), std::string::npos);
  EXPECT_EQ(xpy.PyLong_AsSsize_t, &Backup_PyLong_AsSsize_t);
  EXPECT_EQ(xpy._PyUnicode_AsString, &Backup_PyUnicode_AsString);
  // The module is not created on top of a failed binding.
  testing::internal::CaptureStderr();
  XPyMethodDef methods[] = {{nullptr, nullptr, 0, nullptr}};
  EXPECT_EQ(XPy_InitModule("stepcore", methods), nullptr);
  testing::internal::GetCapturedStderr();
}

}  // namespace
