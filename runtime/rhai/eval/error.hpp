// Evaluation errors: what a failed run returns to the host and what `catch` sees.
//
// System errors (too many operations, stack overflow, data too large, termination by
// the progress callback, too many modules) cannot be caught by scripts and pass
// through script-function calls unchanged. Any other error raised inside a script
// function reaches the caller wrapped once per script-function frame in an
// InFunctionCall error that names the function and holds the inner error.
#pragma once

#include <memory>
#include <string>

#include "rhai/lexer/lexer.hpp"
#include "rhai/value/value.hpp"

namespace tesmar::rhai {

enum class ErrorKind : std::uint8_t {
  Parsing,               // a compile error (text) surfaced through a run
  FunctionNotFound,      // text: the signature looked for
  InFunctionCall,        // text: function name; inner
  VariableNotFound,      // text: name
  PropertyNotFound,      // text: name
  IndexNotFound,         // text: the index
  ArrayBounds,           // text: message
  StringBounds,          // text: message
  IndexingType,          // text: type name
  MismatchDataType,      // text: message
  Arithmetic,            // text: message
  For,                   // text: type name
  AssignmentToConstant,  // text: name
  Runtime,               // value: the thrown value
  // System errors.
  TooManyOperations,
  TooManyModules,
  StackOverflow,
  DataTooLarge,  // text: what ("Length of string", ...)
  Terminated,    // value: the termination value
};

struct EvalError {
  ErrorKind kind = ErrorKind::Runtime;
  std::string text;
  Value value;
  Position pos;
  std::string source;  // source name of the script where it happened
  std::shared_ptr<const EvalError> inner;

  static EvalError runtime(Value v, Position p = {}) {
    EvalError e;
    e.kind = ErrorKind::Runtime;
    e.value = std::move(v);
    e.pos = p;
    return e;
  }
  static EvalError make(ErrorKind k, std::string text, Position p = {}) {
    EvalError e;
    e.kind = k;
    e.text = std::move(text);
    e.pos = p;
    return e;
  }

  bool is_system() const {
    return kind == ErrorKind::TooManyOperations || kind == ErrorKind::TooManyModules ||
           kind == ErrorKind::StackOverflow || kind == ErrorKind::DataTooLarge || kind == ErrorKind::Terminated;
  }
  bool is_catchable() const { return !is_system() && kind != ErrorKind::Parsing; }
};

// The error's text without its position.
std::string describe(const EvalError& e);
// The full text: description, position, and for wrapped errors the chain of calls.
std::string message(const EvalError& e);

}  // namespace tesmar::rhai
