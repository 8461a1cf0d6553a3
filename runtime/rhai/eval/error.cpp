#include "rhai/eval/error.hpp"

namespace tesmar::rhai {

namespace {

std::string pos_text(const Position& p) {
  if (p.none()) return "";
  return " (line " + std::to_string(p.line) + ", position " + std::to_string(p.col) + ")";
}

}  // namespace

std::string describe(const EvalError& e) {
  switch (e.kind) {
    case ErrorKind::Parsing:
      return e.text;
    case ErrorKind::FunctionNotFound:
      return "Function not found: " + e.text;
    case ErrorKind::InFunctionCall:
      return message(e);
    case ErrorKind::VariableNotFound:
      return "Variable not found: " + e.text;
    case ErrorKind::PropertyNotFound:
      return "Property not found: " + e.text;
    case ErrorKind::IndexNotFound:
      return "Invalid index: " + e.text;
    case ErrorKind::ArrayBounds:
    case ErrorKind::StringBounds:
    case ErrorKind::MismatchDataType:
    case ErrorKind::Arithmetic:
      return e.text;
    case ErrorKind::IndexingType:
      return "Indexing not supported for type: " + e.text;
    case ErrorKind::For:
      return "For loop expects an iterable, not " + e.text;
    case ErrorKind::AssignmentToConstant:
      return "Cannot modify constant: " + e.text;
    case ErrorKind::Runtime: {
      const Value& v = e.value.deref();
      if (v.is_unit()) return "Runtime error";
      if (v.is_string() && v.str().empty()) return "Runtime error";
      return "Runtime error: " + to_display(v);
    }
    case ErrorKind::TooManyOperations:
      return "Too many operations";
    case ErrorKind::TooManyModules:
      return "Too many modules imported";
    case ErrorKind::StackOverflow:
      return "Stack overflow";
    case ErrorKind::DataTooLarge:
      return e.text + " exceeds maximum limit";
    case ErrorKind::Terminated:
      return "Script terminated";
  }
  return "Error";
}

std::string message(const EvalError& e) {
  // Wrapped errors are handled without recursion: walk down, then build outwards.
  std::vector<const EvalError*> chain;
  for (const EvalError* p = &e; p != nullptr; p = p->inner.get()) chain.push_back(p);
  std::string text;
  for (std::size_t i = chain.size(); i-- > 0;) {
    const EvalError& x = *chain[i];
    if (x.kind == ErrorKind::InFunctionCall) {
      if (x.text.rfind("anon$", 0) == 0)
        text += "\nin closure call";
      else
        text += "\nin call to function '" + x.text + "'";
      if (!x.source.empty()) text += " @ '" + x.source + "'";
    } else {
      text = describe(x);
    }
    text += pos_text(x.pos);
  }
  return text;
}

}  // namespace tesmar::rhai
