#include "core/json/json.hpp"
#include "core/json/tree_equal.hpp"

#include <limits>
#include <tuple>
#include <utility>

namespace tesmar::core::json {

std::optional<std::int64_t> Value::as_i64() const {
  if (kind() == Kind::Int) return std::get<std::int64_t>(v_);
  if (kind() == Kind::UInt) {
    std::uint64_t u = std::get<std::uint64_t>(v_);
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Value::as_u64() const {
  if (kind() == Kind::UInt) return std::get<std::uint64_t>(v_);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(std::get<std::int64_t>(v_));
    case Kind::UInt:
      return static_cast<double>(std::get<std::uint64_t>(v_));
    case Kind::Float:
      return std::get<double>(v_);
    default:
      return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value::Value(const Value& other) {
  if (!other.is_array() && !other.is_object()) {
    v_ = other.v_;
    return;
  }
  // Shape each container first, then fill its slots; slots never move once created.
  std::vector<std::pair<const Value*, Value*>> work{{&other, this}};
  while (!work.empty()) {
    auto [src, dst] = work.back();
    work.pop_back();
    switch (src->kind()) {
      case Kind::Array: {
        const Array& from = src->as_array();
        dst->v_ = Array(from.size());
        Array& to = dst->as_array();
        for (std::size_t i = from.size(); i-- > 0;) work.emplace_back(&from[i], &to[i]);
        break;
      }
      case Kind::Object: {
        dst->v_ = Object{};
        Object& to = dst->as_object();
        for (const auto& [k, child] : src->as_object())
          work.emplace_back(&child, &to.emplace_hint(to.end(), k, Value())->second);
        break;
      }
      default:
        dst->v_ = src->v_;
    }
  }
}

Value::Value(Value&& other) noexcept : v_(std::move(other.v_)) {}

Value& Value::operator=(Value&& other) noexcept {
  // Take the content out first: `other` may live inside the tree this assignment destroys
  // (v = std::move(v.as_array()[0])).
  Storage taken(std::move(other.v_));
  v_ = std::move(taken);
  return *this;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

namespace {
// Moves the non-empty container children of `v` into `out`.
void take_nested(Value& v, std::vector<Value>& out) {
  auto take = [&](Value& child) {
    if ((child.is_array() && !child.as_array().empty()) || (child.is_object() && !child.as_object().empty()))
      out.push_back(std::move(child));
  };
  if (v.is_array())
    for (Value& child : v.as_array()) take(child);
  else if (v.is_object())
    for (auto& [k, child] : v.as_object()) take(child);
}
}  // namespace

Value::~Value() {
  if (!is_array() && !is_object()) return;
  std::vector<Value> pending;
  take_nested(*this, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    take_nested(v, pending);
  }
}

bool operator==(const Value& a, const Value& b) {
  return detail::tree_equal<Kind::Array, Kind::Object>(a, b, [](const Value& x, const Value& y) {
    switch (x.kind()) {
      case Kind::Bool:
        return x.as_bool() == y.as_bool();
      case Kind::Int:
        return std::get<std::int64_t>(x.v_) == std::get<std::int64_t>(y.v_);
      case Kind::UInt:
        return std::get<std::uint64_t>(x.v_) == std::get<std::uint64_t>(y.v_);
      case Kind::Float:
        return x.as_float() == y.as_float();
      case Kind::String:
        return x.as_string() == y.as_string();
      default:
        return true;
    }
  });
}

std::string message(const Error& e) {
  if (e.line == 0) return e.text;
  return e.text + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column);
}

}  // namespace tesmar::core::json
