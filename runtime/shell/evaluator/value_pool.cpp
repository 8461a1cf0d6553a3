#include "shell/evaluator/value_pool.hpp"

#include <bit>
#include <cmath>

#include "core/time/timestamp.hpp"

namespace tesmar::shell::evaluator::engine {
namespace {

using VK = CanonicalValue::Kind;

// A float that equals a value of another text (negative zero) or nothing at all (NaN), or that
// has no text of its own (infinities): the reference's text-keyed maps decide those.
bool exotic_float(double d) { return !std::isfinite(d) || (d == 0.0 && std::signbit(d)); }

bool holds_exotic(const CanonicalValue& value) {
  std::vector<const CanonicalValue*> stack{&value};
  while (!stack.empty()) {
    const CanonicalValue* v = stack.back();
    stack.pop_back();
    if (v->kind() == VK::Float && exotic_float(v->as_float())) return true;
    if (v->kind() == VK::Array) {
      for (const auto& item : v->as_array()) stack.push_back(&item);
    } else if (v->kind() == VK::Object) {
      for (const auto& [key, item] : v->as_object()) stack.push_back(&item);
    }
  }
  return false;
}

}  // namespace

ValuePool::ValuePool() = default;

ValueId ValuePool::add(CanonicalValue value) {
  const auto id = static_cast<ValueId>(values_.size());
  values_.push_back(std::move(value));
  texts_.emplace_back();
  timestamp_.push_back(0);
  return id;
}

ValueId ValuePool::intern_string(std::string_view text) {
  if (auto it = strings_.find(text); it != strings_.end()) return it->second;
  const ValueId id = add(CanonicalValue(std::string(text)));
  strings_.emplace(std::string_view(values_[id].as_string()), id);
  return id;
}

ValueId ValuePool::intern_integer(std::int64_t value) {
  if (auto it = integers_.find(value); it != integers_.end()) return it->second;
  const ValueId id = add(CanonicalValue(static_cast<long long>(value)));
  integers_.emplace(value, id);
  return id;
}

ValueId ValuePool::intern(const CanonicalValue& value) {
  switch (value.kind()) {
    case VK::Null:
      if (null_ == kNone) null_ = add(CanonicalValue());
      return null_;
    case VK::Bool: {
      ValueId& slot = bools_[value.as_bool() ? 1 : 0];
      if (slot == kNone) slot = add(CanonicalValue(value.as_bool()));
      return slot;
    }
    case VK::Integer:
      return intern_integer(value.as_integer());
    case VK::Float: {
      const double d = value.as_float();
      if (exotic_float(d)) exotic_ = true;
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
      if (auto it = floats_.find(bits); it != floats_.end()) return it->second;
      const ValueId id = add(CanonicalValue(d));
      floats_.emplace(bits, id);
      return id;
    }
    case VK::String:
      return intern_string(value.as_string());
    case VK::Array:
    case VK::Object: {
      if (holds_exotic(value)) exotic_ = true;
      std::string text = value.to_json();
      if (auto it = containers_.find(text); it != containers_.end()) return it->second;
      const ValueId id = add(value);
      texts_[id] = text;
      containers_.emplace(std::move(text), id);
      return id;
    }
  }
  return kNone;
}

const std::string& ValuePool::text(ValueId id) const {
  std::string& t = texts_[id];
  if (t.empty()) t = values_[id].to_json();
  return t;
}

bool ValuePool::fits(ValueId id, OntologyScalarType type) const {
  const CanonicalValue& v = values_[id];
  switch (type) {
    case OntologyScalarType::Text:
      return v.kind() == VK::String;
    case OntologyScalarType::Int:
      return v.kind() == VK::Integer;
    case OntologyScalarType::Float:
      return v.kind() == VK::Float && std::isfinite(v.as_float());
    case OntologyScalarType::Bool:
      return v.kind() == VK::Bool;
    case OntologyScalarType::Timestamp:
      if (v.kind() != VK::String) return false;
      if (timestamp_[id] == 0) {
        timestamp_[id] = core::time::validate_canonical_timestamp(v.as_string()).has_value() ? 1 : 2;
      }
      return timestamp_[id] == 1;
  }
  return false;
}

std::uint64_t TuplePool::hash(std::span<const ValueId> cells) {
  std::uint64_t h = 0x51ed270b27a9e5c3ULL ^ cells.size();
  for (ValueId v : cells) h = mix(h, v);
  return h;
}

TupleId TuplePool::lookup(std::span<const ValueId> cells, std::uint64_t h) const {
  if (slots_.empty()) return kNone;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    const TupleId t = slots_[i];
    if (t == kNone) return kNone;
    if (hashes_[t] != h) continue;
    const auto have = this->cells(t);
    if (have.size() == cells.size() && std::equal(have.begin(), have.end(), cells.begin())) return t;
  }
}

TupleId TuplePool::find(std::span<const ValueId> cells) const { return lookup(cells, hash(cells)); }

TupleId TuplePool::intern(std::span<const ValueId> cells) {
  const std::uint64_t h = hash(cells);
  if (TupleId t = lookup(cells, h); t != kNone) return t;
  const auto id = static_cast<TupleId>(size());
  cells_.insert(cells_.end(), cells.begin(), cells.end());
  offsets_.push_back(static_cast<std::uint32_t>(cells_.size()));
  hashes_.push_back(h);
  keys_.emplace_back();
  // Keep the table at most half full.
  if ((size() + 1) * 2 > slots_.size()) {
    std::vector<TupleId> grown(slots_.empty() ? 64 : slots_.size() * 2, kNone);
    const std::size_t mask = grown.size() - 1;
    for (TupleId t = 0; t < id; ++t) {
      std::size_t i = hashes_[t] & mask;
      while (grown[i] != kNone) i = (i + 1) & mask;
      grown[i] = t;
    }
    slots_ = std::move(grown);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = h & mask;
  while (slots_[i] != kNone) i = (i + 1) & mask;
  slots_[i] = id;
  return id;
}

const std::string& TuplePool::key(TupleId id, const ValuePool& values) const {
  std::string& k = keys_[id];
  if (k.empty()) {
    k.assign(1, '[');
    bool first = true;
    for (ValueId v : cells(id)) {
      if (!first) k += ',';
      first = false;
      k += values.text(v);
    }
    k += ']';
  }
  return k;
}

CanonicalValue TuplePool::array(TupleId id, const ValuePool& values) const {
  CanonicalValue::Array out;
  out.reserve(cells(id).size());
  for (ValueId v : cells(id)) out.push_back(values.value(v));
  return CanonicalValue(std::move(out));
}

}  // namespace tesmar::shell::evaluator::engine
