// Every record blob written reads back equal, through the operation table
// as the record cache reads it: random records (names and info bytes full of
// separators, empty pieces and non-ASCII text) written with WriteNestRecord
// and read with ReadNestRecord; with bytes appended the result is the same,
// and every strict prefix reads as None.
#include <Python.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/pyref.h"
#include "common/types.h"
#include "zorezive/nestrecord/nestrecord_api.h"
#include "zorezive/nestrecord/tokentable.h"
#include "zorezive/textkit/textkit_api.h"

namespace {

namespace api = zorezive::nestrecord_api;
using vorn::PyRef;

// Starts one Python interpreter for the whole test program, binds the native modules and then
// sends 3000 pseudo-random records through a write, a read and a second write. The helpers build
// texts, name maps and records from one generator, and a single serializer is reused throughout,
// so state left over from one blob could upset the next. Comparisons allow for one planned
// difference: some empty maps come back as None.
class Interpreter : public ::testing::Environment {
 public:
  // The interpreter must run before either Bind, since binding imports Python modules. A fatal
  // failure here makes gtest skip the tests, so they never run on unbound tables.
  void SetUp() override {
    Py_Initialize();  // PYTHONPATH names the built tree and the stand-ins
    ASSERT_EQ(zorezive::textkit_api::Bind(), 0);
    ASSERT_EQ(api::Bind(), 0) << Error();
  }
  // Takes the pending error and clears it. PyErr_Fetch hands over three references, any of which
  // may be null, hence the XDECREFs. Without a value the type is printed, and without an error the
  // text is empty.
  static std::string Error() {
    if (!PyErr_Occurred()) return {};
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    const PyRef text = PyRef::Steal(PyObject_Str(value ? value : type));
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text ? PyUnicode_AsUTF8(text.get()) : "?";
  }
};
// Registered during static initialization, before main runs. Gtest takes ownership of the
// environment and deletes it; the variable exists only to make the call happen.
const auto* const gInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

// Text made of the pieces a record's strings are cut into, and then some.
std::string RandomText(std::mt19937& rng) {
  // Each piece is complete UTF-8, for example the two bytes \xc3\xa9 together, so any joining of
  // pieces still passes the strict decoding in Str.
  static const char* const kPieces[] = {"",
                                        " ",
                                        "(",
                                        ")",
                                        ",",
                                        ".",
                                        "[",
                                        "]",
                                        ":c",
                                        ":n3",
                                        "m",
                                        "self",
                                        "f",
                                        "os.path",
                                        ";",
                                        "\xc3\xa9",
                                        "\xe2\x82\xac",
                                        "x|0|",
                                        "*",
                                        "\x01"};
  std::uniform_int_distribution<int> count(0, 8);
  // The distribution includes both ends, so the upper bound is the last index, not the size.
  std::uniform_int_distribution<size_t> which(0, std::size(kPieces) - 1);
  std::string text;
  for (int i = count(rng); i > 0; --i) text += kPieces[which(rng)];
  return text;
}

// The length is passed explicitly, so NUL bytes inside the string survive. The blobs with appended
// data depend on this.
PyRef Bytes(const std::string& s) { return PyRef::Steal(PyBytes_FromStringAndSize(s.data(), s.size())); }
PyRef Str(const std::string& s) { return PyRef::Steal(PyUnicode_DecodeUTF8(s.data(), s.size(), "strict")); }

// A name map of a few entries, or None, or empty.
PyRef RandomMap(std::mt19937& rng) {
  // A draw of 0 gives None, 1 an empty dict, and 2 to 5 insert one to four entries. Random keys
  // may coincide, in which case the later value replaces the earlier and the dict is smaller.
  std::uniform_int_distribution<int> shape(0, 5);
  const int n = shape(rng);
  if (n == 0) return PyRef::Borrow(Py_None);
  PyRef d = PyRef::Steal(PyDict_New());
  for (int i = 1; i < n; ++i) {
    const PyRef key = Str(RandomText(rng)), value = Bytes(RandomText(rng));
    PyDict_SetItem(d.get(), key.get(), value.get());
  }
  return d;
}

PyRef Location() {
  const PyRef module = vorn::Import("vornbase.location");
  return PyRef::Steal(PyObject_CallMethod(module.get(), "CreateFromUrl", "s", "file:///roundtrip.py"));
}

PyRef RandomRecord(std::mt19937& rng, PyObject* loc) {
  const PyRef scope = Str(RandomText(rng).empty() ? "" : "C.f");
  const PyRef key = PyRef::Steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(api::NestRecordKeyClass), "OOsOO",
                                                       loc, scope.get(), ":p", loc, scope.get()));
  const PyRef ibytes = Bytes(RandomText(rng));
  std::bernoulli_distribution coin;
  // The coin is the only argument that draws from the generator, so the unspecified order in which
  // arguments are evaluated cannot change the sequence of records.
  PyRef record =
      PyRef::Steal(PyObject_CallFunction(reinterpret_cast<PyObject*>(api::NestRecordClass), "OOdOO", key.get(),
                                         ibytes.get(), 1234.5, Py_False, coin(rng) ? Py_True : Py_False));
  auto* const r = vorn::As<api::NestRecordObject>(record.get());
  // This map is never left as None: a None draw becomes an empty dict. The test therefore compares
  // type_equivs directly, while the other three maps go through Normal.
  PyRef plain = RandomMap(rng);
  if (plain.get() == Py_None) plain = PyRef::Steal(PyDict_New());
  // Py_SETREF stores the new map before dropping the old one, and release passes ownership to the
  // field.
  Py_SETREF(r->type_equivs, plain.release());
  Py_SETREF(r->_domains, RandomMap(rng).release());
  Py_SETREF(r->inst_type_equivs, RandomMap(rng).release());
  Py_SETREF(r->_inst_domains, RandomMap(rng).release());
  return record;
}

// The map as it reads back: an empty map reads as None.
PyObject* Normal(PyObject* map) { return map == Py_None || PyDict_GET_SIZE(map) == 0 ? Py_None : map; }

// A comparison that raises returns -1, which counts as unequal here rather than as true.
bool Equal(PyObject* a, PyObject* b) { return PyObject_RichCompareBool(a, b, Py_EQ) == 1; }

TEST(NestRecordRoundTrip, EveryBlobWrittenReadsBackEqual) {
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may differ between libraries.
  std::mt19937 rng(20261214);
  const PyRef loc = Location();
  ASSERT_TRUE(loc) << Interpreter::Error();
  const PyRef serializer =
      PyRef::Steal(PyObject_CallNoArgs(reinterpret_cast<PyObject*>(api::NestRecordSerializerClass)));
  auto* const s = vorn::As<api::NestRecordSerializerObject>(serializer.get());
  const PyRef mtime = PyRef::Steal(PyFloat_FromDouble(1234.5));
  for (int round = 0; round < 3000; ++round) {
    const PyRef record = RandomRecord(rng, loc.get());
    ASSERT_TRUE(record) << Interpreter::Error();
    auto* const written = vorn::As<api::NestRecordObject>(record.get());
    const PyRef blob = PyRef::Steal(PyObject_CallMethod(serializer.get(), "WriteNestRecord", "O", record.get()));
    ASSERT_TRUE(blob) << Interpreter::Error();
    ASSERT_EQ(s->fTokens->size(), 0u) << "the serializer is empty between blobs";

    const std::string bytes(PyBytes_AS_STRING(blob.get()), PyBytes_GET_SIZE(blob.get()));
    // The explicit 16 is needed because the text starts with a NUL, which would otherwise end it
    // at once. The "1" is a separate literal because \01 would be read as a single octal escape.
    for (const std::string& data : {bytes, bytes + std::string("\0class\0imports\0"
                                                               "1",
                                                               16)}) {
      const PyRef input = Bytes(data);
      const PyRef read =
          PyRef::Steal(api::NestRecordSerializerTable->ReadNestRecord(s, written->key, mtime.get(), 0, input.get()));
      // A null means an error and None means an unreadable blob; either one fails the round.
      ASSERT_TRUE(read && read.get() != Py_None) << "round " << round << ": " << Interpreter::Error();
      auto* const r = vorn::As<api::NestRecordObject>(read.get());
      EXPECT_TRUE(Equal(r->key, written->key));
      EXPECT_TRUE(Equal(r->scope_ibytes, written->scope_ibytes));
      EXPECT_EQ(r->scope_kind, written->scope_kind);
      EXPECT_TRUE(Equal(r->type_equivs, written->type_equivs)) << "round " << round;
      EXPECT_TRUE(Equal(r->_domains, Normal(written->_domains)));
      EXPECT_TRUE(Equal(r->inst_type_equivs, Normal(written->inst_type_equivs)));
      EXPECT_TRUE(Equal(r->_inst_domains, Normal(written->_inst_domains)));
      EXPECT_EQ(r->does_not_exist, written->does_not_exist);
      // Written again, the record read back gives the same bytes.
      const PyRef again = PyRef::Steal(PyObject_CallMethod(serializer.get(), "WriteNestRecord", "O", read.get()));
      ASSERT_TRUE(again) << Interpreter::Error();
      // Compared with the original blob even when the input had bytes appended, which shows that
      // the extra bytes leave no trace in the record.
      EXPECT_TRUE(Equal(again.get(), blob.get())) << "round " << round;
    }
    // Trying every cut costs one read per byte of the blob, so only 300 of the 3000 rounds do it.
    if (round % 10 == 0) {
      // Runs from the empty blob up to one byte short of the whole; the full length is left out
      // because it must read successfully.
      for (size_t cut = 0; cut < bytes.size(); ++cut) {
        const PyRef prefix = Bytes(bytes.substr(0, cut));
        const PyRef read =
            PyRef::Steal(api::NestRecordSerializerTable->ReadNestRecord(s, written->key, mtime.get(), 0, prefix.get()));
        ASSERT_EQ(read.get(), Py_None) << "a blob cut at " << cut << " of " << bytes.size() << " reads as None";
      }
    }
  }
}

}  // namespace
