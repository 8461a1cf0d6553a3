// The settings panel: a fixed-size card with a sidebar of tabs and the selected tab's sections,
// drawn from one `SettingsPresentation` and producing `SettingsMessage` values. It keeps no state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "studio-ui/element.hpp"
#include "studio/settings/settings_state.hpp"

namespace tesmar::studio::settings_menu {

using settings::SettingsMessage;
using El = studio_ui::Element<SettingsMessage>;

inline constexpr float kPanelWidth = 820;
inline constexpr float kPanelHeight = 540;

studio_ui::Color tone_color(const studio_ui::Theme& theme, settings::SettingsTone tone);
studio_ui::ButtonStyle action_button_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status, bool enabled,
                                           bool primary, bool destructive);

El view(settings::SettingsPresentation presentation);
El row_view(settings::SettingsRowPresentation row);
El key_value_row(std::string label, std::string value, std::optional<std::string> detail, settings::SettingsTone tone,
                 bool mono);
El actions_row(std::string label, std::optional<std::string> detail,
               std::vector<settings::SettingsActionPresentation> actions);
El action_button(settings::SettingsActionPresentation action);
El empty_state_row(std::string title, std::string body);

}  // namespace tesmar::studio::settings_menu
