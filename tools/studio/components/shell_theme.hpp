// The components the Studio's screens share: navigation, primary and secondary buttons, the
// surface styles, section headers, the status chip, monospace identifiers with the digest
// shortening rule, the digest button with its tooltip, the technical text input and the table
// data row. Colours come from the current palette unless a piece names a fixed one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "studio/components/styles.hpp"

namespace tesmar::studio::components {

enum class StatusTone : std::uint8_t { Success, Danger, Warning, Accent, Info, Negation, Retracted, Neutral };

// The gallery labels of the first seven tones, in order.
std::string_view status_tone_label(StatusTone tone);

ButtonStyle button_nav(const Theme& theme, ButtonStatus status, bool selected);
ButtonStyle button_primary(const Theme& theme, ButtonStatus status);
ButtonStyle button_secondary(const Theme& theme, ButtonStatus status);
ContainerStyle surface_base(const Theme& theme);
ContainerStyle surface_low(const Theme& theme);
ContainerStyle surface_well(const Theme& theme);
ContainerStyle surface_high(const Theme& theme);
ContainerStyle surface_active(const Theme& theme);
TextInputStyle text_input_technical(const Theme& theme, TextInputStatus status);
ContainerStyle status_chip(const Theme& theme, StatusTone tone);
ContainerStyle table_row(const Theme& theme, bool selected);

// A digest or identifier as shown: already shortened texts and short ones stay; "sha256:"
// digests keep 8 characters after the prefix; other long texts their first 8; "…" follows.
std::string truncate_digest(std::string_view text);

// The fixed colours of the header, identifier and digest texts (the dark palette's text,
// secondary and muted text).
inline constexpr studio_ui::Color kFixedText{0.93f, 0.94f, 0.96f, 1.0f};
inline constexpr studio_ui::Color kFixedSecondary{0.62f, 0.64f, 0.7f, 1.0f};
inline constexpr studio_ui::Color kFixedMuted{0.42f, 0.44f, 0.5f, 1.0f};

template <class Msg>
studio_ui::Element<Msg> section_header(std::string title) {
  return studio_ui::text(std::move(title))
      .font(fonts::ui_medium())
      .size(20)
      .line_height(fonts::kLineHeight)
      .color(kFixedText);
}

template <class Msg>
studio_ui::Element<Msg> nav_section_header(std::string title) {
  return studio_ui::text(std::move(title))
      .font(fonts::ui_medium())
      .size(11.5f)
      .line_height(fonts::kLineHeight)
      .color(kFixedMuted);
}

template <class Msg>
studio_ui::Element<Msg> status_chip_element(std::string label, StatusTone tone) {
  using namespace studio_ui;
  return container<Msg>(text(std::move(label)).font(fonts::ui()).size(11.5f).line_height(fonts::kLineHeight))
      .padding(Padding(2, 8))
      .style([tone](const Theme& t) { return status_chip(t, tone); });
}

template <class Msg>
studio_ui::Element<Msg> mono_id(std::string_view id) {
  return studio_ui::text(truncate_digest(id))
      .font(fonts::mono())
      .size(11.5f)
      .line_height(fonts::kLineHeight)
      .color(kFixedSecondary);
}

template <class Msg>
studio_ui::Element<Msg> digest_display(std::string digest, std::optional<std::string> label, Msg on_press) {
  using namespace studio_ui;
  auto content = row<Msg>({}).spacing(6).align(Align::Center);
  if (label)
    content.push(text(*label).font(fonts::ui()).size(11.5f).line_height(fonts::kLineHeight).color(kFixedMuted));
  content.push(text(truncate_digest(digest))
                   .font(fonts::mono())
                   .size(11.5f)
                   .line_height(fonts::kLineHeight)
                   .color(kFixedSecondary));
  Element<Msg> b = button<Msg>(content)
                       .padding(Padding(2, 6))
                       .style([](const Theme& t, ButtonStatus s) { return button_secondary(t, s); })
                       .on_press(std::move(on_press));
  Element<Msg> tip =
      text(std::move(digest)).font(fonts::mono()).size(11.5f).line_height(fonts::kLineHeight).color(kFixedText);
  return tooltip<Msg>(b, tip, TooltipPosition::Bottom).gap(8).padding(6).style(surface(SurfaceLevel::High));
}

template <class Msg>
studio_ui::Element<Msg> data_row(studio_ui::Element<Msg> content, bool highlighted) {
  using namespace studio_ui;
  return container<Msg>(std::move(content))
      .width(kFill)
      .height(px(32))
      .padding(Padding(0, 14))
      .center_y()
      .style([highlighted](const Theme& t) { return table_row(t, highlighted); });
}

}  // namespace tesmar::studio::components
