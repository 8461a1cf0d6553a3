// The message composer at the foot of a chat panel: an input area whose height grows with the
// text, and under it a row of small icon buttons chosen by the caller. The caller keeps the text
// and every message; the kit owns layout, styling and the height rule.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "studio-ui/element.hpp"
#include "studio/components/styles.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/icons/icons.hpp"

namespace tesmar::studio::chat_panel {

template <class Msg>
struct ChatIconControl {
  Msg message;
  std::string label;
  bool toggled = false;
  bool enabled = true;
  icons::Icon icon = icons::Icon::Send;
};

template <class Msg>
struct MinimalChatComposer {
  std::string value;
  std::string placeholder;
  std::vector<ChatIconControl<Msg>> leading_controls;
  std::vector<ChatIconControl<Msg>> trailing_controls;
  std::optional<std::string> id;
  std::optional<Msg> on_submit;
  std::function<Msg(std::string)> on_input;
  bool enabled = true;
};

template <class Msg>
struct MinimalChatEditorComposer {
  std::string value;
  std::vector<ChatIconControl<Msg>> leading_controls;
  std::vector<ChatIconControl<Msg>> trailing_controls;
  std::optional<std::string> placeholder;
  std::optional<Msg> on_submit;
  std::string id;
  std::function<Msg(studio_ui::EditorAction)> on_action;
  bool enabled = true;
};

// 72 for up to three rows, 24 more per further row; rows are the larger of the line count and
// characters / 36 + 1.
float composer_input_height(std::string_view text);

studio_ui::TextInputStyle chat_text_input_style(const studio_ui::Theme& theme, studio_ui::TextInputStatus status);
studio_ui::TextEditorStyle chat_text_editor_style(const studio_ui::Theme& theme, studio_ui::TextInputStatus status);
studio_ui::ButtonStyle chat_icon_control_style(const studio_ui::Theme& theme, studio_ui::ButtonStatus status,
                                               bool toggled, bool enabled);
studio_ui::Color chat_icon_color(const studio_ui::Theme& theme, bool toggled, bool enabled);

template <class Msg>
studio_ui::Element<Msg> active_cursor() {
  using namespace studio_ui;
  return container<Msg>(space(px(1), px(24))).width(px(1)).height(px(24)).style([](const Theme& t) {
    ContainerStyle s;
    s.background = themes::palette_for_theme(t).accent;
    return s;
  });
}

template <class Msg>
studio_ui::Element<Msg> chat_icon_control(ChatIconControl<Msg> control) {
  using namespace studio_ui;
  bool toggled = control.toggled, enabled = control.enabled;
  auto b = button<Msg>(icons::themed_icon(
                           control.icon,
                           [toggled, enabled](const Theme& t) { return chat_icon_color(t, toggled, enabled); }, 15))
               .padding(Padding(4, 8))
               .style([toggled, enabled](const Theme& t, ButtonStatus s) {
                 return chat_icon_control_style(t, s, toggled, enabled);
               });
  if (enabled) b.on_press(std::move(control.message));
  Text tip = text(std::move(control.label));
  tip.font(fonts::ui()).size(12).line_height(fonts::kLineHeight);
  return tooltip<Msg>(b, tip, TooltipPosition::Top).gap(4).padding(4).style(components::tooltip_box());
}

template <class Msg>
studio_ui::Element<Msg> minimal_chat_composer(MinimalChatComposer<Msg> spec) {
  using namespace studio_ui;
  auto input = text_input<Msg>(spec.placeholder, spec.value)
                   .font(fonts::ui())
                   .size(14)
                   .padding(Padding(8, 0))
                   .width(kFill)
                   .style([](const Theme& t, TextInputStatus s) { return chat_text_input_style(t, s); });
  if (spec.id) input.id(*spec.id);
  if (spec.enabled) {
    input.on_input(spec.on_input);
    if (spec.on_submit) input.on_submit(*spec.on_submit);
  }
  auto line = row<Msg>({}).spacing(0).align(Align::Center);
  if (spec.enabled && spec.value.empty() && spec.placeholder.empty()) line.push(active_cursor<Msg>());
  line.push(input);
  Element<Msg> input_area =
      container<Msg>(line).width(kFill).height(px(composer_input_height(spec.value))).padding(Padding(8, 16));
  auto controls = row<Msg>({}).spacing(8).align(Align::Center);
  for (auto& c : spec.leading_controls) controls.push(chat_icon_control<Msg>(std::move(c)));
  controls.push(horizontal_space());
  for (auto& c : spec.trailing_controls) controls.push(chat_icon_control<Msg>(std::move(c)));
  Element<Msg> control_area = container<Msg>(controls).width(kFill).padding(Padding(0, 16, 12, 16));
  return container<Msg>(column<Msg>({components::hairline_divider<Msg>(), input_area, control_area}).spacing(0))
      .width(kFill)
      .style(components::surface(components::SurfaceLevel::Low));
}

namespace detail {

template <class Msg>
studio_ui::Element<Msg> composer_frame(studio_ui::Element<Msg> input_area, std::vector<ChatIconControl<Msg>> leading,
                                       std::vector<ChatIconControl<Msg>> trailing) {
  using namespace studio_ui;
  auto controls = row<Msg>({}).spacing(8).align(Align::Center);
  for (auto& c : leading) controls.push(chat_icon_control<Msg>(std::move(c)));
  controls.push(horizontal_space());
  for (auto& c : trailing) controls.push(chat_icon_control<Msg>(std::move(c)));
  Element<Msg> control_area = container<Msg>(controls).width(kFill).padding(Padding(0, 16, 12, 16));
  return container<Msg>(
             column<Msg>({components::hairline_divider<Msg>(), std::move(input_area), control_area}).spacing(0))
      .width(kFill)
      .style(components::surface(components::SurfaceLevel::Low));
}

}  // namespace detail

// The multi-line form: Enter sends `on_submit`, Shift+Enter breaks the line.
template <class Msg>
studio_ui::Element<Msg> minimal_chat_editor_composer(MinimalChatEditorComposer<Msg> spec,
                                                     studio_ui::TextEditorContent content) {
  using namespace studio_ui;
  float height = composer_input_height(spec.value);
  auto editor = text_editor<Msg>(std::move(content))
                    .id(spec.id)
                    .font(fonts::ui())
                    .size(14)
                    .line_height_px(24)
                    .padding(Padding(8, 0))
                    .min_height(72)
                    .height(px(height))
                    .wrapping(Wrapping::WordOrGlyph)
                    .style([](const Theme& t, TextInputStatus s) { return chat_text_editor_style(t, s); });
  if (spec.placeholder) editor.placeholder(*spec.placeholder);
  if (spec.enabled) {
    editor.on_action(spec.on_action);
    if (spec.on_submit) {
      Msg submit = *spec.on_submit;
      editor.key_binding([submit](const Event& e) -> std::optional<std::optional<Msg>> {
        if (e.key == Key::Enter && !e.modifiers.shift) return std::optional<Msg>(submit);
        return std::nullopt;
      });
    }
  }
  Element<Msg> input_area = container<Msg>(editor).width(kFill).height(px(height)).padding(Padding(8, 16));
  return detail::composer_frame<Msg>(input_area, std::move(spec.leading_controls), std::move(spec.trailing_controls));
}

}  // namespace tesmar::studio::chat_panel
