// Public interface of zorezive.sprout, the grammar parser: the layouts and
// operation tables of NodeConverter and Parser, and the ParseError class.
//
// An importing module calls Bind() once while it executes; Bind() imports
// zorezive.sprout by name, checks both classes' object sizes and fills the
// pointers below, or fails with the binding error set.
//
// Parsing: CreateParser(grammar, converter, promotesinglechild) makes a
// Parser; each parse is setup(start), addtoken(...) for every token up to
// and including the end marker, then finish() for the root. The parser
// calls converter->ops->convert for every token it shifts (children null)
// and every rule it reduces (children a new list the converter may keep);
// with promotesinglechild a rule of exactly one child is that child and is
// not reported. A rule's context is the context of its first token.
//
// Subclassing NodeConverter natively: the subclass's layout begins with
// NodeConverter and its table with NodeConverterOps; its tp_new calls the
// base's tp_new and then stores its own table in `ops`, so that the parser
// reaches the most derived convert through obj->ops.
#pragma once

#include <Python.h>

#include "common/binding.h"

namespace zorezive::sprout_api {

inline constexpr char kModuleName[] = "zorezive.sprout";

struct NodeConverter;

// Operation table of NodeConverter, in slot order.
struct NodeConverterOps {
  // The node for one token (value its text or None, children nullptr) or one
  // rule (value nullptr, children a list of the converted children). The
  // references passed are borrowed. Returns a new reference: the node, or
  // None for "no node" (nothing is added to the parent); nullptr with an
  // exception set on failure. NodeConverter's own entry runs a script
  // subclass's `convert` when it defines one, else gives the raw tuple
  // (type, value, context, children).
  PyObject* (*convert)(NodeConverter* self, PyObject* grammar, int type, PyObject* value, PyObject* context,
                       PyObject* children);
};

struct NodeConverter {
  PyObject_HEAD
  const NodeConverterOps* ops;
};

struct ParserEngine;  // the parse tables and the parse stack; private to zorezive.sprout

struct Parser;

// Operation table of Parser, in slot order.
struct ParserOps {
  // Starts a parse at the rule numbered start (an int object; None for the
  // grammar's own start rule), dropping any parse in progress. Returns a new
  // reference to None, or nullptr with an exception set.
  PyObject* (*setup)(Parser* self, PyObject* start);
  // Feeds one token: type is its token number, value its text (None for the
  // end marker), context any object. Returns 1 when the input is complete, 0
  // when more is needed, and -2 with an exception set on failure (ParseError
  // for a syntax error, carrying this token's context).
  int (*addtoken)(Parser* self, int type, PyObject* value, PyObject* context);
  // Ends the parse and hands over the root node (a new reference). A parse
  // that is not complete raises ParseError with the last token's context.
  PyObject* (*finish)(Parser* self);
};

struct Parser {
  PyObject_HEAD
  const ParserOps* ops;
  PyObject* grammar;        // the grammar object the tables were read from
  PyObject* converter;      // a NodeConverter, or None for raw tuples
  int promotesinglechild;   // 1 or 0
  ParserEngine* engine;
};

// Filled by Bind(): the classes (new references kept for the life of the
// process), their tables and the exception class.
inline PyTypeObject* NodeConverterType = nullptr;
inline const NodeConverterOps* NodeConverterTable = nullptr;
inline PyTypeObject* ParserType = nullptr;
inline const ParserOps* ParserTable = nullptr;
inline PyObject* ParseErrorClass = nullptr;

// Imports zorezive.sprout and fills every pointer above. Returns 0, or -1
// with the binding error set.
inline int Bind() {
  vorn::binding::Importer importer(kModuleName);
  if (!importer.ok()) return -1;
  PyTypeObject* const converter = importer.TypeWithTable("NodeConverter", sizeof(NodeConverter), NodeConverterTable);
  if (!converter) return -1;
  PyTypeObject* const parser = importer.TypeWithTable("Parser", sizeof(Parser), ParserTable);
  if (!parser) {
    Py_DECREF(converter);
    return -1;
  }
  PyObject* const error = PyObject_GetAttrString(importer.module(), "ParseError");
  if (!error) {
    Py_DECREF(converter);
    Py_DECREF(parser);
    return -1;
  }
  Py_XDECREF(NodeConverterType);
  Py_XDECREF(ParserType);
  Py_XDECREF(ParseErrorClass);
  NodeConverterType = converter;
  ParserType = parser;
  ParseErrorClass = error;
  return 0;
}

}  // namespace zorezive::sprout_api
