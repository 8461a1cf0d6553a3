// Test helpers of the Studio's data layers: a temporary directory per test (named after the
// running test, removed with everything in it) and environment variables set for the length of
// a scope. Linked by tests only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tesmar::studio::testing {

class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) a variable and restores its old value at the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tesmar::studio::testing
