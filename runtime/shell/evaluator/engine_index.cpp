// Hash indexes of relations and atom predicates, and the tuple-key order aggregates walk.
#include <algorithm>
#include <numeric>

#include "shell/evaluator/engine_internal.hpp"

namespace tesmar::shell::evaluator::engine {

// ---- FlatMap ------------------------------------------------------------------------------------

std::uint32_t FlatMap::find(std::uint64_t key) const {
  if (keys_.empty()) return kNone;
  const std::size_t mask = keys_.size() - 1;
  for (std::size_t i = (key * 0x9e3779b97f4a7c15ULL) >> 7 & mask;; i = (i + 1) & mask) {
    if (!used_[i]) return kNone;
    if (keys_[i] == key) return values_[i];
  }
}

void FlatMap::grow() {
  std::vector<std::uint64_t> keys = std::move(keys_);
  std::vector<std::uint32_t> values = std::move(values_);
  std::vector<std::uint8_t> used = std::move(used_);
  const std::size_t capacity = keys.empty() ? 16 : keys.size() * 2;
  keys_.assign(capacity, 0);
  values_.assign(capacity, 0);
  used_.assign(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t j = 0; j < keys.size(); ++j) {
    if (!used[j]) continue;
    std::size_t i = (keys[j] * 0x9e3779b97f4a7c15ULL) >> 7 & mask;
    while (used_[i]) i = (i + 1) & mask;
    used_[i] = 1;
    keys_[i] = keys[j];
    values_[i] = values[j];
  }
}

std::uint32_t& FlatMap::at(std::uint64_t key, std::uint32_t fresh) {
  if ((count_ + 1) * 2 > keys_.size()) grow();
  const std::size_t mask = keys_.size() - 1;
  std::size_t i = (key * 0x9e3779b97f4a7c15ULL) >> 7 & mask;
  while (used_[i]) {
    if (keys_[i] == key) return values_[i];
    i = (i + 1) & mask;
  }
  used_[i] = 1;
  keys_[i] = key;
  values_[i] = fresh;
  ++count_;
  return values_[i];
}

void FlatMap::clear() {
  keys_.clear();
  values_.clear();
  used_.clear();
  count_ = 0;
}

// ---- indexes --------------------------------------------------------------------------------------

Index& Engine::index(std::uint32_t relation, const std::vector<std::uint32_t>& columns) {
  RelationStore& r = relations_[relation];
  Index* found = nullptr;
  for (auto& idx : r.indexes) {
    if (idx->columns == columns) {
      found = idx.get();
      break;
    }
  }
  if (!found) {
    r.indexes.push_back(std::make_unique<Index>());
    found = r.indexes.back().get();
    found->columns = columns;
  }
  // Index the rows added since the last probe.
  for (auto row = static_cast<std::uint32_t>(found->next.size()); row < r.rows.size(); ++row) {
    const auto cells = tuples_.cells(r.rows[row]);
    std::uint32_t link = kNone;
    if (std::all_of(columns.begin(), columns.end(), [&](auto c) { return c < cells.size(); })) {
      std::uint32_t& head = found->heads.at(key_hash(columns, cells), kNone);
      link = head;
      head = row;
    }
    found->next.push_back(link);
  }
  return *found;
}

Index& Engine::predicate_index(std::uint32_t predicate, const std::vector<std::uint32_t>& columns) {
  auto& list = predicate_indexes_[predicate];
  for (auto& idx : list) {
    if (idx->columns == columns) return *idx;
  }
  list.push_back(std::make_unique<Index>());
  Index& idx = *list.back();
  idx.columns = columns;
  const auto& occurrences = predicate_occurrences_[predicate];
  for (std::uint32_t i = 0; i < occurrences.size(); ++i) {
    const ValueId cells[2] = {occurrences[i].observation, occurrences[i].value};
    std::uint32_t& head = idx.heads.at(key_hash(columns, cells), kNone);
    idx.next.push_back(head);
    head = i;
  }
  return idx;
}

const std::vector<std::uint32_t>& Engine::sorted_rows(std::uint32_t relation) {
  RelationStore& r = relations_[relation];
  if (!r.sorted_valid) {
    r.sorted.resize(r.rows.size());
    std::iota(r.sorted.begin(), r.sorted.end(), 0u);
    std::sort(r.sorted.begin(), r.sorted.end(),
              [&](auto a, auto b) { return tuples_.key(r.rows[a], values_) < tuples_.key(r.rows[b], values_); });
    r.rank.resize(r.rows.size());
    for (std::uint32_t i = 0; i < r.sorted.size(); ++i) r.rank[r.sorted[i]] = i;
    r.sorted_valid = true;
  }
  return r.sorted;
}

}  // namespace tesmar::shell::evaluator::engine
