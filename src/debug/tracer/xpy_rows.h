// The module's functions as scripts see them. Each function has one
// parameter list, declared next to it, holding its name, its parameters'
// names and how the interpreter's PyArg_ParseTuple converts them; its method
// row and its docstring, which starts with the text signature help() and
// inspect.signature() read, are made from that list:
//
//   constexpr XParams kClearBreaksParams{"clear_breaks", {"file", "line"}, "si"};
//
//   PyObject* ClearBreaks(PyObject*, PyObject* args) {
//     const char* file = nullptr;
//     int line = 0;
//     if (!kClearBreaksParams.Parse(args, &file, &line)) return nullptr;
//     ...
//   }
//
//   const XPyMethodDef kBreakpointRows[] = {
//       XMethod<&ClearBreaks>(kClearBreaksParams, "Removes the breakpoints on that line."),
//       kXMethodsEnd};
//
// gives clear_breaks.__doc__ "clear_breaks($module, file, line, /)\n--\n\n"
// followed by the summary. Every row is METH_VARARGS, the one convention
// every interpreter the tracer supports shares, so parameters are taken by
// position only (the "/"); the import hook, which forwards keywords, is the
// one row with METH_KEYWORDS and shows "*args, **kwargs".
//
// The tracer includes no interpreter header, so this is its own small copy of
// what the other modules take from src/common: one list per function, rows
// and text signatures made from it, and area rows joined where the module is
// made. Every row goes through XPyGuard (xpy_guard.h).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include "debug/tracer/xpy_api.h"
#include "debug/tracer/xpy_guard.h"

// The name PyArg_ParseTuple's messages give the function: its own, the same
// after "tracer_" (the wording several functions have always had), or none
// ("function takes exactly 2 arguments").
enum class XErrorName { kOwn, kTracerPrefixed, kNone };

namespace xpy_rows {

inline constexpr std::size_t kFormatCapacity = 64;

// Reached only while a parameter list is checked at compile time: the build
// fails there, naming the fault.
void converters_do_not_match_the_parameter_names();
void converters_take_no_optional_part_or_function_name();
void conversion_format_too_long();

constexpr std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// Units of a PyArg_ParseTuple format made of single-letter codes, each
// perhaps followed by a modifier ('!', '#', '*', '&').
constexpr std::size_t ConverterUnits(const char* converters) {
  std::size_t units = 0;
  for (const char* c = converters; *c != '\0'; ++c) {
    if (*c == '|' || *c == ':' || *c == ';' || *c == '(' || *c == '$') {
      converters_take_no_optional_part_or_function_name();
    }
    if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z')) ++units;
  }
  return units;
}

// Named parameters: the ones not starting with '*' ("*args", "**kwargs").
constexpr std::size_t NamedCount(const char* const* names, std::size_t count) {
  std::size_t named = 0;
  for (std::size_t i = 0; i < count; ++i) named += names[i][0] != '*' ? 1 : 0;
  return named;
}

// converters + ":" + the name messages show.
constexpr void BuildFormat(char (&out)[kFormatCapacity], const char* name, const char* converters, XErrorName shown) {
  std::size_t n = 0;
  auto append = [&](const char* text) {
    for (const char* c = text; *c != '\0'; ++c) {
      if (n + 1 >= kFormatCapacity) conversion_format_too_long();
      out[n++] = *c;
    }
  };
  append(converters);
  if (shown != XErrorName::kNone) append(":");
  if (shown == XErrorName::kTracerPrefixed) append("tracer_");
  if (shown != XErrorName::kNone) append(name);
  out[n] = '\0';
}

// The parts every parameter list shares: the name, and the conversion
// format when PyArg_ParseTuple converts the arguments.
class XParamsBase {
 public:
  const char* name;  // the function's name in the module

  // Converts the argument tuple into `out...` (as PyArg_ParseTuple does,
  // in the order of the converters); false with TypeError set. Only for a
  // list made with converters.
  template <class... Out>
  bool Parse(PyObject* args, Out... out) const {
    return xpy.PyArg_ParseTuple(args, format_, out...) != 0;
  }

 protected:
  consteval XParamsBase(const char* function_name, std::size_t named, const char* converters, XErrorName shown)
      : name(function_name) {
    if (converters == nullptr) return;
    if (ConverterUnits(converters) != named) converters_do_not_match_the_parameter_names();
    BuildFormat(format_, function_name, converters, shown);
  }

 private:
  char format_[kFormatCapacity] = {};
};

}  // namespace xpy_rows

// The parameter list of a function taking N parameters, each required and
// taken by position. `converters` is the function's PyArg_ParseTuple format
// without its ":name" (one unit per parameter); null when the function reads
// its argument tuple itself.
template <std::size_t N>
class XParams : public xpy_rows::XParamsBase {
 public:
  consteval XParams(const char* function_name, const char* const (&parameter_names)[N],
                    const char* converters = nullptr, XErrorName shown = XErrorName::kOwn)
      : XParamsBase(function_name, xpy_rows::NamedCount(parameter_names, N), converters, shown) {
    for (std::size_t i = 0; i < N; ++i) names[i] = parameter_names[i];
  }

  const char* names[N] = {};
};

// A function without parameters (written XParams<0>). With converters ""
// it refuses any argument; without, it does not look at its arguments.
template <>
class XParams<0> : public xpy_rows::XParamsBase {
 public:
  consteval explicit XParams(const char* function_name, const char* converters = nullptr,
                             XErrorName shown = XErrorName::kOwn)
      : XParamsBase(function_name, 0, converters, shown) {}

  static constexpr const char* const* names = nullptr;
};

namespace xpy_rows {

// "name($module, a, b, /)\n--\n\n" followed by the summary, kept for the
// process (the module's rows point at it). `positional` adds the "/" after
// the named parameters.
const char* SignatureDoc(const char* name, const char* const* names, std::size_t count, bool positional,
                         const char* summary);

template <class Sig>
struct RowFlags;
template <>
struct RowFlags<PyObject*(PyObject*, PyObject*)> {
  static constexpr int kFlags = kMethVarargs;
};
template <>
struct RowFlags<PyObject*(PyObject*, PyObject*, PyObject*)> {
  static constexpr int kFlags = kMethVarargs | kMethKeywords;
};

}  // namespace xpy_rows

// The row of Fn, guarded: (self, args) takes its arguments by position,
// (self, args, kwargs) also by keyword.
template <auto Fn, std::size_t N>
XPyMethodDef XMethod(const XParams<N>& params, const char* summary) {
  constexpr int flags = xpy_rows::RowFlags<std::remove_pointer_t<decltype(Fn)>>::kFlags;
  PyCFunction function = nullptr;
  if constexpr ((flags & kMethKeywords) != 0) {
    // The interpreter calls a METH_KEYWORDS row with three arguments.
    function = reinterpret_cast<PyCFunction>(XPyGuard<Fn>);
  } else {
    function = XPyGuard<Fn>;
  }
  return {params.name, function, flags,
          xpy_rows::SignatureDoc(params.name, params.names, N, (flags & kMethKeywords) == 0, summary)};
}

inline constexpr XPyMethodDef kXMethodsEnd{nullptr, nullptr, 0, nullptr};

// The rows of the area files as one table (each area's array ends with its
// end row), kept for the process. Area rows are made when their files load,
// in no set order, so they are joined where the module is made, never in
// another static initializer.
XPyMethodDef* XJoinRows(std::initializer_list<const XPyMethodDef*> areas);
