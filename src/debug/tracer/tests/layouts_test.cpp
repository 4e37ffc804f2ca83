// Offsets computed from the structure layout lists.

#include <gtest/gtest.h>

#include "debug/tracer/xpy_api.h"

namespace {

using namespace xpy_layouts;

// Runs the offset tests under a chosen object header size. The offsets live in the global xpy,
// which the layout functions read, so each test saves them first and puts them back afterwards.
class Layouts : public ::testing::TestWithParam<int> {
 protected:
  // The parameter is the extra header size of a reference-tracing build.
  void SetUp() override {
    saved_ = xpy.pyobject_offsets;
    xpy.pyobject_offsets = {GetParam(), 8 + GetParam()};
  }
  void TearDown() override { xpy.pyobject_offsets = saved_; }
  XPyObjectOffsets saved_{};
};

TEST_P(Layouts, FrameFieldsOf37) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "offsets below are those of a 64-bit build";
  const Py_ssize_t shift = GetParam();
  const struct {
    const char* name;
    Py_ssize_t offset;
  } cases[] = {{"f_back", 24},          {"f_trace", 80}, {"f_trace_lines", 88}, {"f_trace_opcodes", 89},
               {"f_gen", 96},           {"f_lasti", 104}, {"f_lineno", 108},    {"f_iblock", 112}};
  // The shift can simply be added because 16 is a multiple of 8 and leaves the padding unchanged:
  // f_gen, aligned up from 90 to 96, moves to 112.
  for (const auto& c : cases) EXPECT_EQ(FindFieldOffsetMissingOk(c.name, frame_fields_py3d7), c.offset + shift) << c.name;
}

INSTANTIATE_TEST_SUITE_P(ReleaseAndTraceRefs, Layouts, ::testing::Values(0, 16));

TEST(LayoutLists, SizesMissingRowsAndUnfilledSizes) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "sizes below are those of a 64-bit build";
  // This test has no fixture to restore the global. The checks below are EXPECT, not ASSERT, so a
  // failure still reaches the restoring line at the end.
  const XPyObjectOffsets saved = xpy.pyobject_offsets;
  xpy.pyobject_offsets = {0, 8};
  EXPECT_EQ(FindSizeOfAllFields(py3d7_main_interpreter_config_fields), 80);
  EXPECT_EQ(FindFieldOffsetMissingOk("no_such_field", frame_fields_py3d10), -1);
  EXPECT_EQ(FindFieldOffsetMissingOk("use_tracing", py3d10_tstate_fields), -1);
  EXPECT_EQ(FindFieldOffsetMissingOk("m_name", py3_mod_def_fields), 40);
  // The configuration row of 3.8 is unsized until initialisation fills it in.
  XPy_FieldWithSize state[] = {{"next", 8}, {"config", -1}, {"eval_frame", 8}, {nullptr, 0}};
  // One row of size -1 makes the total and the offsets after it unknown, while "next", which lies
  // before it, keeps offset 0.
  EXPECT_EQ(FindSizeOfAllFields(state), -1);
  EXPECT_EQ(FindFieldOffsetMissingOk("eval_frame", state), -1);
  EXPECT_EQ(FindFieldOffsetMissingOk("next", state), 0);
  SetFieldSize(state, "config", 12);
  EXPECT_EQ(FindFieldOffsetMissingOk("eval_frame", state), 24);  // 8 + 12, aligned to 8
  EXPECT_EQ(FindSizeOfAllFields(state), 32);
  const XPy_FieldWithSize empty[] = {{nullptr, 0}};
  EXPECT_EQ(FindSizeOfAllFields(empty), 0);
  EXPECT_EQ(FindFieldOffsetMissingOk("x", empty), -1);
  // While the header itself is being measured, a header row is unknown.
  xpy.pyobject_offsets = {-1, -1};
  EXPECT_EQ(FindFieldOffsetMissingOk("f_back", frame_fields_py3d7), -1);
  xpy.pyobject_offsets = saved;
}

}  // namespace
