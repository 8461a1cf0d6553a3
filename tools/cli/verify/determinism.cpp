#include "cli/verify/determinism.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "core/host/file.hpp"
#include "shell/store/observation_store.hpp"

namespace tesmar::cli::verify {
namespace {

namespace fs = std::filesystem;
namespace replay = shell::replay;

std::atomic<std::uint64_t> g_next_fresh_store_id{0};

// Removes the store file and its journals when the replay is over, also after a failure.
class TemporaryStoreFiles {
 public:
  explicit TemporaryStoreFiles(fs::path path) : path_(std::move(path)) {}
  TemporaryStoreFiles(const TemporaryStoreFiles&) = delete;
  TemporaryStoreFiles& operator=(const TemporaryStoreFiles&) = delete;
  ~TemporaryStoreFiles() {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      fs::path p = path_;
      p += suffix;
      ::unlink(p.c_str());
    }
  }

 private:
  fs::path path_;
};

std::string mapper_divergence(const std::string& mapper, const std::string& ref, const std::string& recorded,
                              const std::string& first, const std::string& second) {
  return "mapper " + mapper + " on " + ref + " diverged from recorded output (recorded " + recorded + ", rerun " +
         first + ", rerun " + second + ")";
}

}  // namespace

void DeterminismReport::write_json(Writer& w) const {
  w.begin_object();
  w.member("status", status_text(status));
  w.member("raw_revision_digest", raw_revision_digest);
  w.key("fresh_revision_digests");
  w.begin_array();
  for (const auto& d : fresh_revision_digests) w.string(d);
  w.end_array();
  w.key("mapper_invocation_count");
  w.unsigned_integer(mapper_invocation_count);
  w.key("helper_invocation_count");
  w.unsigned_integer(helper_invocation_count);
  if (!mismatches.empty()) {
    w.key("mismatches");
    w.begin_array();
    for (const auto& m : mismatches) w.string(m);
    w.end_array();
  }
  w.member("detail", detail);
  w.end_object();
}

fs::path fresh_store_path(std::string_view fixture) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / ("tesmar-verify-" + sanitize_filename(fixture) + "-" + std::to_string(::getpid()) + "-" +
                std::to_string(nanos) + "-" + std::to_string(g_next_fresh_store_id.fetch_add(1)) + ".sqlite3");
}

Result<replay::EvaluatorReplayResult> replay_on_fresh_store(const VerifyContext& ctx, std::string_view fixture,
                                                            const std::vector<Observation>& observations) {
  const fs::path path = fresh_store_path(fixture);
  // Created here, exclusively and readable by this user only; the store then opens the empty file.
  core::host::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    return std::unexpected(VerificationError{VerificationError::Kind::CreateTemporaryStore, path.string(),
                                             core::host::os_error_text(errno)});
  }
  fd.reset();
  TemporaryStoreFiles cleanup(path);
  auto store = shell::store::ObservationStore::open(path);
  if (!store) return std::unexpected(store_failure(store.error()));
  if (auto appended = store->append_observations("default", observations); !appended) {
    return std::unexpected(store_failure(appended.error()));
  }
  auto result = replay::replay_evaluator_lineage(*store, "default", ctx.evaluator_digest, fixture, ctx.mappers,
                                                 *ctx.product, replay::kCheckpointThreshold);
  if (!result) return std::unexpected(replay_failure(result.error()));
  return std::move(*result);
}

Result<DeterminismReport> verify_replay_determinism(
    const VerifyContext& ctx, std::string_view fixture, const std::vector<Observation>& observations,
    const replay::EvaluatorReplayResult& product,
    const std::vector<shell::evaluator::ProvenanceRuleJustification>& shadow_justifications) {
  auto first = replay_on_fresh_store(ctx, fixture, observations);
  if (!first) return std::unexpected(first.error());
  auto second = replay_on_fresh_store(ctx, fixture, observations);
  if (!second) return std::unexpected(second.error());
  const bool fresh_agree = first->state == product.state && second->state == product.state &&
                           first->summary.revision_digest == product.summary.revision_digest &&
                           second->summary.revision_digest == product.summary.revision_digest;

  auto normalized = replay::normalize_direct_replay_observations(observations);
  if (!normalized) return std::unexpected(replay_failure(normalized.error()));

  std::map<std::pair<std::string, std::string>, const shell::evaluator::CheckpointAtomBatch*> batches;
  for (const auto& b : product.state.atom_batches) batches[{b.observation_ref, b.mapper_name}] = &b;

  DeterminismReport report;
  for (const auto& observation : *normalized) {
    for (const auto& mapper : ctx.mappers) {
      auto a = mapper.runtime->invoke(observation);
      if (!a) return std::unexpected(VerificationError{VerificationError::Kind::Mapper, {}, message(a.error())});
      auto b = mapper.runtime->invoke(observation);
      if (!b) return std::unexpected(VerificationError{VerificationError::Kind::Mapper, {}, message(b.error())});
      ++report.mapper_invocation_count;
      auto found = batches.find({observation.ref, mapper.name});
      if (found == batches.end()) {
        report.mismatches.push_back("mapper " + mapper.name + " on " + observation.ref +
                                    " did not have a recorded batch in raw replay");
        continue;
      }
      const auto& batch = *found->second;
      const bool same = a->mapper_export == b->mapper_export && a->mapper_output_digest == b->mapper_output_digest &&
                        a->mapper_export.atom_rows == batch.atoms &&
                        a->mapper_output_digest == batch.mapper_output_digest &&
                        b->mapper_output_digest == batch.mapper_output_digest;
      if (!same) {
        report.mismatches.push_back(mapper_divergence(mapper.name, observation.ref, batch.mapper_output_digest,
                                                      a->mapper_output_digest, b->mapper_output_digest));
      }
    }
  }

  std::set<std::string> seen;
  for (const auto& justification : shadow_justifications) {
    for (const auto& witness : justification.clause_witnesses) {
      const auto* call = std::get_if<shell::evaluator::HelperCallWitness>(&witness.detail);
      if (call == nullptr) continue;
      Writer args;
      args.begin_array();
      for (const auto& a : call->arguments) a.write_json(args);
      args.end_array();
      const std::string arguments = args.take_text();
      const std::string input = "[" + core::json::quote(call->helper) + "," + arguments + "]";
      if (!seen.insert(input).second) continue;
      auto a = ctx.product->invoke_helper(call->helper, call->arguments);
      if (!a) return std::unexpected(VerificationError{VerificationError::Kind::Helper, {}, message(a.error())});
      auto b = ctx.product->invoke_helper(call->helper, call->arguments);
      if (!b) return std::unexpected(VerificationError{VerificationError::Kind::Helper, {}, message(b.error())});
      const bool same = a->output == call->output && b->output == call->output && a->output == b->output &&
                        a->source_digest == b->source_digest;
      if (!same)
        report.mismatches.push_back("helper " + call->helper + "(" + arguments + ") diverged from recorded output");
      ++report.helper_invocation_count;
    }
  }
  if (!fresh_agree) report.mismatches.push_back("fresh database replay diverged from raw evaluator state");

  report.status = report.mismatches.empty() ? VerificationStatus::Passed : VerificationStatus::Failed;
  const std::string counts = std::to_string(report.mapper_invocation_count) + " mapper invocation(s), " +
                             std::to_string(report.helper_invocation_count) + " helper input(s)";
  report.detail =
      report.mismatches.empty()
          ? "two fresh database replays plus repeated mapper/helper invocations matched raw evaluation (" + counts + ")"
          : "determinism diverged across fresh replays or repeated guest invocations (" + counts + ", " +
                std::to_string(report.mismatches.size()) + " mismatch(es))";
  report.raw_revision_digest = product.summary.revision_digest;
  report.fresh_revision_digests = {first->summary.revision_digest, second->summary.revision_digest};
  return report;
}

}  // namespace tesmar::cli::verify
