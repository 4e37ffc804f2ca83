// Script forms of the small primitives that importers compile in.
#include "common/args.h"
#include "common/methods.h"
#include "zorezive/_quickpath/quickpath.h"

namespace zorezive::_quickpath {
namespace {

namespace api = _quickpath_api;

// Wraps the small inline helpers of the public header as Python functions. A wrapper unpacks or
// converts its arguments, calls one helper in api and turns the C result into a bool, int or float
// object. Failures travel as sentinels (false, -1, -1.0) beside a set Python exception; where a
// sentinel is also a valid value, PyErr_Occurred decides between the two. kPrimitiveRows is the
// table that module.cpp joins into the module.
constexpr vorn::Params kStrInStrParams{"StrInStr", {"sub", "whole"}};
constexpr vorn::Params kIsAlnumParams{"IsAlnum", {"c"}};
constexpr vorn::Params kIsDigitParams{"IsDigit", {"c"}};
constexpr vorn::Params kSetInplaceOrParams{"PySet_InplaceOr", {"set_obj", "to_add"}};
constexpr vorn::Params kULongLongValueForDoubleBitsParams{"ULongLongValueForDoubleBits", {"d"}};
constexpr vorn::Params kDoubleValueForULongLongBitsParams{"DoubleValueForULongLongBits", {"n"}};
constexpr vorn::Params kDoubleValueForPyIntBitsParams{"DoubleValueForPyIntBits", {"n"}};
constexpr vorn::Params kLocationsEqualParams{"LocationsEqual", {"loc1", "loc2"}};

// An integer in the signed byte range; false with an exception set.
bool AsSignedChar(PyObject* value, char* out) {
  int overflow = 0;
  const long c = PyLong_AsLongAndOverflow(value, &overflow);
  // An int beyond the range of long also returns -1, but with overflow set and no exception, so it
  // passes this test and is refused by the range check. A plain -1 passes both and is accepted.
  if (c == -1 && PyErr_Occurred()) return false;
  if (overflow == 0 && c >= -128 && c <= 127) {
    *out = static_cast<char>(c);
    return true;
  }
  // Bytes above 127 have to be given in signed form: 200 ends here, while -56, the same eight
  // bits, is accepted.
  PyErr_SetString(PyExc_OverflowError, "value too large to convert to char");
  return false;
}

// Whether an int is below zero; -1 with an exception set.
int IsNegative(PyObject* n) {
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(n, &overflow);
  if (value == -1 && PyErr_Occurred()) return -1;
  // An int too big for long still has a known sign: -2**70 sets overflow to -1 and counts as
  // negative, 2**70 sets it to 1 and does not.
  return overflow < 0 || (overflow == 0 && value < 0);
}

// For helpers that answer 1, 0 or -1 with an exception set. Passing -1 straight to PyBool_FromLong
// would give True with an exception pending.
PyObject* FromBoolResult(int result) {
  if (result < 0) return nullptr;
  return PyBool_FromLong(result);
}

PyObject* StrInStrScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kStrInStrParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return FromBoolResult(api::StrInStr(arg[0], arg[1]));
}

PyObject* IsAlnumScript(PyObject* /*module*/, PyObject* c) {
  char ch;
  if (!AsSignedChar(c, &ch)) return nullptr;
  return PyBool_FromLong(api::IsAlnum(ch));
}

PyObject* IsDigitScript(PyObject* /*module*/, PyObject* c) {
  char ch;
  if (!AsSignedChar(c, &ch)) return nullptr;
  return PyBool_FromLong(api::IsDigit(ch));
}

PyObject* PySetInplaceOrScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kSetInplaceOrParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  // The first argument is changed in place; the returned bool only tells whether it gained
  // elements.
  return FromBoolResult(api::PySet_InplaceOr(arg[0], arg[1]));
}

PyObject* ULongLongValueForDoubleBitsScript(PyObject* /*module*/, PyObject* d) {
  const double value = PyFloat_AsDouble(d);
  // -1.0 is an ordinary float with a bit pattern of its own, so the value alone does not show a
  // failed conversion.
  if (value == -1.0 && PyErr_Occurred()) return nullptr;
  return PyLong_FromUnsignedLongLong(api::ULongLongValueForDoubleBits(value));
}

PyObject* DoubleValueForULongLongBitsScript(PyObject* /*module*/, PyObject* n) {
  // Negative ints are turned away here with their own message. Objects that are not ints skip the
  // test and get the TypeError of PyLong_AsUnsignedLongLong.
  if (PyLong_Check(n)) {
    const int negative = IsNegative(n);
    if (negative < 0) return nullptr;
    if (negative) {
      PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned PY_LONG_LONG");
      return nullptr;
    }
  }
  const unsigned long long bits = PyLong_AsUnsignedLongLong(n);
  // The error value equals 2**64 - 1, which is a valid pattern, hence the second test. 2**64
  // itself does not fit and raises OverflowError.
  if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(api::DoubleValueForULongLongBits(bits));
}

PyObject* DoubleValueForPyIntBitsScript(PyObject* /*module*/, PyObject* n) {
  const double value = api::DoubleValueForPyIntBits(n);
  // There is no sign check as in the function above, because n is taken modulo 2**64: -1 and 2**64
  // - 1 name the same pattern. A result of -1.0 may be genuine.
  if (value == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(value);
}

PyObject* LocationsEqualScript(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* arg[2];
  if (!kLocationsEqualParams.Unpack(args, nargs, kwnames, arg)) return nullptr;
  return PyBool_FromLong(api::LocationsEqual(arg[0], arg[1]));
}

}  // namespace

// A two-argument row names the same Params object that its function unpacks with, so a parameter
// list is edited in one place.
PyMethodDef kPrimitiveRows[] = {
    vorn::Method<&StrInStrScript>(kStrInStrParams, "Whether the bytes sub occur in the bytes whole."),
    vorn::MethodO<&IsAlnumScript>(kIsAlnumParams, "Whether the byte value c is an ASCII letter or digit."),
    vorn::MethodO<&IsDigitScript>(kIsDigitParams, "Whether the byte value c is an ASCII digit."),
    vorn::Method<&PySetInplaceOrScript>(kSetInplaceOrParams, "set_obj |= to_add; whether set_obj grew."),
    vorn::MethodO<&ULongLongValueForDoubleBitsScript>(kULongLongValueForDoubleBitsParams,
                                                      "The 64-bit pattern of the float d."),
    vorn::MethodO<&DoubleValueForULongLongBitsScript>(kDoubleValueForULongLongBitsParams,
                                                      "The float whose 64-bit pattern is n (0 <= n < 2**64)."),
    vorn::MethodO<&DoubleValueForPyIntBitsScript>(kDoubleValueForPyIntBitsParams,
                                                  "The float whose 64-bit pattern is n modulo 2**64."),
    vorn::Method<&LocationsEqualScript>(kLocationsEqualParams, "Whether both are the same object."),
    vorn::kMethodsEnd};

}  // namespace zorezive::_quickpath
