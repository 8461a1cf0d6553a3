#include <gtest/gtest.h>

#include "test_support/program.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::test_support {
namespace {

TEST(TempDir, IsFreshAndGoesWithEverythingInIt) {
  std::filesystem::path kept;
  {
    TempDir a;
    TempDir b;
    EXPECT_NE(a.path(), b.path());
    EXPECT_TRUE(std::filesystem::is_empty(a.path()));
    a.write("x/y/z.txt", "hello");
    EXPECT_EQ(slurp(a / "x/y/z.txt"), "hello");
    std::filesystem::permissions(a / "x", std::filesystem::perms::owner_all, std::filesystem::perm_options::remove);
    kept = a.path();
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(RunProgram, ReportsStatusStreamsAndWorkingFolder) {
  TempDir dir;
  const auto o = run_program("/bin/sh", {"-c", "pwd; echo oops >&2; exit 3"}, dir.path());
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.out, std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(o.err, "oops\n");
  EXPECT_EQ(run_program("/bin/sh", {"-c", "kill -9 $$"}, dir.path()).status, 128 + 9);
  EXPECT_EQ(run_program(dir / "missing", {}, dir.path()).status, -1);
}

}  // namespace
}  // namespace tesmar::test_support
