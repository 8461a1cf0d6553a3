// The in-process side of the replay benchmarks, on an app directory whose store already holds
// the lineage's observations (`bench/replay/run` appends them with `tesmar observe --jsonl`):
//
//   replay_bench checkpointed APP_DIR LINEAGE  the checkpointed lineage replay alone
//                                              (`replay_evaluator_lineage`, threshold 1000)
//   replay_bench attempts APP_DIR LINEAGE      what `run` does before its effect loop: the
//                                              checkpointed replay and one attempt report per
//                                              observation after the newest report
//   replay_bench load APP_DIR                  loading and compiling the app alone
//
// Each prints one JSON line with the seconds of the timed part (after the app is loaded, except
// for `load`), the observation head and the revision digest.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "cli/app/snapshot.hpp"
#include "shell/store/observation_store.hpp"

namespace {

using namespace tesmar;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int fail(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

void print(double seconds, const shell::replay::ReplaySummary& s) {
  std::printf("{\"seconds\":%.6f,\"head\":%llu,\"facts\":%llu,\"intents\":%llu,\"digest\":\"%s\"}\n", seconds,
              static_cast<unsigned long long>(s.observation_count), static_cast<unsigned long long>(s.fact_count),
              static_cast<unsigned long long>(s.intent_count), s.revision_digest.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: replay_bench checkpointed|attempts|load APP_DIR [LINEAGE]");
  const std::string_view mode = argv[1];
  const std::string app_dir = argv[2];
  const auto load_start = Clock::now();
  auto snapshot = cli::app::AppSnapshot::load_with_redaction_mode(app_dir, cli::app::RedactionMode::LazyCredentials);
  if (!snapshot) return fail(message(snapshot.error()));
  if (mode == "load") {
    std::printf("{\"seconds\":%.6f,\"rules\":%zu}\n", since(load_start), snapshot->evaluator.program().rules.size());
    return 0;
  }
  if (argc != 4) return fail("usage: replay_bench checkpointed|attempts APP_DIR LINEAGE");
  const std::string lineage = argv[3];
  if (mode == "checkpointed") {
    auto store = shell::store::ObservationStore::open_app(snapshot->manifest.app_dir());
    if (!store) return fail(shell::store::message(store.error()));
    const auto mappers = snapshot->mapper_list();
    const auto start = Clock::now();
    auto result = shell::replay::replay_evaluator_lineage(*store, lineage, snapshot->evaluator_digest, lineage, mappers,
                                                          snapshot->evaluator, shell::replay::kCheckpointThreshold);
    const double seconds = since(start);
    if (!result) return fail(shell::replay::message(result.error()));
    print(seconds, result->summary);
    return 0;
  }
  if (mode == "attempts") {
    const auto start = Clock::now();
    auto result = snapshot->replay_lineage_result(lineage, lineage);
    const double seconds = since(start);
    if (!result) return fail(message(result.error()));
    print(seconds, result->summary);
    return 0;
  }
  return fail("unknown mode");
}
