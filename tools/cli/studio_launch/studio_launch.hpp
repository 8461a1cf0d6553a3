// `tesmar studio`: finds the desktop Studio program (`tesmar-studio`) and runs it on the app of
// the working directory, waiting until it is closed. Candidates in order: the program beside the
// engine, the program on PATH, and, for an engine run from a build folder, the Studio of the source
// tree the engine was built from (recorded when it was built; folders around the app are never
// searched, so an app received from someone else cannot make the engine build and run its code).
// Called by the command dispatcher.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/app/app_command_error.hpp"

namespace tesmar::cli::studio_launch {

inline constexpr std::string_view kStudioProgram = "tesmar-studio";

// Where the Studio can be built from when no installed program is found: recorded at build time;
// empty fields mean the engine was not built with a Studio program.
struct SourceCheckout {
  std::filesystem::path source_dir;      // holds tools/studio/CMakeLists.txt
  std::filesystem::path build_dir;       // the build folder the engine came from
  std::filesystem::path build_tool;      // cmake
  std::filesystem::path studio_program;  // the Studio program the build writes
};
SourceCheckout recorded_source_checkout();

struct StudioLaunch {
  std::filesystem::path working_dir;
  std::optional<std::string> lineage;
  std::optional<std::filesystem::path> engine_path;  // the running engine; nothing when unknown
  SourceCheckout checkout;
};

// The launch as the program makes it: its working directory, its own path, the recorded checkout.
std::expected<StudioLaunch, app::AppCommandError> current_launch(std::optional<std::string> lineage);

std::expected<void, app::AppCommandError> run_studio(const StudioLaunch& launch);

// "exit status: 3", "signal: 9 (SIGKILL)": the text of a wait status.
std::string exit_status_text(int wait_status);

}  // namespace tesmar::cli::studio_launch
