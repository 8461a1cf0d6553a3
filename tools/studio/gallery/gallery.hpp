// The Studio gallery: one window that shows the chrome (top and bottom bars), the kit's widgets
// and shared components, the settings panel, the selector modal, the loading indicators, the
// icon set and the chat composer, in either palette, filled with small sample values. It is a
// real program of the kit (state, messages, update, view, subscriptions), so its screenshots and
// scripted clicks exercise the same paths the Studio will.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "studio-ui/program.hpp"
#include "studio/chrome/bottom_bar.hpp"
#include "studio/chrome/top_bar.hpp"
#include "studio/menus/native_menus.hpp"
#include "studio/settings/settings_state.hpp"

namespace tesmar::studio::gallery {

struct GalleryState {
  settings::SettingsState settings = settings::SettingsState::make_default();
  bool settings_open = false;
  bool selector_open = false;
  bool loader_open = false;
  std::optional<std::size_t> selector_hover;
  std::size_t selector_current = 0;
  std::optional<V1Surface> surface = V1Surface::Agents;
  bool chat_open = true;
  std::vector<bottom_bar::ActiveLens> lenses;
  std::string composer;
  studio_ui::TextEditorContent editor;
  std::vector<std::string> sent;
  std::string secret;
  bool secret_menu_open = false;
  std::uint8_t tick = 0;
  bool animate = false;  // advance the loaders on a timer (off for screenshots)
  std::string last_event;

  // From the demonstration data.
  std::string workspace_label;
  std::string worldview_label;
  std::uint32_t observation_count = 0;
  bool live = false;
  struct FactLine {
    std::string id, relation, fields;
  };
  std::vector<FactLine> facts;
  struct ObservationLine {
    std::string id, time, kind, summary;
  };
  std::vector<ObservationLine> observations;

  static GalleryState sample();
};

struct GalleryMessage {
  enum class Kind : std::uint8_t {
    TopBar,
    BottomBar,
    Settings,
    OpenSettings,
    CloseSettings,
    OpenSelector,
    CloseSelector,
    SelectorHover,
    SelectorLeave,
    SelectorPick,
    ToggleAppearance,
    ComposerInput,
    ComposerSubmit,
    SecretInput,
    SecretMenu,
    SecretPaste,
    ShowLoader,
    HideLoader,
    Tick,
    Menu,
    Shortcut,
    InstallMenus,
    EditorAction,
    EditorSubmit,
    Noop,
  };
  Kind kind = Kind::Noop;
  top_bar::TopBarMessage top_bar{};
  bottom_bar::BottomBarMessage bottom_bar{};
  settings::SettingsMessage settings{};
  native_menus::NativeMenuCommand command{};
  native_menus::CommandShortcut shortcut{};
  studio_ui::EditorAction editor_action{};
  std::string text;
  std::size_t index = 0;

  static GalleryMessage of(Kind k) {
    GalleryMessage m;
    m.kind = k;
    return m;
  }
};

using Task = studio_ui::Task<GalleryMessage>;

studio_ui::Application<GalleryState, GalleryMessage> application();
studio_ui::Theme theme_of(const GalleryState& state);
Task update(GalleryState& state, GalleryMessage message);
studio_ui::Element<GalleryMessage> view(const GalleryState& state);
native_menus::NativeMenuModel menu_model(const GalleryState& state);
// The sample presentation of the settings panel for the state (the Studio's presenter builds
// the real one from the application state).
settings::SettingsPresentation settings_presentation(const settings::SettingsState& state);

inline constexpr float kWidth = 1280;
inline constexpr float kHeight = 840;

}  // namespace tesmar::studio::gallery
