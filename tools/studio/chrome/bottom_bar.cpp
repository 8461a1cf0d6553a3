#include "studio/chrome/bottom_bar.hpp"

#include "studio/fonts/fonts.hpp"

namespace tesmar::studio::bottom_bar {

namespace {

using namespace studio_ui;
using Msg = BottomBarMessage;
using El = Element<Msg>;
using themes::Palette;

El box(Color color, float w, float h, float radius) {
  return container<Msg>(space(px(w), px(h))).width(px(w)).height(px(h)).style([color, radius](const Theme&) {
    ContainerStyle s;
    s.background = color;
    s.border.radius = radius;
    return s;
  });
}

// A miniature range in the lens colour: a track, a lit segment from 36 to 84 and two knobs.
El time_lens_graphic(Color c) {
  El track = container<Msg>(box(c.with_alpha(0.25f), 120, 2, 1)).width(px(120)).height(px(8)).center_y();
  El segment =
      container<Msg>(row<Msg>({space(px(36), px(2)), box(c, 48, 2, 1)})).width(px(120)).height(px(8)).center_y();
  El knobs =
      row<Msg>({space(px(32), px(8)), box(c, 8, 8, 4), horizontal_space(), box(c, 8, 8, 4), space(px(32), px(8))})
          .width(px(120))
          .align(Align::Center);
  return stack<Msg>({track, segment, knobs}).width(px(120)).height(px(8));
}

El lens_chip(const ActiveLens& lens, std::uint8_t index) {
  Color c = lens_color(lens.kind);
  auto content =
      row<Msg>(
          {container<Msg>(box(c, 6, 6, 3)).padding(Padding(0, 4)),
           text(std::string(lens_name(lens.kind))).font(fonts::ui()).size(12).line_height(fonts::kLineHeight).color(c),
           space(px(8), kShrink)})
          .align(Align::Center);
  Text label = text(lens.label);
  label.size(12).line_height(fonts::kLineHeight).color(components::role(&Palette::text));
  label.font(lens.kind == 1 ? fonts::mono() : fonts::ui());
  content.push(label);
  if (lens.kind == 1) content.push(row<Msg>({space(px(8), kShrink), time_lens_graphic(c)}).align(Align::Center));
  content.push(space(px(8), kShrink));
  content.push(icons::themed_icon(icons::Icon::X, components::role(&Palette::text_muted), 12));
  return button<Msg>(content)
      .padding(Padding(0, 8))
      .style([c](const Theme& t, ButtonStatus s) { return lens_chip_style(t, c, s); })
      .on_press(Msg{Msg::Kind::DismissLens, V1Surface::Home, index});
}

}  // namespace

Color mode_icon_color(const Theme& theme, bool active, bool enabled) {
  Palette p = themes::palette_for_theme(theme);
  if (active) return p.accent;
  return enabled ? p.text_secondary : p.text_muted;
}

ButtonStyle mode_button_style(const Theme& theme, bool active, bool enabled, ButtonStatus status) {
  Palette p = themes::palette_for_theme(theme);
  ButtonStyle s;
  s.border = {kTransparent, 0, 6};
  s.text_color = mode_icon_color(theme, active, enabled);
  if (!enabled) {
    s.background = kTransparent;
    return s;
  }
  switch (status) {
    case ButtonStatus::Hovered:
      s.background = active ? p.accent.with_alpha(0.14f) : p.control_hover;
      break;
    case ButtonStatus::Pressed:
      s.background = active ? p.accent.with_alpha(0.14f) : p.control_pressed;
      break;
    case ButtonStatus::Active:
      s.background = active ? p.accent.with_alpha(0.14f) : kTransparent;
      break;
    case ButtonStatus::Disabled:
      s.background = kTransparent;
      break;
  }
  return s;
}

std::string_view lens_name(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return "fixture";
    case 1:
      return "time";
    default:
      return "compare";
  }
}

Color lens_color(std::uint8_t kind) {
  switch (kind) {
    case 0:
      return {0.45f, 0.82f, 0.78f, 1.0f};
    case 1:
      return {0.62f, 0.64f, 0.7f, 1.0f};
    default:
      return {0.769f, 0.71f, 0.992f, 1.0f};
  }
}

ButtonStyle lens_chip_style(const Theme& theme, Color lens, ButtonStatus status) {
  ButtonStyle s;
  s.text_color = themes::palette_for_theme(theme).text;
  s.border = {kTransparent, 0, 2};
  if (status == ButtonStatus::Hovered || status == ButtonStatus::Pressed) s.background = lens.with_alpha(0.1f);
  return s;
}

Element<BottomBarMessage> view(std::optional<V1Surface> surface, bool chat_open,
                               const std::vector<ActiveLens>& lenses) {
  using icons::Icon;
  std::array<std::optional<ModeItem<int>>, 5> chat{};
  chat[0] = ModeItem<int>{chat_open ? "Close Chat" : "Open Chat", Icon::BotMessageSquare, 1, true};
  El chat_toggle = icon_mode_bar<int, Msg>(chat, chat_open ? std::optional<int>(1) : std::nullopt, [](int) {
    return Msg{Msg::Kind::ToggleChat, V1Surface::Home, 0};
  });
  std::array<std::optional<ModeItem<V1Surface>>, 5> switcher{
      ModeItem<V1Surface>{"Home", Icon::Home, V1Surface::Home, true},
      ModeItem<V1Surface>{"Agents", Icon::Bot, V1Surface::Agents, true},
      ModeItem<V1Surface>{"Activity", Icon::Activity, V1Surface::Activity, true},
      ModeItem<V1Surface>{"Cloud", Icon::CloudDownload, V1Surface::Cloud, true},
      ModeItem<V1Surface>{"Ontology", Icon::TreeStructure, V1Surface::Ontology, true},
  };
  El surfaces = icon_mode_bar<V1Surface, Msg>(switcher, surface, [](V1Surface s) {
    return Msg{Msg::Kind::SelectSurface, s, 0};
  });
  auto content =
      row<Msg>({space(px(16), kShrink), chat_toggle, group_separator<Msg>(), surfaces, group_separator<Msg>()})
          .align(Align::Center);
  for (std::size_t i = 0; i < lenses.size(); ++i) {
    if (i > 0) content.push(group_separator<Msg>());
    content.push(lens_chip(lenses[i], static_cast<std::uint8_t>(i)));
  }
  return container<Msg>(content)
      .width(kFill)
      .height(px(kHeight))
      .padding(Padding(2, 0, 0, 0))
      .center_y()
      .style(components::surface(components::SurfaceLevel::Chrome));
}

}  // namespace tesmar::studio::bottom_bar
