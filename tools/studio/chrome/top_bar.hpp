// The top bar: the 30-pixel strip across the top of the Studio window that also serves as its
// title bar. From left to right: room for the window buttons, the workspace and worldview
// selectors, the runtime status with its live-or-history chip, the evaluator actions and the
// user's avatar. It shortens labels and hides actions as the width shrinks (listing the hidden
// ones in a tooltip), and a press on its empty area starts a window drag.
//
// Two layers: the kit's bar (`top_bar::view` over `TopBarState`, messages `TopBarMessage`)
// knows nothing of the Studio; `shell_top_bar::view` fills the state from the shell's records
// and maps each message into the Studio's own `ShellTopBarMessage`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio-ui/element.hpp"
#include "studio/chrome/surfaces.hpp"
#include "studio/components/identity.hpp"

namespace tesmar::studio::top_bar {

struct TopBarRuntimeStatus {
  std::string label;
  std::optional<std::string> detail;
  bool emphasized = false;
  std::uint8_t tone = 0;
};

struct TopBarActionGate {
  bool enabled = true;
  std::string_view label;
  std::optional<std::string> disabled_reason;
};

struct TopBarActionGates {
  TopBarActionGate primary;
  TopBarActionGate refresh;
  TopBarActionGate add_observation;
  TopBarActionGate run_scenario;
  TopBarActionGate verify;
};

struct TopBarState {
  TopBarRuntimeStatus runtime;
  std::optional<std::string> workspace_label;
  std::optional<std::string> worldview_label;
  std::uint8_t worldview_kind = 4;
  TopBarActionGates gates;
  std::uint8_t primary_action = 0;  // 0 start, 1 stop, 2 managed cloud
  std::string user_initial = "?";   // one character
  bool reserve_window_controls = true;
  std::uint8_t mode = 2;  // 0 live, 1 history, other: no chip
};

enum class TopBarMessage : std::uint8_t {
  StartWindowDrag,
  OpenWorkspaceSelector,
  OpenWorldviewSelector,
  ToggleUserMenu,
  StartEvaluator,
  StopEvaluator,
  Refresh,
  AddObservation,
  RunScenario,
  VerifyScenarios,
};

inline constexpr float kHeight = 30;
inline constexpr float kWindowControlsReserve = 78;

struct WidthFlags {
  bool w900 = false;
  bool w780 = false;
  bool w700 = false;
  bool w640 = false;
};

// The flags of a bar of this width (less the window-controls reserve when it is kept).
WidthFlags width_flags(float bar_width, bool reserve_window_controls);
// More than `max` characters: the first max - 3 and "...".
std::string compact_context_label(std::string_view text, std::size_t max);
std::vector<std::string> hidden_action_labels(const TopBarState& state, const WidthFlags& flags);
std::string action_tooltip(const TopBarActionGate& gate, std::string_view label);
// The first character of the name, a to z upper-cased; "?" for an empty name.
std::string user_initial(std::string_view name);

studio_ui::Element<TopBarMessage> view(const TopBarState& state);

}  // namespace tesmar::studio::top_bar

namespace tesmar::studio::shell_top_bar {

struct ShellTopBarMessage {
  enum class Kind : std::uint8_t {
    StartWindowDrag,
    OpenWorkspaceSelector,
    OpenWorldviewSelector,
    ToggleUserMenu,
    SelectSurface,
    StartEvaluator,
    StopEvaluator,
    Refresh,
    AddObservation,
    RunScenario,
    VerifyScenarios,
  };
  Kind kind = Kind::StartWindowDrag;
  V1Surface surface = V1Surface::Home;  // SelectSurface only
  friend bool operator==(const ShellTopBarMessage&, const ShellTopBarMessage&) = default;
};

ShellTopBarMessage from_kit(top_bar::TopBarMessage m);

// What the shell shows in the bar.
struct ShellTopBarInput {
  ShellRuntimeStatus runtime;
  std::optional<std::string> workspace_label;
  std::optional<std::string> worldview_label;
  std::uint8_t worldview_kind = 4;
  top_bar::TopBarActionGates gates;
  std::uint8_t primary_action = 0;
  std::uint8_t mode = 2;
  UserIdentity user;
};

top_bar::TopBarState state_from(const ShellTopBarInput& input);
studio_ui::Element<ShellTopBarMessage> view(const ShellTopBarInput& input);

}  // namespace tesmar::studio::shell_top_bar
