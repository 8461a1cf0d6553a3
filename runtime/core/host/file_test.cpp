#include "core/host/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "core/time/timestamp.hpp"
#include "test_support/temp_dir.hpp"

namespace tesmar::core::host {
namespace {

TEST(ReadFile, GivesTheBytesOrTheSystemsReason) {
  test_support::TempDir dir;
  dir.write("bytes", std::string("a\0\xff", 3));
  dir.write("text", "h\xc3\xa9");
  EXPECT_EQ(read_file(dir / "bytes"), std::string("a\0\xff", 3));
  EXPECT_EQ(read_text_file(dir / "text"), "h\xc3\xa9");

  struct Case {
    std::string_view name;
    bool text;
    FileError want;
    std::string_view message;
  };
  const Case cases[] = {
      {"missing", false, {FileError::Kind::Open, ENOENT}, "No such file or directory"},
      {"", false, {FileError::Kind::Read, EISDIR}, "Is a directory"},
      {"bytes", true, {FileError::Kind::NotUtf8, 0}, "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = c.text ? read_text_file(dir / c.name) : read_file(dir / c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    EXPECT_EQ(message(r.error()), c.message) << c.name;
  }
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

TEST(UniqueFd, ClosesWhatItHoldsOnceAndMovesOwnership) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    UniqueFd read_end(fds[0]);
    UniqueFd moved(std::move(read_end));
    EXPECT_FALSE(read_end.valid());
    EXPECT_EQ(moved.get(), fds[0]);
    UniqueFd other(fds[1]);
    other = std::move(moved);  // closes the write end, takes the read end
    EXPECT_EQ(other.get(), fds[0]);
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1);
    const int kept = other.release();
    EXPECT_EQ(kept, fds[0]);
  }
  EXPECT_NE(::fcntl(fds[0], F_GETFD), -1);  // released, so still open
  ::close(fds[0]);
}

TEST(Clock, ReadsOneClockInEveryUnit) {
  const std::int64_t millis = time::system_unix_millis();
  const std::int64_t nanos = time::system_unix_nanos();
  EXPECT_GE(nanos / 1'000'000, millis);
  EXPECT_LT(nanos / 1'000'000 - millis, 60'000);
  auto parsed = time::parse_time_millis(time::system_timestamp_utc_millis());
  ASSERT_TRUE(parsed);
  EXPECT_GE(*parsed, millis);
}

}  // namespace
}  // namespace tesmar::core::host
