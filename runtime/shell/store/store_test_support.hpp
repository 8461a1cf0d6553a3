// Test helpers: a temporary directory per test and small readers of a store's database file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/sqlite/sqlite.hpp"
#include "shell/store/observation_store.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::shell::store::testing {

using test_support::TempDir;

// Runs a query on its own connection and returns each row as its columns joined by '|'.
inline std::vector<std::string> rows(const std::filesystem::path& db, const std::string& sql) {
  auto c = sqlite::Connection::open(db.string());
  EXPECT_TRUE(c) << "open " << db;
  std::vector<std::string> out;
  if (!c) return out;
  auto st = c->prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << (st ? "" : sqlite::message(st.error()));
  if (!st) return out;
  for (;;) {
    auto r = st->step();
    EXPECT_TRUE(r) << sql;
    if (!r || !*r) break;
    std::string line;
    for (int i = 0; i < st->column_count(); ++i) {
      if (i) line += '|';
      line += st->column_is_null(i) ? std::string("NULL") : st->column_text(i);
    }
    out.push_back(line);
  }
  return out;
}

inline void exec(const std::filesystem::path& db, const std::string& sql) {
  auto c = sqlite::Connection::open(db.string());
  ASSERT_TRUE(c);
  auto r = c->exec(sql);
  ASSERT_TRUE(r) << sqlite::message(r.error());
}

inline Observation obs(std::string kind, std::string payload, std::string ref, std::string observed_at = "",
                       std::string source = "test") {
  return Observation{std::move(kind), std::move(payload), std::move(ref), std::move(observed_at), std::move(source)};
}

// Unwraps a store result inside a test; an error ends the test with the error's message.
template <typename T>
T must(StoreResult<T> r) {
  if (!r) throw std::runtime_error(message(r.error()));
  return std::move(*r);
}

inline void must(StoreResult<void> r) {
  if (!r) throw std::runtime_error(message(r.error()));
}

}  // namespace tesmar::shell::store::testing
