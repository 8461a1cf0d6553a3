// The Studio's thread names on Linux, which keeps at most 15 bytes of a name. Every Studio name
// "tesmar-studio-<role>" becomes "ts-<role>", with the two roles that are still too long
// abbreviated: "ts-rt", "ts-load", "ts-chat-start", "ts-chat-send", "ts-chat-refresh",
// "ts-chat-auth", "ts-hosted-load". Other names are cut to 15 bytes.
#pragma once

#include <string>
#include <string_view>

namespace tesmar::studio::platform {

std::string studio_thread_name(std::string_view name);

}  // namespace tesmar::studio::platform
