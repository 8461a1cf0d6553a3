#include "cli/entry/interrupt.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace tesmar::cli::entry {
namespace {

TEST(Interrupt, SigintSetsTheFlagAndEndsTheWait) {
  auto flag = install_interrupt_handler();
  ASSERT_TRUE(flag.has_value());
  EXPECT_FALSE((*flag)->load());
  std::raise(SIGINT);
  EXPECT_TRUE((*flag)->load());
  wait_until_set(**flag, std::chrono::milliseconds(1));
}

TEST(Interrupt, EachInstallCreatesAFreshFlag) {
  auto first = install_interrupt_handler();
  ASSERT_TRUE(first.has_value());
  std::raise(SIGINT);
  auto second = install_interrupt_handler();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE((*first)->load());
  EXPECT_FALSE((*second)->load());
  std::raise(SIGINT);
  EXPECT_TRUE((*second)->load());
}

}  // namespace
}  // namespace tesmar::cli::entry
