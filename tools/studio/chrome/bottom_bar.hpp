// The bottom bar: the 30-pixel strip along the bottom of the window in the default interface,
// holding the chat toggle, the surface switcher (Home, Agents, Activity, Cloud, Ontology) and a
// chip per active lens that dismisses the lens when pressed. `icon_mode_bar` is the kit's
// generic row of icon buttons with tooltips; `view` assembles the bar from the current surface,
// the chat panel's open flag and the active lenses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "studio-ui/element.hpp"
#include "studio/chrome/surfaces.hpp"
#include "studio/components/styles.hpp"
#include "studio/icons/icons.hpp"

namespace tesmar::studio::bottom_bar {

template <class Mode>
struct ModeItem {
  std::string tooltip;
  icons::Icon icon = icons::Icon::Home;
  Mode mode{};
  bool enabled = true;
};

studio_ui::Color mode_icon_color(const studio_ui::Theme& theme, bool active, bool enabled);
studio_ui::ButtonStyle mode_button_style(const studio_ui::Theme& theme, bool active, bool enabled,
                                         studio_ui::ButtonStatus status);

template <class Msg>
studio_ui::Element<Msg> group_separator() {
  using namespace studio_ui;
  return row<Msg>({space(px(8), kShrink),
                   container<Msg>(space(px(1), px(12))).width(px(1)).height(px(12)).style([](const Theme& t) {
                     return components::hairline_style_for(t);
                   }),
                   space(px(8), kShrink)})
      .align(Align::Center);
}

// Up to five items; the list ends early at an absent item. Only enabled buttons send.
template <class Mode, class Msg>
studio_ui::Element<Msg> icon_mode_bar(const std::array<std::optional<ModeItem<Mode>>, 5>& items,
                                      std::optional<Mode> selected, std::function<Msg(Mode)> on_select) {
  using namespace studio_ui;
  auto r = row<Msg>({}).spacing(4).align(Align::Center);
  for (const auto& slot : items) {
    if (!slot) break;
    const ModeItem<Mode>& item = *slot;
    bool active = selected && *selected == item.mode;
    bool enabled = item.enabled;
    Element<Msg> glyph =
        container<Msg>(
            icons::themed_icon(
                item.icon, [active, enabled](const Theme& t) { return mode_icon_color(t, active, enabled); }, 15))
            .width(px(28))
            .height(px(24))
            .center();
    auto b = button<Msg>(glyph).width(px(28)).height(px(24)).padding(0).style(
        [active, enabled](const Theme& t, ButtonStatus s) { return mode_button_style(t, active, enabled, s); });
    if (enabled) b.on_press(on_select(item.mode));
    Element<Msg> tip =
        text(item.tooltip).size(12).line_height(1.3f).color(components::role(&themes::Palette::text_secondary));
    r.push(tooltip<Msg>(b, tip, TooltipPosition::Top).gap(8).padding(6).style(components::tooltip_box()));
  }
  return r;
}

struct BottomBarMessage {
  enum class Kind : std::uint8_t { ToggleChat, SelectSurface, DismissLens };
  Kind kind = Kind::ToggleChat;
  V1Surface surface = V1Surface::Home;  // SelectSurface
  std::uint8_t lens_index = 0;          // DismissLens
  friend bool operator==(const BottomBarMessage&, const BottomBarMessage&) = default;
};

struct ActiveLens {
  std::string label;
  std::uint8_t kind = 0;  // 0 fixture, 1 time, 2 compare
  friend bool operator==(const ActiveLens&, const ActiveLens&) = default;
};

std::string_view lens_name(std::uint8_t kind);
studio_ui::Color lens_color(std::uint8_t kind);
studio_ui::ButtonStyle lens_chip_style(const studio_ui::Theme& theme, studio_ui::Color lens,
                                       studio_ui::ButtonStatus status);

inline constexpr float kHeight = 30;

// The whole bar; `surface` none selects no switcher button.
studio_ui::Element<BottomBarMessage> view(std::optional<V1Surface> surface, bool chat_open,
                                          const std::vector<ActiveLens>& lenses);

}  // namespace tesmar::studio::bottom_bar
