#include "studio/platform/thread_names.hpp"

#include "studio-ui/executor.hpp"

namespace tesmar::studio::platform {

std::string studio_thread_name(std::string_view name) {
  constexpr std::string_view kPrefix = "tesmar-studio-";
  if (name == "tesmar-studio-hosted-worldview-load") return "ts-hosted-load";
  if (name.starts_with(kPrefix)) return studio_ui::fit_thread_name("ts-" + std::string(name.substr(kPrefix.size())));
  return studio_ui::fit_thread_name(name);
}

}  // namespace tesmar::studio::platform
