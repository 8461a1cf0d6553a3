// The pickers the Studio lays over its shell: a dimmed backdrop that dismisses when pressed, a
// centred panel, a heading, titled sections of selectable rows with small icon actions, an
// optional scrolling body of fixed height and a footer. The builders only lay out and style;
// which rows exist, which one is current or hovered, and what each message does belong to the
// caller, who feeds hover back through the row's tone.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "studio-ui/element.hpp"
#include "studio/components/styles.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/icons/icons.hpp"

namespace tesmar::studio::selector_modal {

using components::RowTone;

template <class Msg>
struct SelectorRowAction {
  std::optional<Msg> message;
  std::string label;
  bool visible = true;
  bool destructive = false;
  icons::Icon icon = icons::Icon::X;
};

template <class Msg>
struct SelectorRow {
  std::optional<Msg> on_press;
  std::optional<Msg> on_enter;
  std::optional<Msg> on_exit;
  std::string title;
  std::string subtitle;
  std::string detail;
  std::vector<SelectorRowAction<Msg>> actions;
  bool enabled = true;
  RowTone tone = RowTone::Plain;

  SelectorRow with_actions(std::vector<SelectorRowAction<Msg>> list) && {
    actions = std::move(list);
    return std::move(*this);
  }
};

// The tone a row is drawn in for a button status.
RowTone adjusted_tone(RowTone tone, studio_ui::ButtonStatus status);
studio_ui::ContainerStyle selector_panel_style(const studio_ui::Theme& theme);
studio_ui::ButtonStyle selector_row_button_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status,
                                                 RowTone tone);
studio_ui::ButtonStyle selector_action_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status,
                                             bool destructive);
// The row's fixed height: 68 with a detail, 52 with a subtitle, else 34.
float row_height(const std::string& subtitle, const std::string& detail);

template <class Msg>
studio_ui::Text selector_text(std::string s, const studio_ui::Font& font, float size, studio_ui::ColorFn color) {
  studio_ui::Text t = studio_ui::text(std::move(s));
  t.font(font).size(size).line_height(fonts::kLineHeight).color(std::move(color));
  return t;
}

template <class Msg>
studio_ui::Element<Msg> selector_row(SelectorRow<Msg> row_spec) {
  using namespace studio_ui;
  using themes::Palette;
  RowTone tone = row_spec.enabled ? row_spec.tone : RowTone::Muted;
  bool muted = tone == RowTone::Muted;
  auto texts = column<Msg>({selector_text<Msg>(row_spec.title, fonts::ui_medium(), 14,
                                               components::role(muted ? &Palette::text_muted : &Palette::text))})
                   .spacing(1)
                   .width(kFill);
  if (!row_spec.subtitle.empty()) {
    texts.push(selector_text<Msg>(row_spec.subtitle, fonts::ui(), 12,
                                  components::role(muted ? &Palette::text_muted : &Palette::text_secondary)));
  }
  if (!row_spec.detail.empty()) {
    texts.push(selector_text<Msg>(row_spec.detail, fonts::mono(), 12.5f, components::role(&Palette::text_muted)));
  }
  auto actions = row<Msg>({}).spacing(2).align(Align::Center);
  for (auto& a : row_spec.actions) {
    if (!a.visible) {
      actions.push(space(px(24), px(24)));
      continue;
    }
    bool has_message = a.message.has_value();
    ColorFn color = components::role(a.destructive ? &Palette::danger
                                     : has_message ? &Palette::text_secondary
                                                   : &Palette::text_muted);
    Element<Msg> glyph =
        container<Msg>(icons::themed_icon(a.icon, std::move(color), 14)).width(px(24)).height(px(24)).center();
    bool destructive = a.destructive;
    auto b = button<Msg>(glyph).width(px(24)).height(px(24)).padding(0).style(
        [destructive](const Theme& t, ButtonStatus s) { return selector_action_style(t, s, destructive); });
    if (a.message) b.on_press(*a.message);
    actions.push(tooltip<Msg>(b,
                              selector_text<Msg>(a.label, fonts::ui(), 12, components::role(&Palette::text_secondary)),
                              TooltipPosition::Bottom)
                     .gap(6)
                     .padding(8)
                     .style(components::tooltip_box()));
  }
  Element<Msg> content = row<Msg>({texts, space(px(8), kShrink), actions})
                             .spacing(row_spec.actions.empty() ? 0.0f : 4.0f)
                             .align(Align::Center);
  auto b = button<Msg>(content)
               .width(kFill)
               .height(px(row_height(row_spec.subtitle, row_spec.detail)))
               .padding(Padding(4, 8))
               .style([tone](const Theme& t, ButtonStatus s) { return selector_row_button_style(t, s, tone); });
  if (row_spec.enabled && row_spec.on_press) b.on_press(*row_spec.on_press);
  auto area = mouse_area<Msg>(b);
  if (row_spec.on_enter) area.on_enter(*row_spec.on_enter);
  if (row_spec.on_exit) area.on_exit(*row_spec.on_exit);
  return area;
}

template <class Msg>
studio_ui::Element<Msg> selector_section(std::string title, studio_ui::Element<Msg> body) {
  using namespace studio_ui;
  return column<Msg>({components::hairline_divider<Msg>(),
                      container<Msg>(selector_text<Msg>(std::move(title), fonts::ui_medium(), 12,
                                                        components::role(&themes::Palette::text_secondary)))
                          .padding(Padding(8, 8, 4, 8)),
                      std::move(body)})
      .spacing(0);
}

template <class Msg>
studio_ui::Element<Msg> selector_heading(std::string title, std::string subtitle) {
  using namespace studio_ui;
  auto col = column<Msg>({selector_text<Msg>(std::move(title), fonts::ui_medium(), 14,
                                             components::role(&themes::Palette::text))})
                 .spacing(1);
  if (!subtitle.empty()) {
    col.push(
        selector_text<Msg>(std::move(subtitle), fonts::ui(), 12, components::role(&themes::Palette::text_secondary)));
  }
  return container<Msg>(col).width(kFill).padding(8);
}

template <class Msg>
studio_ui::Element<Msg> selector_footer(studio_ui::Element<Msg> content) {
  using namespace studio_ui;
  return column<Msg>({components::hairline_divider<Msg>(), container<Msg>(std::move(content)).width(kFill).padding(8)})
      .spacing(0)
      .width(kFill);
}

template <class Msg>
studio_ui::Element<Msg> selector_panel(studio_ui::Element<Msg> content, float width) {
  using namespace studio_ui;
  return container<Msg>(std::move(content)).width(px(width)).padding(8).style([](const Theme& t) {
    return selector_panel_style(t);
  });
}

template <class Msg>
studio_ui::Element<Msg> selector_modal_chrome_with_body_height(studio_ui::Element<Msg> header,
                                                               studio_ui::Element<Msg> body,
                                                               studio_ui::Element<Msg> footer, float body_height) {
  using namespace studio_ui;
  Element<Msg> scroll = scrollable<Msg>(std::move(body))
                            .height(px(body_height))
                            .width(kFill)
                            .bar(10, 10, 0)
                            .style(components::quiet_scrollbar());
  return column<Msg>(
             {std::move(header), container<Msg>(scroll).height(px(body_height)).width(kFill).clip(), std::move(footer)})
      .spacing(0);
}

namespace detail {

template <class Msg>
studio_ui::Element<Msg> overlay(Msg dismiss, studio_ui::Element<Msg> content, float width, float vertical_padding) {
  using namespace studio_ui;
  Element<Msg> shade = container<Msg>(space(kFill, kFill)).width(kFill).height(kFill).style([](const Theme&) {
    ContainerStyle s;
    s.background = Color{0.0f, 0.0f, 0.0f, 0.5f};
    return s;
  });
  Element<Msg> backdrop = button<Msg>(shade)
                              .width(kFill)
                              .height(kFill)
                              .padding(0)
                              .style([](const Theme&, ButtonStatus) {
                                ButtonStyle s;
                                s.background = kTransparent;
                                s.text_color = kTransparent;
                                s.border = {kTransparent, 0, 0};
                                return s;
                              })
                              .on_press(std::move(dismiss));
  Element<Msg> panel = container<Msg>(selector_panel<Msg>(std::move(content), width))
                           .width(kFill)
                           .height(kFill)
                           .padding(Padding(vertical_padding, 0))
                           .center();
  return stack<Msg>({backdrop, panel}).width(kFill).height(kFill);
}

}  // namespace detail

template <class Msg>
studio_ui::Element<Msg> selector_overlay(Msg dismiss, studio_ui::Element<Msg> content, float width) {
  return detail::overlay<Msg>(std::move(dismiss), std::move(content), width, 0);
}

template <class Msg>
studio_ui::Element<Msg> selector_bounded_overlay(Msg dismiss, studio_ui::Element<Msg> content, float width) {
  return detail::overlay<Msg>(std::move(dismiss), std::move(content), width, 48);
}

}  // namespace tesmar::studio::selector_modal
