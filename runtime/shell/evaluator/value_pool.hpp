// Interned values and tuples of the semi-naive engine. Every distinct value an evaluation meets
// (atom cells, literals, helper outputs, aggregate results) gets a small integer id once, and
// every distinct tuple an id over its cells, so that joins, indexes and relation sets compare
// and hash integers only. Canonical texts are made once per value or tuple, when an output or
// an aggregate's order needs them.
//
// Id equality is value equality only for "plain" values: a non-finite float or a negative zero
// (equal to 0.0 under another text) makes the pool `exotic`, and the engine then leaves the
// evaluation to the reference evaluator, whose text-keyed maps define those cases.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/canonical/canonical_value.hpp"
#include "shell/evaluator/ontology.hpp"

namespace tesmar::shell::evaluator::engine {

using core::canonical::CanonicalValue;
using ValueId = std::uint32_t;
using TupleId = std::uint32_t;
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

class ValuePool {
 public:
  ValuePool();
  ValuePool(const ValuePool&) = delete;
  ValuePool& operator=(const ValuePool&) = delete;

  ValueId intern(const CanonicalValue& value);
  ValueId intern_string(std::string_view text);
  ValueId intern_integer(std::int64_t value);

  const CanonicalValue& value(ValueId id) const { return values_[id]; }
  // The canonical compact JSON text.
  const std::string& text(ValueId id) const;
  // Whether the value fits a field of the type (timestamps are checked once per value).
  bool fits(ValueId id, OntologyScalarType type) const;
  bool exotic() const { return exotic_; }
  std::size_t size() const { return values_.size(); }

 private:
  ValueId add(CanonicalValue value);

  std::deque<CanonicalValue> values_;  // stable addresses: the string index points into them
  mutable std::vector<std::string> texts_;
  mutable std::vector<std::uint8_t> timestamp_;  // 0 unknown, 1 valid, 2 invalid
  std::unordered_map<std::string_view, ValueId> strings_;
  std::unordered_map<std::int64_t, ValueId> integers_;
  std::unordered_map<std::uint64_t, ValueId> floats_;
  std::unordered_map<std::string, ValueId> containers_;  // by canonical text
  ValueId null_ = kNone;
  ValueId bools_[2] = {kNone, kNone};
  bool exotic_ = false;
};

// Tuples as runs of value ids, each distinct run stored once.
class TuplePool {
 public:
  TupleId intern(std::span<const ValueId> cells);
  // kNone when the tuple was never interned.
  TupleId find(std::span<const ValueId> cells) const;
  std::span<const ValueId> cells(TupleId id) const {
    return {cells_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]};
  }
  std::size_t size() const { return offsets_.size() - 1; }
  // The tuple key: the JSON array of the cells' texts.
  const std::string& key(TupleId id, const ValuePool& values) const;
  CanonicalValue array(TupleId id, const ValuePool& values) const;

 private:
  static std::uint64_t hash(std::span<const ValueId> cells);
  TupleId lookup(std::span<const ValueId> cells, std::uint64_t h) const;

  std::vector<ValueId> cells_;
  std::vector<std::uint32_t> offsets_{0};
  // Open addressing over tuple ids; kNone marks an empty slot.
  std::vector<TupleId> slots_;
  std::vector<std::uint64_t> hashes_;
  mutable std::vector<std::string> keys_;
};

inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  return h ^ (h >> 32);
}

}  // namespace tesmar::shell::evaluator::engine
