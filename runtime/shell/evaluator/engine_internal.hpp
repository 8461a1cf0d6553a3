// What the engine's translation units share: the actions of join terms, the hash of index keys,
// and the round's views and compiled steps.
#pragma once

#include <span>

#include "shell/evaluator/engine.hpp"

namespace tesmar::shell::evaluator::engine {

enum Action : std::uint8_t { kSkip, kCheck, kBind, kConst, kNever };

inline std::uint64_t key_hash(const std::vector<std::uint32_t>& columns, std::span<const ValueId> cells) {
  std::uint64_t h = 0x2545f4914f6cdd1dULL;
  for (auto c : columns) h = mix(h, cells[c]);
  return h;
}

struct Engine::Ranges {
  std::vector<std::uint32_t> old_end;   // per relation
  std::vector<std::uint32_t> full_end;  // per relation
  std::vector<bool> in_stratum;         // per relation
};

struct Engine::Step {
  const Clause* clause = nullptr;
  enum class View : std::uint8_t { Full, Old, Delta } view = View::Full;
  std::vector<std::uint8_t> actions;   // per term
  std::vector<std::uint32_t> columns;  // index columns: the terms checked against a value
  std::vector<std::uint32_t> binds;    // slots the step binds
  std::vector<bool> bound_before;      // per slot
  bool fails = false;
  bool zero_group = false;  // a count over nothing still gives a row
};

}  // namespace tesmar::shell::evaluator::engine
