#include "core/error/try.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tesmar::core {
namespace {

struct Inner {
  int code = 0;
};
// An outer error names the inner error it wraps and keeps it.
struct Outer {
  Outer(Inner i) : inner(i) {}  // NOLINT(google-explicit-constructor)
  explicit Outer(std::string t) : text(std::move(t)) {}
  Inner inner;
  std::string text;
};

std::expected<std::unique_ptr<int>, Inner> make(int v) {
  if (v < 0) return std::unexpected(Inner{v});
  return std::make_unique<int>(v);
}
std::expected<void, Inner> check(int v) {
  if (v < 0) return std::unexpected(Inner{v});
  return {};
}

std::expected<int, Outer> twice(int v) {
  TESMAR_TRY(check(v + 1));
  const std::unique_ptr<int> p = TESMAR_TRY(make(v));  // moves a value that cannot be copied
  return *p * 2;
}

std::expected<int, Outer> with_context(int v) {
  const auto p = TESMAR_TRY(map_error(make(v), [](Inner i) { return Outer("code " + std::to_string(i.code)); }));
  return *p;
}

TEST(Try, HandsBackTheValueOrReturnsTheWrappedError) {
  EXPECT_EQ(twice(21).value(), 42);
  auto early = twice(-1);  // check(0) passes, make(-1) fails
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().inner.code, -1);
  auto first = twice(-5);  // check(-4) fails first
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().inner.code, -4);
  EXPECT_EQ(with_context(-3).error().text, "code -3");
  EXPECT_EQ(with_context(3).value(), 3);
}

}  // namespace
}  // namespace tesmar::core
