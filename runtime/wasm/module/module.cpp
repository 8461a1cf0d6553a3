#include "wasm/module/module.hpp"

#include <algorithm>

namespace tesmar::wasm {

std::string_view name(ValType t) {
  switch (t) {
    case ValType::I32:
      return "i32";
    case ValType::I64:
      return "i64";
    case ValType::F32:
      return "f32";
    case ValType::F64:
      return "f64";
    case ValType::FuncRef:
      return "funcref";
  }
  return "?";
}

std::string_view name(ExternKind k) {
  switch (k) {
    case ExternKind::Func:
      return "function";
    case ExternKind::Table:
      return "table";
    case ExternKind::Memory:
      return "memory";
    case ExternKind::Global:
      return "global";
  }
  return "?";
}

std::string to_string(const FuncType& t) {
  auto list = [](const std::vector<ValType>& v) {
    std::string s = "(";
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) s += ", ";
      s += name(v[i]);
    }
    return s + ")";
  };
  std::string s = list(t.params) + " -> ";
  if (t.results.size() == 1) return s + std::string(name(t.results[0]));
  return s + list(t.results);
}

uint64_t type_key(const FuncType& t) {
  size_t n = t.params.size() + t.results.size();
  if (n > 24) return (uint64_t(1) << 63) | (uint64_t(t.params.size()) << 32) | t.results.size();
  auto code = [](ValType v) -> uint64_t {
    switch (v) {
      case ValType::I32:
        return 0;
      case ValType::I64:
        return 1;
      case ValType::F32:
        return 2;
      default:
        return 3;
    }
  };
  uint64_t k = (uint64_t(t.params.size()) << 56) | (uint64_t(t.results.size()) << 48);
  int shift = 0;
  for (ValType v : t.params) k |= code(v) << (shift += 2, shift - 2);
  for (ValType v : t.results) k |= code(v) << (shift += 2, shift - 2);
  return k;
}

std::string_view trap_text(TrapKind k) {
  switch (k) {
    case TrapKind::None:
      return "no trap";
    case TrapKind::Unreachable:
      return "unreachable executed";
    case TrapKind::DivideByZero:
      return "integer divide by zero";
    case TrapKind::IntegerOverflow:
      return "integer overflow";
    case TrapKind::InvalidConversion:
      return "invalid conversion to integer";
    case TrapKind::MemoryOutOfBounds:
      return "out of bounds memory access";
    case TrapKind::TableOutOfBounds:
      return "out of bounds table access";
    case TrapKind::IndirectCallTypeMismatch:
      return "indirect call type mismatch";
    case TrapKind::UndefinedElement:
      return "undefined element";
    case TrapKind::UninitializedElement:
      return "uninitialized element";
    case TrapKind::CallStackExhausted:
      return "call stack exhausted";
    case TrapKind::ValueStackExhausted:
      return "call stack exhausted: value stack limit reached";
    case TrapKind::FuelExhausted:
      return "all fuel consumed";
    case TrapKind::Interrupted:
      return "interrupted by the host";
    case TrapKind::Host:
      return "host function failed";
  }
  return "trap";
}

std::string message(const Error& e) {
  switch (e.kind) {
    case ErrorKind::Malformed:
      return "malformed wasm module at byte " + std::to_string(e.offset) + ": " + e.detail;
    case ErrorKind::Unsupported:
      return "wasm module at byte " + std::to_string(e.offset) + " uses an " + e.detail;
    case ErrorKind::Invalid:
      return "invalid wasm module at byte " + std::to_string(e.offset) + ": " + e.detail;
    case ErrorKind::Link:
      return "wasm link error: " + e.detail;
    case ErrorKind::Instantiate:
      return "wasm instantiation failed: " + e.detail;
    case ErrorKind::Trap:
      if (e.detail.empty()) return "wasm trap: " + std::string(trap_text(e.trap));
      return "wasm trap: " + std::string(trap_text(e.trap)) + ": " + e.detail;
    case ErrorKind::Usage:
      return "wasm usage error: " + e.detail;
  }
  return e.detail;
}

uint32_t Module::unexecuted_after(size_t after) const {
  auto it = std::lower_bound(trap_sites.begin(), trap_sites.end(), uint64_t(after) << 32);
  if (it == trap_sites.end() || (*it >> 32) != after) return 0;
  return uint32_t(*it);
}

std::string_view engine_version() { return "tesmar-wasm 1.0 (internal code 1)"; }

}  // namespace tesmar::wasm
