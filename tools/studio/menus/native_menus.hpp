// The Studio's menu bar: a plain, comparable model of the menus built from the shell's state,
// its installation into the window's menu bar, the stream of commands the user chooses there,
// and the resolution of keyboard shortcuts against the same model, so the menus, the keys and
// the on-screen buttons agree on what can be done. The shortcut modifier is Ctrl on Linux.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "studio-ui/menu.hpp"
#include "studio-ui/subscription.hpp"
#include "studio-ui/task.hpp"
#include "studio/chrome/surfaces.hpp"

namespace tesmar::studio::native_menus {

struct CommandShortcut {
  enum class Kind : std::uint8_t { Comma, O, R, N, Enter, ShiftEnter, ShiftV, Digit, ShiftSlash };
  Kind kind = Kind::Comma;
  std::uint8_t digit = 0;  // Digit only
  friend bool operator==(const CommandShortcut&, const CommandShortcut&) = default;
};

// The shortcut's text as the menu shows it ("Ctrl+,"); empty for a digit outside 1 to 8.
std::string shortcut_text(const CommandShortcut& s);

struct NativeMenuCommand {
  enum class Kind : std::uint8_t {
    About,
    OpenSettings,
    KeyboardShortcuts,
    OpenWorkspace,
    NewFromTemplate,
    OpenWorldview,
    StartEvaluator,
    StopEvaluator,
    Refresh,
    AddObservation,
    RunScenario,
    VerifyScenarios,
    Navigate,
    Paste,
    Quit,
  };
  Kind kind = Kind::About;
  V1Surface surface = V1Surface::Home;  // Navigate only
  friend bool operator==(const NativeMenuCommand&, const NativeMenuCommand&) = default;
};

// "native-menu:" and the command's key; "native-menu:navigate:" and the surface's menu key.
std::string item_identifier(const NativeMenuCommand& command);
std::string_view surface_menu_key(V1Surface surface);

struct NativeMenuItem {
  std::string label;
  std::optional<std::string> disabled_reason;
  std::optional<CommandShortcut> shortcut;
  bool enabled = true;
  NativeMenuCommand command;
  friend bool operator==(const NativeMenuItem&, const NativeMenuItem&) = default;
};

struct Separator {
  friend bool operator==(const Separator&, const Separator&) = default;
};

using NativeMenuEntry = std::variant<Separator, NativeMenuItem>;

struct NativeMenuGroup {
  std::string title;
  std::vector<NativeMenuEntry> entries;
  friend bool operator==(const NativeMenuGroup&, const NativeMenuGroup&) = default;
};

struct ActionGate {
  bool enabled = true;
  std::optional<std::string> reason;
};

// What the menus read of the shell's state.
struct ShellMenuInput {
  std::optional<std::string> workspace_label;
  std::optional<std::string> worldview_label;
  std::uint8_t evaluator_mode = 0;  // 0 start offered, 1 stop offered, 2 managed cloud
  ActionGate evaluator, refresh, observe, scenario, verify;
};

struct NativeMenuModel {
  std::vector<NativeMenuGroup> groups;
  friend bool operator==(const NativeMenuModel&, const NativeMenuModel&) = default;

  static NativeMenuModel from_shell(const ShellMenuInput& shell);
};

struct NativeMenuInstallReport {
  std::string message;
  std::string platform;
  bool installed = false;
};

// The model as the window's menu bar (the application, Edit and Window menus get the system's
// standard items in place of their own entries, as the model's About and Quit).
studio_ui::MenuBarSpec menu_bar_spec(const NativeMenuModel& model);

// Installs the model into the window's menu bar and makes its item identifiers the ones the
// event stream recognises. Runs on the interface thread.
std::expected<NativeMenuInstallReport, std::string> install_with_window(const NativeMenuModel& model,
                                                                        studio_ui::UiContext& ui);

// The commands chosen in the menu bar, delivered as messages of the subscriber.
template <class Msg>
studio_ui::Subscription<Msg> native_menu_events(std::function<Msg(NativeMenuCommand)> to_message);

// The command of the first enabled item with that shortcut, or none.
std::optional<NativeMenuCommand> command_for_shortcut(const NativeMenuModel& model, const CommandShortcut& shortcut);

// The shortcut of a typed character with the shortcut modifier held (Ctrl), or none; Return is
// handled by the caller (Enter, or ShiftEnter with Shift).
std::optional<CommandShortcut> command_shortcut_for_character(std::string_view character, bool shift);

// Used by the event stream and by tests: delivers the command registered for `identifier` to
// every live stream; unknown identifiers are ignored.
void deliver_menu_choice(const std::string& identifier);
// Adds a subscriber; returns its id for removal.
std::uint64_t add_subscriber(std::function<void(NativeMenuCommand)> send);
void remove_subscriber(std::uint64_t id);

template <class Msg>
studio_ui::Subscription<Msg> native_menu_events(std::function<Msg(NativeMenuCommand)> to_message) {
  return studio_ui::Subscription<Msg>::source(
      "native-menu-events", [to_message](std::function<void(Msg)> send) -> std::function<void()> {
        std::uint64_t id = add_subscriber([send, to_message](NativeMenuCommand c) { send(to_message(c)); });
        return [id] { remove_subscriber(id); };
      });
}

}  // namespace tesmar::studio::native_menus
