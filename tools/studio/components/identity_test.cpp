#include <gtest/gtest.h>

#include <cstdlib>

#include "studio/components/identity.hpp"

namespace tesmar::studio {
namespace {

struct SuffixCase {
  std::string_view id;
  std::string_view want;
};
const SuffixCase kSuffixes[] = {
    {"sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "01234567"},
    {"sha256:abc", "sha256:a"},  // 10 bytes: below 16, first 8 bytes
    {"abcdefgh", "abcdefgh"},
    {"abcdef", "abcdef"},
    {"order-123456", "order-12"},
    {"abcdefg\u00e9xyz", "abcdefg"},  // the eighth byte starts a two-byte character
};

TEST(HumanName, ShortSuffix) {
  for (const auto& c : kSuffixes) EXPECT_EQ((HumanName{"alias", std::string(c.id)}.short_suffix()), c.want) << c.id;
}

TEST(UserIdentity, UserThenUsernameThenUnknown) {
  setenv("USER", "", 1);
  setenv("USERNAME", "other", 1);
  EXPECT_EQ(UserIdentity::from_env().name, "");
  unsetenv("USER");
  EXPECT_EQ(UserIdentity::from_env().name, "other");
  unsetenv("USERNAME");
  EXPECT_EQ(UserIdentity::from_env().name, "unknown");
  setenv("USER", "ada", 1);
  EXPECT_EQ(UserIdentity::from_env().name, "ada");
}

TEST(ShellRuntimeStatus, NoWorkspace) {
  auto s = ShellRuntimeStatus::no_workspace();
  EXPECT_EQ(s.label, "Choose Workspace");
  EXPECT_EQ(s.detail, "Open a Tesmar app");
  EXPECT_EQ(s.tone, 0);
  EXPECT_FALSE(s.emphasized);
}

}  // namespace
}  // namespace tesmar::studio
