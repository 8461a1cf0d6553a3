// The store's own rates for what one observation append over HTTP does to it: N single
// observations each appended through a handle opened for it (as every request opens its own),
// and the same N imported in one call. Prints "appends_per_second imports_per_second".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/time/timestamp.hpp"
#include "shell/store/observation_store.hpp"

using namespace tesmar::shell::store;
using Clock = std::chrono::steady_clock;

namespace {

Observation reading(int i) {
  return Observation{
      "bench.reading", "{\"i\":" + std::to_string(i) + ",\"value\":" + std::to_string(i * 7 % 1000) + "}",
      "bench#" + std::to_string(i), tesmar::core::time::format_time_millis_utc(1704067200000LL + i), "bench"};
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

template <class T>
T must(StoreResult<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", message(r.error()).c_str());
    std::exit(1);
  }
  return std::move(*r);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  const auto dir = std::filesystem::temp_directory_path() / ("tesmar-serve-rates-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);

  const auto single_start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto store = must(ObservationStore::open_app(dir / "single"));
    must(store.append_observations("default", {reading(i)}));
  }
  const double single = n / seconds_since(single_start);

  std::vector<Observation> all;
  for (int i = 0; i < n; ++i) all.push_back(reading(i));
  auto store = must(ObservationStore::open_app(dir / "import"));
  const auto import_start = Clock::now();
  must(store.import_observations("default", all));
  const double imported = n / seconds_since(import_start);

  std::filesystem::remove_all(dir);
  std::printf("%.0f %.0f\n", single, imported);
  return 0;
}
