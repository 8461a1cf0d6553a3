#include "shell/mapper/sandbox_values.hpp"

namespace tesmar::shell::mapper {

std::string RuntimeAtom::debug_text() const {
  std::string out = "atom(";
  out += rhai::to_debug(rhai::Value::string(relation));
  out += ", ";
  out += rhai::to_debug(rhai::Value::make_map(fields));
  if (source_key) {
    out += ", ";
    out += rhai::to_debug(rhai::Value::string(*source_key));
  }
  out += ')';
  return out;
}

rhai::Value make_invocation_tag(std::string observation_ref) {
  return rhai::Value::custom(new InvocationTag(std::move(observation_ref)));
}

rhai::EvalError native_failure(NativeRuntimeFailure::Kind kind, std::string message) {
  return rhai::EvalError::runtime(rhai::Value::custom(new NativeRuntimeFailure(kind, std::move(message))));
}

const NativeRuntimeFailure* find_native_failure(const rhai::EvalError& e) {
  if (e.kind != rhai::ErrorKind::Runtime) return nullptr;
  const rhai::Value& v = e.value.deref();
  if (!v.is_custom_of<NativeRuntimeFailure>()) return nullptr;
  return &v.custom_as<NativeRuntimeFailure>();
}

rhai::EvalError time_parse_error(std::string message) {
  return native_failure(NativeRuntimeFailure::Kind::InvalidValue, std::move(message));
}

bool is_timeout(const rhai::EvalError& e) {
  if (e.kind != rhai::ErrorKind::Terminated) return false;
  const rhai::Value& v = e.value.deref();
  return v.is_string() && v.str() == kTimeoutToken;
}

std::expected<std::string, rhai::EvalError> ensure_mapper_invocation_context(const rhai::Value& tag) {
  const rhai::Value& t = tag.deref();
  if (!t.is_custom_of<InvocationTag>()) {
    return std::unexpected(
        rhai::EvalError::runtime(rhai::Value::string("mapper invocation is missing observation context")));
  }
  const std::string& ref = t.custom_as<InvocationTag>().observation_ref;
  if (ref.empty()) {
    return std::unexpected(
        rhai::EvalError::runtime(rhai::Value::string("mapper invocation has an empty observation reference")));
  }
  return ref;
}

}  // namespace tesmar::shell::mapper
