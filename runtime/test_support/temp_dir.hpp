// The shared helpers of the tests (test programs only, never the engine): a temporary folder per
// test, whole-file reading and writing, and running a built program with its output captured.
// Every test that writes files writes them below a TempDir, never in the source tree.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tesmar::test_support {

// A fresh, empty folder below the system's temporary folder ("<prefix>-XXXXXX"), removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tesmar-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view relative) const { return path_ / relative; }
  // Writes `text` to `relative` below the folder, creating the folders between.
  void write(std::string_view relative, std::string_view text) const;

 private:
  std::filesystem::path path_;
};

// The whole file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);
// Writes `text` as the whole file, creating its parent folders.
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace tesmar::test_support
