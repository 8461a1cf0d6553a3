// A test-only program that opens a store and writes to it, so that tests can run several
// writers in separate processes (and kill one in the middle of a write).
//
//   store_test_writer DB append LINEAGE COUNT        COUNT single-observation appends
//   store_test_writer DB keyed LINEAGE COUNT         COUNT single keyed appends, keys key-0 ...
//   store_test_writer DB keyed-batch LINEAGE COUNT   one keyed append of COUNT entries; prints
//                                                    "writing" just before it starts
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/store/observation_store.hpp"

using namespace tesmar::shell::store;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s DB append|keyed-batch LINEAGE COUNT\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[2];
  const std::string lineage = argv[3];
  const long count = std::atol(argv[4]);
  auto store = ObservationStore::open(argv[1]);
  if (!store) {
    std::fprintf(stderr, "%s\n", message(store.error()).c_str());
    return 1;
  }
  if (mode == "append") {
    for (long i = 0; i < count; ++i) {
      Observation o{"test.append", "{\"i\":" + std::to_string(i) + "}", "w" + std::to_string(i), "", "writer"};
      auto r = store->append_observations(lineage, {o});
      if (!r) {
        std::fprintf(stderr, "append %ld: %s\n", i, message(r.error()).c_str());
        return 1;
      }
    }
    return 0;
  }
  if (mode == "keyed") {
    for (long i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      IdempotentObservation e{Observation{"test.keyed", "{\"i\":" + n + "}", "k" + n, "", "writer"}, "key-" + n,
                              "digest-" + n, "sha256"};
      auto r = store->append_idempotent_observations(lineage, {e});
      if (!r) {
        std::fprintf(stderr, "keyed append %ld: %s\n", i, message(r.error()).c_str());
        return 1;
      }
    }
    return 0;
  }
  if (mode == "keyed-batch") {
    std::vector<IdempotentObservation> entries;
    entries.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
      // Every tenth payload is large enough to be stored as a blob.
      std::string payload = i % 10 == 0 ? "\"" + std::string(5000, 'a' + i % 26) + std::to_string(i) + "\""
                                        : "{\"i\":" + std::to_string(i) + "}";
      entries.push_back(IdempotentObservation{
          Observation{"test.batch", payload, "b" + std::to_string(i), "2024-01-01T00:00:00Z", "writer"},
          "key-" + std::to_string(i), "digest-" + std::to_string(i), "sha256"});
    }
    std::printf("writing\n");
    std::fflush(stdout);
    auto r = store->append_idempotent_observations(lineage, entries);
    if (!r) {
      std::fprintf(stderr, "%s\n", message(r.error()).c_str());
      return 1;
    }
    std::printf("done\n");
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
