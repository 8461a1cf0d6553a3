#include <gtest/gtest.h>

#include "studio/platform/thread_names.hpp"

namespace tesmar::studio::platform {
namespace {

TEST(StudioThreadNames, FitLinuxAndStayDistinct) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tesmar-studio-rt", "ts-rt"},
      {"tesmar-studio-load", "ts-load"},
      {"tesmar-studio-chat-start", "ts-chat-start"},
      {"tesmar-studio-chat-send", "ts-chat-send"},
      {"tesmar-studio-chat-refresh", "ts-chat-refresh"},
      {"tesmar-studio-chat-auth", "ts-chat-auth"},
      {"tesmar-studio-hosted-worldview-load", "ts-hosted-load"},
      {"some-other-rather-long-name", "some-other-rath"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(studio_thread_name(in), want);
    EXPECT_LE(studio_thread_name(in).size(), 15u);
  }
}

}  // namespace
}  // namespace tesmar::studio::platform
