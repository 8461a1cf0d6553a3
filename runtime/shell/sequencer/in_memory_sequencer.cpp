#include "shell/sequencer/in_memory_sequencer.hpp"

#include <algorithm>

#include "shell/store/core_bridge.hpp"

namespace tesmar::shell::sequencer {

using K = SequencerError::Kind;

std::string message(const SequencerError& e) {
  const std::string l = "lineage '" + e.lineage_id + "'";
  switch (e.kind) {
    case K::UnknownLineage:
      return l + " does not exist in the sequencer";
    case K::EmptyAppend:
      return "append to " + l + " holds no observation";
    case K::HeadMismatch:
      return "append to " + l + " expected head " + std::to_string(e.expected_head) + ", but the head is " +
             std::to_string(e.current_head);
    case K::ActivationFenceMismatch:
      return "activation of " + l + " does not match the expected activation";
    case K::InvalidRange:
      return "invalid observation range on " + l + ": " + e.detail;
    case K::ObservedAtNotAllowed:
      return "observation '" + e.detail + "' on " + l + " carries its own observed_at; the sequencer stamps times";
    case K::InvalidTime:
      return "sequencer time on " + l + " does not parse: " + e.detail;
    case K::IdempotencyConflict:
      return "idempotency key '" + e.key + "' for source '" + e.source + "' on " + l +
             " was reused with a different digest";
  }
  return "sequencer error";
}

namespace {
SequencerError error(K kind, const std::string& lineage_id, std::string detail = {}) {
  SequencerError e;
  e.kind = kind;
  e.lineage_id = lineage_id;
  e.detail = std::move(detail);
  return e;
}
}  // namespace

InMemorySequencer::InMemorySequencer(std::function<std::string()> now)
    : now_(now ? std::move(now) : std::function<std::string()>(store::system_timestamp_utc_millis)) {}

SequencerResult<LineageSequencerRecord> InMemorySequencer::ensure_lineage(const std::string& lineage_id) {
  auto it = lineages_.find(lineage_id);
  if (it == lineages_.end()) {
    InMemoryLineage l;
    l.record.lineage_id = lineage_id;
    l.record.created_at = now_();
    it = lineages_.emplace(lineage_id, std::move(l)).first;
  }
  return it->second.record;
}

SequencerResult<CommittedSequencerActivation> InMemorySequencer::promote_activation(const PromoteActivationRequest& r) {
  auto it = lineages_.find(r.lineage_id);
  if (it == lineages_.end()) return std::unexpected(error(K::UnknownLineage, r.lineage_id));
  InMemoryLineage& l = it->second;
  const bool fence_holds =
      l.activation ? (r.expected_activation && r.expected_activation->first == l.activation->evaluator_digest &&
                      r.expected_activation->second == l.activation->package_digest)
                   : !r.expected_activation;
  if (!fence_holds) return std::unexpected(error(K::ActivationFenceMismatch, r.lineage_id));
  l.activation_epoch += 1;
  l.activation = CommittedSequencerActivation{r.lineage_id, r.evaluator_digest, r.package_digest, now_(),
                                              r.reason,     l.activation_epoch, r.selected};
  return *l.activation;
}

SequencerResult<AppendObservationsReceipt> InMemorySequencer::append_observations(const AppendObservationsRequest& r) {
  if (r.observations.empty()) return std::unexpected(error(K::EmptyAppend, r.lineage_id));
  auto it = lineages_.find(r.lineage_id);
  if (it == lineages_.end()) return std::unexpected(error(K::UnknownLineage, r.lineage_id));
  InMemoryLineage& l = it->second;

  if (r.idempotency) {
    auto found = l.idempotency_replays.find({r.idempotency->idempotency_source, r.idempotency->idempotency_key});
    if (found != l.idempotency_replays.end()) {
      if (found->second.digest != r.idempotency->digest) {
        SequencerError e = error(K::IdempotencyConflict, r.lineage_id);
        e.source = r.idempotency->idempotency_source;
        e.key = r.idempotency->idempotency_key;
        return std::unexpected(std::move(e));
      }
      AppendObservationsReceipt replay = found->second.receipt;
      replay.idempotent_replay = true;
      return replay;
    }
  }
  if (r.expected_head != l.record.head_observation_id) {
    SequencerError e = error(K::HeadMismatch, r.lineage_id);
    e.expected_head = r.expected_head;
    e.current_head = l.record.head_observation_id;
    return std::unexpected(std::move(e));
  }

  // The floor: the latest stored time since the lineage's last time-anchor reset.
  std::uint64_t anchor = 1;
  for (auto o = l.observations.rbegin(); o != l.observations.rend(); ++o) {
    if (o->observation.kind == "system.time_anchor_reset") {
      anchor = o->observation_id;
      break;
    }
  }
  std::optional<std::int64_t> floor;
  for (const auto& o : l.observations) {
    if (o.observation_id < anchor || store::is_blank(o.observation.observed_at)) continue;
    auto m = store::parse_time_millis(o.observation.observed_at);
    if (!m) return std::unexpected(error(K::InvalidTime, r.lineage_id, m.error()));
    floor = floor ? std::max(*floor, *m) : *m;
  }
  for (const auto& o : r.observations) {
    if (!store::is_blank(o.observed_at)) return std::unexpected(error(K::ObservedAtNotAllowed, r.lineage_id, o.ref));
  }

  const std::uint64_t previous = l.record.head_observation_id;
  std::vector<StoredObservation> stamped;
  stamped.reserve(r.observations.size());
  for (std::size_t i = 0; i < r.observations.size(); ++i) {
    auto now = store::parse_time_millis(now_());
    if (!now) return std::unexpected(error(K::InvalidTime, r.lineage_id, now.error()));
    const bool reset = r.observations[i].kind == "system.time_anchor_reset";
    floor = (!floor || reset) ? *now : std::max(*floor, *now);
    StoredObservation s{r.lineage_id, previous + i + 1, r.observations[i]};
    s.observation.observed_at = store::format_time_millis_utc(*floor);
    stamped.push_back(std::move(s));
  }

  l.observations.insert(l.observations.end(), stamped.begin(), stamped.end());
  l.record.head_observation_id = previous + stamped.size();
  AppendObservationsReceipt receipt{
      r.lineage_id, std::move(stamped), previous, l.record.head_observation_id, l.record.record_marker, false, true};
  if (r.idempotency) {
    l.idempotency_replays[{r.idempotency->idempotency_source, r.idempotency->idempotency_key}] =
        IdempotencyReplay{r.idempotency->digest, receipt};
  }
  return receipt;
}

SequencerResult<ReadObservationRangeReceipt> InMemorySequencer::read_observation_range(
    const ReadObservationRangeRequest& r) {
  auto it = lineages_.find(r.lineage_id);
  if (it == lineages_.end()) return std::unexpected(error(K::UnknownLineage, r.lineage_id));
  const InMemoryLineage& l = it->second;
  if (r.from == 0) return std::unexpected(error(K::InvalidRange, r.lineage_id, "from must be at least 1"));
  if (r.limit == 0) return std::unexpected(error(K::InvalidRange, r.lineage_id, "limit must be at least 1"));
  const std::uint64_t head = r.at_head.value_or(l.record.head_observation_id);
  if (head > l.record.head_observation_id) {
    return std::unexpected(error(K::InvalidRange, r.lineage_id,
                                 "head " + std::to_string(head) + " is beyond the lineage head " +
                                     std::to_string(l.record.head_observation_id)));
  }
  ReadObservationRangeReceipt receipt{r.lineage_id, {}, head, r.at_head ? 1u : 2u};
  for (const auto& o : l.observations) {
    if (receipt.observations.size() >= r.limit) break;
    if (o.observation_id >= r.from && o.observation_id <= head) receipt.observations.push_back(o);
  }
  return receipt;
}

}  // namespace tesmar::shell::sequencer
