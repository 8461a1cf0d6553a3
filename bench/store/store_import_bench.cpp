// Imports N observations (small JSON payloads, and every tenth an 8 KB payload stored as a
// blob) into a fresh store through `ObservationStore::import_observations`, then inserts the
// same rows into another fresh store with a bare prepared-statement loop in one transaction.
// Prints observations per second for both and the ratio store / bare.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/store/observation_store.hpp"

using namespace tesmar::shell::store;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<Observation> make_observations(int n) {
  std::vector<Observation> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string payload;
    if (i % 10 == 0) {
      payload = "{\"blob\":\"" + std::string(8192, static_cast<char>('a' + i % 26)) + std::to_string(i) + "\"}";
    } else {
      payload = "{\"i\":" + std::to_string(i) + ",\"kind\":\"reading\",\"value\":" + std::to_string(i * 7 % 1000) + "}";
    }
    out.push_back(Observation{"bench.reading", payload, "bench#" + std::to_string(i),
                              format_time_millis_utc(1704067200000LL + i * 1000LL), "bench"});
  }
  return out;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

// The rows the store would write, inserted with two prepared statements in one transaction.
// With `hash_in_loop` the blob digests are computed inside the timed loop, as any writer of
// these rows must; without it they are prepared beforehand and the loop measures SQLite alone.
double bare_loop(const std::filesystem::path& path, const std::vector<Observation>& observations, bool hash_in_loop) {
  {
    auto store = ObservationStore::open(path);  // the same schema and connection settings
    if (!store) {
      std::fprintf(stderr, "%s\n", message(store.error()).c_str());
      std::exit(1);
    }
  }
  // Row values are prepared first: the loop measures SQLite alone.
  std::vector<std::string> digests(observations.size());
  auto digest_all = [&] {
    for (std::size_t i = 0; i < observations.size(); ++i) {
      if (observations[i].payload.size() > kInlinePayloadLimit) digests[i] = payload_digest(observations[i].payload);
    }
  };
  if (!hash_in_loop) digest_all();
  const std::string now = system_timestamp_utc_millis();

  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db, "open");
  check(sqlite3_exec(db, "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), db,
        "pragma");
  sqlite3_stmt* blob = nullptr;
  sqlite3_stmt* row = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT OR IGNORE INTO blob_refs (blob_digest, content, byte_len, created_at) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           -1, &blob, nullptr),
        db, "prepare");
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO observations (lineage_id, observation_id, kind, payload_text, "
                           "payload_blob_digest, observation_ref, observed_at, source, imported_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                           -1, &row, nullptr),
        db, "prepare");
  const auto start = Clock::now();
  if (hash_in_loop) digest_all();
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
  for (std::size_t i = 0; i < observations.size(); ++i) {
    const auto& o = observations[i];
    if (!digests[i].empty()) {
      sqlite3_reset(blob);
      sqlite3_bind_text(blob, 1, digests[i].data(), static_cast<int>(digests[i].size()), SQLITE_STATIC);
      sqlite3_bind_blob(blob, 2, o.payload.data(), static_cast<int>(o.payload.size()), SQLITE_STATIC);
      sqlite3_bind_int64(blob, 3, static_cast<sqlite3_int64>(o.payload.size()));
      sqlite3_bind_text(blob, 4, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
      check(sqlite3_step(blob), db, "blob insert");
    }
    sqlite3_reset(row);
    sqlite3_bind_text(row, 1, "default", -1, SQLITE_STATIC);
    sqlite3_bind_int64(row, 2, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_text(row, 3, o.kind.data(), static_cast<int>(o.kind.size()), SQLITE_STATIC);
    if (digests[i].empty()) {
      sqlite3_bind_text(row, 4, o.payload.data(), static_cast<int>(o.payload.size()), SQLITE_STATIC);
      sqlite3_bind_null(row, 5);
    } else {
      sqlite3_bind_null(row, 4);
      sqlite3_bind_text(row, 5, digests[i].data(), static_cast<int>(digests[i].size()), SQLITE_STATIC);
    }
    sqlite3_bind_text(row, 6, o.ref.data(), static_cast<int>(o.ref.size()), SQLITE_STATIC);
    sqlite3_bind_text(row, 7, o.observed_at.data(), static_cast<int>(o.observed_at.size()), SQLITE_STATIC);
    sqlite3_bind_text(row, 8, o.source.data(), static_cast<int>(o.source.size()), SQLITE_STATIC);
    sqlite3_bind_text(row, 9, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
    check(sqlite3_step(row), db, "row insert");
  }
  const std::string head = "UPDATE lineages SET head_observation_id = " + std::to_string(observations.size()) +
                           " WHERE lineage_id = 'default'";
  check(sqlite3_exec(db, head.c_str(), nullptr, nullptr, nullptr), db, "head");
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  const double elapsed = seconds_since(start);
  sqlite3_finalize(blob);
  sqlite3_finalize(row);
  sqlite3_close(db);
  return elapsed;
}

double through_store(const std::filesystem::path& path, const std::vector<Observation>& observations) {
  auto store = ObservationStore::open(path);
  if (!store) {
    std::fprintf(stderr, "%s\n", message(store.error()).c_str());
    std::exit(1);
  }
  const auto start = Clock::now();
  auto summary = store->import_observations("default", observations);
  const double elapsed = seconds_since(start);
  if (!summary || summary->head_observation_id != observations.size()) {
    std::fprintf(stderr, "import failed: %s\n", summary ? "wrong head" : message(summary.error()).c_str());
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 50000;
  const auto dir = std::filesystem::temp_directory_path() / ("tesmar-store-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto observations = make_observations(n);
  const double store_s = through_store(dir / "store.sqlite3", observations);
  const double bare_s = bare_loop(dir / "bare.sqlite3", observations, false);
  const double hashed_s = bare_loop(dir / "hashed.sqlite3", observations, true);
  std::filesystem::remove_all(dir);
  const double store_rate = n / store_s;
  const double bare_rate = n / bare_s;
  const double hashed_rate = n / hashed_s;
  std::printf("observations: %d (every tenth an 8 KB blob)\n", n);
  std::printf("store import:                %10.0f observations/s (%.3f s)\n", store_rate, store_s);
  std::printf("bare SQLite, rows prebuilt:  %10.0f observations/s (%.3f s)\n", bare_rate, bare_s);
  std::printf("bare SQLite, digests in loop:%10.0f observations/s (%.3f s)\n", hashed_rate, hashed_s);
  std::printf("ratio store/bare (prebuilt rows): %.2f\n", store_rate / bare_rate);
  std::printf("ratio store/bare (digests in loop): %.2f\n", store_rate / hashed_rate);
  return 0;
}
