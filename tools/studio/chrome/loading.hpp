// Loading indicators: a bar of four segments that lights one segment at a time beside a title
// and an optional detail, drawn as a card where a table will appear or over a dimmed backdrop
// that covers the window and swallows clicks. The caller advances `tick` and rebuilds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "studio-ui/element.hpp"
#include "studio/components/styles.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/theme/typography.hpp"

namespace tesmar::studio::loading {

struct LoadingIndicatorState {
  std::string label;
  std::optional<std::string> detail;
  bool reduced_motion = false;
  bool emphasized = false;
  std::uint8_t tick = 0;

  LoadingIndicatorState with_detail(std::string text) && {
    detail = std::move(text);
    return std::move(*this);
  }
};

// Whether segment `index` (0 to 3) is lit.
bool segment_lit(const LoadingIndicatorState& state, std::uint8_t index);

template <class Msg>
studio_ui::Element<Msg> loading_segment(const LoadingIndicatorState& state, std::uint8_t index) {
  using namespace studio_ui;
  bool lit = segment_lit(state, index);
  bool emphasized = state.emphasized;
  float w = lit ? 18 : 8;
  return container<Msg>(space(px(w), px(4))).width(px(w)).height(px(4)).style([lit, emphasized](const Theme& t) {
    themes::Palette p = themes::palette_for_theme(t);
    ContainerStyle s;
    s.background = lit ? (emphasized ? p.accent : p.neutral) : p.text_muted.with_alpha(0.22f);
    s.border.radius = 2;
    return s;
  });
}

template <class Msg>
studio_ui::Element<Msg> loading_indicator(const LoadingIndicatorState& state) {
  using namespace studio_ui;
  auto segments = row<Msg>({}).spacing(2).align(Align::Center);
  for (std::uint8_t i = 0; i < 4; ++i) segments.push(loading_segment<Msg>(state, i));
  Element<Msg> bar = container<Msg>(segments).width(px(54)).height(px(18)).center();
  auto tone = [](std::uint8_t t) {
    return [t](const Theme& theme) { return typography::style_for_tone(theme, t).color.value_or(kBlack); };
  };
  auto texts =
      column<Msg>({text(state.label).font(fonts::ui_medium()).size(14).line_height(fonts::kLineHeight).color(tone(0))})
          .spacing(1);
  if (state.detail)
    texts.push(text(*state.detail).font(fonts::ui()).size(12).line_height(fonts::kLineHeight).color(tone(1)));
  return row<Msg>({bar, texts}).spacing(12).align(Align::Center).width(kFill);
}

template <class Msg>
studio_ui::Element<Msg> table_loading_indicator(const LoadingIndicatorState& state) {
  using namespace studio_ui;
  Element<Msg> card = container<Msg>(loading_indicator<Msg>(state))
                          .width(px(420))
                          .padding(Padding(16, 24))
                          .style(components::surface(components::SurfaceLevel::Well));
  return container<Msg>(card).width(kFill).height(kFill).center().style(
      components::surface(components::SurfaceLevel::Low));
}

template <class Msg>
studio_ui::Element<Msg> blocking_loading_overlay(const LoadingIndicatorState& state, Msg on_press) {
  using namespace studio_ui;
  Element<Msg> backdrop = button<Msg>(container<Msg>(space(kFill, kFill)).width(kFill).height(kFill))
                              .width(kFill)
                              .height(kFill)
                              .padding(0)
                              .style([](const Theme&, ButtonStatus) {
                                ButtonStyle s;
                                s.background = Color{0.0f, 0.0f, 0.0f, 0.58f};
                                s.text_color = kTransparent;
                                s.border = {kTransparent, 0, 0};
                                return s;
                              })
                              .on_press(std::move(on_press));
  Element<Msg> card = container<Msg>(loading_indicator<Msg>(state))
                          .width(px(440))
                          .padding(Padding(24, 32))
                          .style(components::surface(components::SurfaceLevel::High));
  return stack<Msg>({backdrop, container<Msg>(card).width(kFill).height(kFill).center()}).width(kFill).height(kFill);
}

}  // namespace tesmar::studio::loading
