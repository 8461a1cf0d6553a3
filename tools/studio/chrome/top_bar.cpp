#include "studio/chrome/top_bar.hpp"

#include "core/text/utf8.hpp"
#include "studio/components/styles.hpp"
#include "studio/icons/icons.hpp"

namespace tesmar::studio::top_bar {

namespace {

using namespace studio_ui;
using components::role;
using icons::Icon;
using themes::Palette;
using Msg = TopBarMessage;
using El = Element<Msg>;

constexpr Color kLilac{0.769f, 0.71f, 0.992f, 1.0f};
constexpr Color kGrey{0.62f, 0.64f, 0.7f, 1.0f};
constexpr Color kGreen{0.52f, 0.88f, 0.62f, 1.0f};
constexpr Color kAmber{0.96f, 0.78f, 0.35f, 1.0f};
constexpr Color kRed{0.98f, 0.62f, 0.6f, 1.0f};

Text label(std::string s, ColorFn color) {
  Text t = text(std::move(s));
  t.font(fonts::ui()).size(12).line_height(fonts::kLineHeight).color(std::move(color)).wrapping(Wrapping::None);
  return t;
}

El status_dot(Color color, float diameter) {
  return container<Msg>(space(px(diameter), px(diameter)))
      .width(px(diameter))
      .height(px(diameter))
      .style([color, diameter](const Theme&) {
        ContainerStyle s;
        s.background = color;
        s.border.radius = diameter / 2;
        return s;
      });
}

El selector_button(El content, Msg message) {
  El inner = container<Msg>(std::move(content)).height(px(24)).padding(Padding(0, 8)).center_y();
  return button<Msg>(inner)
      .height(px(24))
      .padding(0)
      .style(components::button_style(components::ButtonTone::Ghost))
      .on_press(message);
}

El centred_icon(Icon icon, ColorFn tint, float size, float box_w, float box_h) {
  return container<Msg>(icons::themed_icon(icon, std::move(tint), size)).width(px(box_w)).height(px(box_h)).center();
}

ButtonStyle action_style(const Theme& t, ButtonStatus status, bool enabled) {
  Palette p = themes::palette_for_theme(t);
  ButtonStyle s;
  s.border = {kTransparent, 0, 6};
  s.background = kTransparent;
  s.text_color = enabled ? p.text : p.text_muted;
  if (enabled && status == ButtonStatus::Hovered) s.background = p.control_hover;
  if (enabled && status == ButtonStatus::Pressed) s.background = p.control_pressed;
  return s;
}

El tip(El content, std::string tip_text) {
  return tooltip<Msg>(std::move(content), label(std::move(tip_text), role(&Palette::text_secondary)),
                      TooltipPosition::Bottom)
      .gap(8)
      .padding(6)
      .style(components::tooltip_box());
}

El action_button(const TopBarActionGate& gate, Icon icon, std::string_view text_label, Msg message) {
  bool enabled = gate.enabled;
  El glyph = centred_icon(icon, role(enabled ? &Palette::text : &Palette::text_muted), 14, 28, 24);
  auto b = button<Msg>(glyph).width(px(28)).height(px(24)).padding(0).style(
      [enabled](const Theme& t, ButtonStatus s) { return action_style(t, s, enabled); });
  if (enabled) b.on_press(message);
  return tip(b, action_tooltip(gate, text_label));
}

Color runtime_dot(std::uint8_t tone) {
  switch (tone) {
    case 1:
      return kGreen;
    case 2:
      return kAmber;
    case 3:
      return kRed;
    case 4:
      return kLilac;
    default:
      return kGrey;
  }
}

Color worldview_dot(const TopBarState& s) {
  if (!s.worldview_label) return kGrey;
  if (s.worldview_kind == 0) return kLilac;
  if (s.worldview_kind == 4) return kGrey;
  return kGreen;
}

std::size_t max_chars(const WidthFlags& f, std::size_t w900, std::size_t w780, std::size_t w700, std::size_t w640,
                      std::size_t below) {
  if (f.w900) return w900;
  if (f.w780) return w780;
  if (f.w700) return w700;
  if (f.w640) return w640;
  return below;
}

El bar(const TopBarState& s, const WidthFlags& f) {
  // Left group.
  auto left = row<Msg>({}).spacing(4).align(Align::Center);
  if (s.reserve_window_controls) {
    left.push(space(px(kWindowControlsReserve), px(24)));
  } else {
    left.push(centred_icon(Icon::Mark, role(&Palette::text_secondary), 16, 28, 24));
  }
  std::string workspace = s.workspace_label
                              ? compact_context_label(*s.workspace_label, max_chars(f, 64, 26, 22, 18, 14))
                              : std::string("Choose Workspace");
  left.push(selector_button(label(workspace, role(&Palette::text)), Msg::OpenWorkspaceSelector));
  if (s.workspace_label) {
    left.push(centred_icon(Icon::ChevronRight, role(&Palette::text_secondary), 14, 14, 24));
    std::string worldview = s.worldview_label
                                ? compact_context_label(*s.worldview_label, max_chars(f, 48, 20, 18, 14, 12))
                                : std::string("Choose Worldview");
    El content = row<Msg>({status_dot(worldview_dot(s), 6), label(worldview, role(&Palette::text_secondary))})
                     .spacing(8)
                     .align(Align::Center);
    left.push(selector_button(content, Msg::OpenWorldviewSelector));
  }

  // Right group.
  auto cluster =
      row<Msg>({status_dot(runtime_dot(s.runtime.tone), s.runtime.emphasized ? 7.0f : 6.0f),
                label(compact_context_label(s.runtime.label, max_chars(f, 30, 22, 18, 16, 14)), role(&Palette::text))})
          .spacing(8)
          .align(Align::Center);
  if (f.w900 && s.runtime.detail) {
    cluster.push(label(compact_context_label(*s.runtime.detail, 26), role(&Palette::text_secondary)));
  }
  if (s.runtime.label != "Live" && (s.mode == 0 || s.mode == 1)) {
    auto chip = row<Msg>({status_dot(s.mode == 0 ? kGreen : kAmber, 5)}).spacing(4).align(Align::Center);
    if (f.w900) chip.push(label(s.mode == 0 ? "Live" : "History", role(&Palette::text_secondary)));
    cluster.push(chip);
  }
  El runtime = container<Msg>(cluster).height(px(24)).padding(Padding(0, 4)).center_y();
  El divider = container<Msg>(space(px(1), px(16))).width(px(1)).height(px(16)).style([](const Theme& t) {
    return components::hairline_style_for(t);
  });

  auto actions = row<Msg>({}).spacing(4).align(Align::Center);
  switch (s.primary_action) {
    case 1:
      actions.push(action_button(s.gates.primary, Icon::Square, "Stop Evaluator", Msg::StopEvaluator));
      break;
    case 2:
      actions.push(action_button(s.gates.primary, Icon::ShieldCheck, "Managed Cloud Evaluator", Msg::StartEvaluator));
      break;
    default:
      actions.push(action_button(s.gates.primary, Icon::Play, "Start Evaluator", Msg::StartEvaluator));
      break;
  }
  if (f.w640) actions.push(action_button(s.gates.add_observation, Icon::Plus, "Add Observation", Msg::AddObservation));
  actions.push(action_button(s.gates.run_scenario, Icon::Play, "Run Scenario", Msg::RunScenario));
  if (f.w700) actions.push(action_button(s.gates.verify, Icon::ShieldCheck, "Verify Scenarios", Msg::VerifyScenarios));
  if (f.w780) actions.push(action_button(s.gates.refresh, Icon::RefreshCw, "Refresh", Msg::Refresh));
  auto hidden = hidden_action_labels(s, f);
  if (!hidden.empty()) {
    std::string joined;
    for (const auto& h : hidden) joined += (joined.empty() ? "" : ", ") + h;
    El hint = container<Msg>(icons::themed_icon(Icon::Ellipsis, role(&Palette::text_secondary), 16))
                  .width(px(28))
                  .height(px(24))
                  .center()
                  .style([](const Theme&) {
                    ContainerStyle st;
                    st.background = kTransparent;
                    st.border.radius = 6;
                    return st;
                  });
    actions.push(tip(hint, "Hidden at this width: " + joined));
  }

  El avatar_face = container<Msg>(label(s.user_initial, role(&Palette::text)))
                       .width(px(28))
                       .height(px(24))
                       .center()
                       .style([](const Theme& t) {
                         ContainerStyle st;
                         st.background = themes::palette_for_theme(t).control;
                         st.border.radius = 999;
                         return st;
                       });
  El avatar = button<Msg>(avatar_face)
                  .width(px(28))
                  .height(px(24))
                  .padding(0)
                  .style([](const Theme& t, ButtonStatus st) {
                    Palette p = themes::palette_for_theme(t);
                    ButtonStyle b;
                    b.border = {kTransparent, 0, 999};
                    b.background = st == ButtonStatus::Hovered   ? p.control_hover
                                   : st == ButtonStatus::Pressed ? p.control_pressed
                                                                 : kTransparent;
                    b.text_color = st == ButtonStatus::Disabled ? p.text_muted : p.text;
                    return b;
                  })
                  .on_press(Msg::ToggleUserMenu);

  El right = row<Msg>({runtime, divider, actions, avatar}).spacing(8).align(Align::Center);
  El content = row<Msg>({left, horizontal_space(), right}).spacing(12).align(Align::Center).width(kFill);
  El framed = container<Msg>(content)
                  .width(kFill)
                  .height(px(kHeight))
                  .padding(Padding(3, 12))
                  .center_y()
                  .style(components::surface(components::SurfaceLevel::Chrome));
  return mouse_area<Msg>(framed).on_press(Msg::StartWindowDrag);
}

}  // namespace

WidthFlags width_flags(float bar_width, bool reserve_window_controls) {
  float w = bar_width;
  if (reserve_window_controls) w = std::max(0.f, w - kWindowControlsReserve);
  return {w >= 900, w >= 780, w >= 700, w >= 640};
}

std::string compact_context_label(std::string_view text, std::size_t max) {
  std::size_t count = core::text::utf8_char_count(text);
  if (count <= max) return std::string(text);
  std::size_t keep = max >= 3 ? max - 3 : 0;
  std::size_t i = 0;
  for (std::size_t k = 0; k < keep && i < text.size(); ++k) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i)) + "...";
}

std::vector<std::string> hidden_action_labels(const TopBarState& state, const WidthFlags& flags) {
  std::vector<std::string> out;
  if (!flags.w780) out.emplace_back(state.gates.refresh.label);
  if (!flags.w700) out.emplace_back(state.gates.verify.label);
  if (!flags.w640) out.emplace_back(state.gates.add_observation.label);
  return out;
}

std::string action_tooltip(const TopBarActionGate& gate, std::string_view text_label) {
  if (gate.enabled) return std::string(text_label);
  return std::string(text_label) + ": " + gate.disabled_reason.value_or("Action is unavailable.");
}

std::string user_initial(std::string_view name) {
  if (name.empty()) return "?";
  std::size_t n = core::text::utf8_sequence_length(name);
  if (n == 0) n = 1;
  std::string first(name.substr(0, n));
  if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z') first[0] = static_cast<char>(first[0] - 'a' + 'A');
  return first;
}

studio_ui::Element<TopBarMessage> view(const TopBarState& state) {
  return responsive<Msg>(
      [state](Size available) { return bar(state, width_flags(available.width, state.reserve_window_controls)); },
      kFill, px(kHeight));
}

}  // namespace tesmar::studio::top_bar

namespace tesmar::studio::shell_top_bar {

ShellTopBarMessage from_kit(top_bar::TopBarMessage m) {
  using K = ShellTopBarMessage::Kind;
  switch (m) {
    case top_bar::TopBarMessage::StartWindowDrag:
      return {K::StartWindowDrag};
    case top_bar::TopBarMessage::OpenWorkspaceSelector:
      return {K::OpenWorkspaceSelector};
    case top_bar::TopBarMessage::OpenWorldviewSelector:
      return {K::OpenWorldviewSelector};
    case top_bar::TopBarMessage::ToggleUserMenu:
      return {K::ToggleUserMenu};
    case top_bar::TopBarMessage::StartEvaluator:
      return {K::StartEvaluator};
    case top_bar::TopBarMessage::StopEvaluator:
      return {K::StopEvaluator};
    case top_bar::TopBarMessage::Refresh:
      return {K::Refresh};
    case top_bar::TopBarMessage::AddObservation:
      return {K::AddObservation};
    case top_bar::TopBarMessage::RunScenario:
      return {K::RunScenario};
    case top_bar::TopBarMessage::VerifyScenarios:
      return {K::VerifyScenarios};
  }
  return {K::StartWindowDrag};
}

top_bar::TopBarState state_from(const ShellTopBarInput& in) {
  top_bar::TopBarState s;
  s.runtime = {in.runtime.label, in.runtime.detail, in.runtime.emphasized, in.runtime.tone};
  s.workspace_label = in.workspace_label;
  s.worldview_label = in.worldview_label;
  s.worldview_kind = in.worldview_kind;
  s.gates = in.gates;
  s.primary_action = in.primary_action;
  s.mode = in.mode;
  s.user_initial = top_bar::user_initial(in.user.name);
  s.reserve_window_controls = true;
  return s;
}

studio_ui::Element<ShellTopBarMessage> view(const ShellTopBarInput& input) {
  return top_bar::view(state_from(input)).map(from_kit);
}

}  // namespace tesmar::studio::shell_top_bar
