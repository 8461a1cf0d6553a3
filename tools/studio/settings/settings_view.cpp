#include "studio/settings/settings_view.hpp"

#include "core/text/utf8.hpp"
#include "studio/components/styles.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/icons/icons.hpp"

namespace tesmar::studio::settings_menu {

namespace {

using namespace studio_ui;
using namespace settings;
using components::role;
using icons::Icon;
using themes::Palette;
using Msg = SettingsMessage;
using K = SettingsMessage::Kind;

Text label_text(std::string s, float size, ColorFn color, Font font = fonts::ui()) {
  Text t = text(std::move(s));
  t.font(std::move(font)).size(size).line_height(fonts::kLineHeight).color(std::move(color));
  return t;
}

ColorFn tone_fn(SettingsTone tone) {
  return [tone](const Theme& t) { return tone_color(t, tone); };
}

ContainerStyle card(Color bg, std::optional<Color> text_color, Color border, float width, float radius) {
  ContainerStyle s;
  s.background = bg;
  s.text_color = text_color;
  s.border = {border, width, radius};
  return s;
}

ContainerStyleFn style_of(int which) {
  // 0 panel card, 1 sidebar, 2 search box, 3 shortcut pill, 4 editor card
  return [which](const Theme& t) {
    Palette p = themes::palette_for_theme(t);
    switch (which) {
      case 0:
        return card(p.surface_high, p.text, p.border, 1, 4);
      case 1:
        return card(p.surface_low, p.text, p.hairline, 1, 0);
      case 2:
        return card(p.surface_well, p.text, p.border, 1, 4);
      case 3:
        return card(p.active, p.text_secondary, p.border, 1, 4);
      default:
        return card(p.hover, p.text, p.border, 1, 4);
    }
  };
}

ButtonStyle selectable_style(const Theme& t, ButtonStatus status, bool selected, int kind) {
  // kind 0 tab button, 1 toggle, 2 choice button, 3 ref button
  Palette p = themes::palette_for_theme(t);
  ButtonStyle s;
  s.text_color = p.text;
  bool lit = status == ButtonStatus::Hovered || status == ButtonStatus::Pressed;
  if (kind == 1) {
    s.border = {kTransparent, 0, 0};
    return s;
  }
  if (selected)
    s.background = p.active;
  else if (lit)
    s.background = p.hover;
  if (kind == 0) {
    s.border = {kTransparent, 0, 4};
  } else {
    s.border = selected ? studio_ui::Border{p.accent, 2, kind == 3 ? 2.0f : 4.0f}
                        : studio_ui::Border{p.border, 1, kind == 3 ? 2.0f : 4.0f};
  }
  return s;
}

bool blank(const std::string& s) { return core::text::is_blank(s); }

El text_field(std::string placeholder, std::string value, std::function<Msg(std::string)> on_input) {
  return text_input<Msg>(std::move(placeholder), std::move(value))
      .font(fonts::ui())
      .size(14)
      .padding(Padding(8, 12))
      .width(kFill)
      .style(components::text_input_style(true))
      .on_input(std::move(on_input));
}

El sidebar(const SettingsPresentation& p) {
  El search = container<Msg>(
                  row<Msg>({icons::themed_icon(Icon::Search, role(&Palette::text_secondary), 13), space(px(8), kShrink),
                            text_input<Msg>("Search settings...", p.search_query)
                                .font(fonts::ui())
                                .size(14)
                                .padding(Padding(4, 0))
                                .width(kFill)
                                .style(components::text_input_style(false))
                                .on_input([](std::string s) { return Msg::with_text(K::SearchChanged, s); })})
                      .align(Align::Center))
                  .padding(Padding(4, 12))
                  .width(kFill)
                  .style(style_of(2));
  auto tabs = column<Msg>({}).spacing(4).width(kFill);
  for (const auto& tab : p.tabs) {
    bool selected = tab.tab == p.selected_tab;
    El content = row<Msg>({icons::themed_icon(Icon::ChevronRight,
                                              role(selected ? &Palette::text : &Palette::text_secondary), 12),
                           space(px(8), kShrink),
                           label_text(tab.label, 14, role(selected ? &Palette::text : &Palette::text_secondary))})
                     .align(Align::Center);
    auto b =
        button<Msg>(content).width(kFill).padding(Padding(8, 12)).style([selected](const Theme& t, ButtonStatus s) {
          return selectable_style(t, s, selected, 0);
        });
    if (tab.enabled) b.on_press(Msg::select_tab(tab.tab));
    tabs.push(b);
  }
  El pill = container<Msg>(label_text("Ctrl+,", 12, role(&Palette::text_secondary), fonts::mono()))
                .padding(Padding(4, 8))
                .style(style_of(3));
  El footer = row<Msg>({pill, label_text("Settings", 12, role(&Palette::text_muted))}).spacing(8).align(Align::Center);
  return container<Msg>(column<Msg>({search, space(kShrink, px(16)), tabs, vertical_space(), footer}).height(kFill))
      .padding(Padding(24, 12, 16, 12))
      .width(px(190))
      .height(kFill)
      .style(style_of(1));
}

El credential_editor(CredentialEditorRow r) {
  CredentialScope scope = r.scope;
  auto on_text = [scope](std::string s) { return Msg::scoped(K::CredentialDraftChanged, scope, std::move(s)); };
  El secret = components::paste_menu_text_input_with_security<Msg>(
      "Paste API key", r.draft, true, std::nullopt, r.paste_menu_open, true, on_text, on_text,
      Msg::scoped(K::OpenCredentialPasteMenu, scope), Msg::scoped(K::PasteCredential, scope));
  SettingsActionPresentation save{"Save Key", Msg::scoped(K::SaveCredential, scope), !blank(r.draft) && !r.busy, true,
                                  false};
  SettingsActionPresentation clear{"Clear", Msg::scoped(K::ClearCredential, scope),
                                   !r.busy && r.status != CredentialStatus::Missing, false, true};
  SettingsActionPresentation refresh{"Refresh", Msg::scoped(K::RefreshCredentialStatuses, scope), !r.busy, false,
                                     false};
  auto col =
      column<Msg>({key_value_row(r.ref_name, std::string(status_label(r.status)), std::string(status_detail(r.status)),
                                 status_tone(r.status), true),
                   secret, row<Msg>({action_button(save), action_button(clear), action_button(refresh)}).spacing(8)})
          .spacing(8);
  if (r.message) col.push(label_text(*r.message, 12, role(&Palette::text_secondary)));
  return container<Msg>(col).padding(12).width(kFill).style(style_of(4));
}

El credential_refs(CredentialRefsRow r) {
  if (r.refs.empty()) return label_text("No credential refs declared in this app.", 12, role(&Palette::text_muted));
  auto col = column<Msg>({}).spacing(4).width(kFill);
  for (const auto& ref : r.refs) {
    bool selected = r.selected && *r.selected == ref.name;
    El content = row<Msg>({label_text(ref.name, 12, role(&Palette::text), fonts::mono()), horizontal_space(),
                           label_text(std::string(status_label(ref.status)), 12, tone_fn(status_tone(ref.status)))})
                     .align(Align::Center);
    col.push(button<Msg>(content)
                 .width(kFill)
                 .padding(8)
                 .style([selected](const Theme& t, ButtonStatus s) { return selectable_style(t, s, selected, 3); })
                 .on_press(Msg::scoped(K::SelectCredentialRef, r.scope, ref.name)));
  }
  return col;
}

El workspace_root(LocalWorkspaceRootRow r) {
  auto col =
      column<Msg>(
          {key_value_row("Effective root", r.effective_root.value_or("Unavailable"), r.source,
                         r.environment_override ? SettingsTone::Accent : SettingsTone::Normal, true),
           key_value_row("Saved root", r.saved_root.value_or("Not set"),
                         r.environment_override
                             ? "Saved value is inactive while the process environment override is set."
                             : "Used when no process environment override is active.",
                         SettingsTone::Muted, true),
           column<Msg>(
               {text_field("Absolute workspace root directory", r.draft,
                           [](std::string s) { return Msg::with_text(K::WorkspaceRootDraftChanged, s); }),
                row<Msg>({action_button({"Save Root", Msg::of(K::SaveWorkspaceRoot), !blank(r.draft), true, false}),
                          action_button({"Clear", Msg::of(K::ClearWorkspaceRoot), true, false, true}),
                          action_button({"Refresh", Msg::of(K::RefreshWorkspaceRoot), true, false, false})})
                    .spacing(8)})
               .spacing(8)})
          .spacing(12);
  if (r.message) col.push(label_text(*r.message, 12, role(&Palette::text_secondary)));
  return container<Msg>(col).padding(12).width(kFill).style(style_of(4));
}

El example_roots(ExampleSourceRootsRow r) {
  auto col = column<Msg>({}).spacing(12);
  if (r.environment_roots.empty()) {
    col.push(key_value_row("Environment roots", "Not set", "Studio will use saved roots and dev checkout discovery.",
                           SettingsTone::Muted, true));
  } else {
    for (std::size_t i = 0; i < r.environment_roots.size(); ++i) {
      std::string label = i == 0 ? "Environment roots" : "Environment roots " + std::to_string(i + 1);
      col.push(key_value_row(label, r.environment_roots[i], "Read-only process environment root.", SettingsTone::Accent,
                             true));
    }
  }
  if (r.saved_roots.empty()) {
    col.push(empty_state_row("No saved example roots",
                             "Add a repo root or examples directory to make catalog examples available outside the "
                             "source checkout."));
  } else {
    std::size_t n = r.saved_roots.size();
    for (std::size_t i = 0; i < n; ++i) {
      col.push(actions_row(r.saved_roots[i], "Saved user example source root.",
                           {{"Up", Msg::with_index(K::MoveExampleRootUp, i), i > 0, false, false},
                            {"Down", Msg::with_index(K::MoveExampleRootDown, i), i + 1 < n, false, false},
                            {"Remove", Msg::with_index(K::RemoveExampleRoot, i), true, false, true}}));
    }
  }
  col.push(column<Msg>({text_field("Repo root or examples directory", r.draft,
                                   [](std::string s) { return Msg::with_text(K::ExampleRootDraftChanged, s); }),
                        row<Msg>({action_button({"Add Root", Msg::of(K::AddExampleRoot), !blank(r.draft), true, false}),
                                  action_button({"Refresh", Msg::of(K::RefreshExampleRoots), true, false, false})})
                            .spacing(8)})
               .spacing(8));
  if (r.message) col.push(label_text(*r.message, 12, role(&Palette::text_secondary)));
  return container<Msg>(col).padding(12).width(kFill).style(style_of(4));
}

El theme_choices_view(ThemeChoicesRow r) {
  auto col = column<Msg>({label_text(r.title, 14, role(&Palette::text))}).spacing(8).width(kFill);
  for (const auto& choice : r.choices) {
    bool selected = choice.id == r.current_id;
    auto swatches = row<Msg>({}).spacing(4);
    for (Color c : choice.swatches) {
      swatches.push(container<Msg>(space(px(28), px(16))).width(px(28)).height(px(16)).style([c](const Theme& t) {
        return card(c, std::nullopt, themes::palette_for_theme(t).border, 1, 2);
      }));
    }
    El content =
        row<Msg>(
            {column<Msg>({label_text(choice.label, 12, role(&Palette::text), fonts::ui_medium()), swatches}).spacing(4),
             horizontal_space(),
             label_text(selected ? "Selected" : "Choose", 12,
                        role(selected ? &Palette::accent : &Palette::text_secondary))})
            .spacing(8)
            .align(Align::Center);
    Msg m = Msg::with_text(r.slot == 0 ? K::SelectLightTheme : K::SelectDarkTheme, choice.id);
    col.push(button<Msg>(content)
                 .width(kFill)
                 .padding(8)
                 .style([selected](const Theme& t, ButtonStatus s) { return selectable_style(t, s, selected, 2); })
                 .on_press(m));
  }
  return col;
}

El toggle_view(ToggleRow r) {
  auto texts = column<Msg>({label_text(r.label, 14, role(&Palette::text))}).spacing(4);
  if (r.detail) texts.push(label_text(*r.detail, 12, role(&Palette::text_muted)));
  El content = row<Msg>({icons::themed_icon(r.on ? Icon::Check : Icon::Circle,
                                            role(r.on ? &Palette::accent : &Palette::text_secondary), 12),
                         space(px(8), kShrink), texts})
                   .align(Align::Center);
  return button<Msg>(content)
      .padding(Padding(4, 8))
      .style([](const Theme& t, ButtonStatus s) { return selectable_style(t, s, false, 1); })
      .on_press(r.message);
}

El stepper_view(StepperRow r) {
  El controls =
      row<Msg>({action_button(r.decrease), label_text(r.value, 12, role(&Palette::text), fonts::mono()).width(px(72)),
                action_button(r.reset), action_button(r.increase)})
          .spacing(8)
          .align(Align::Center)
          .width(Length::fill_portion(3));
  return row<Msg>({label_text(r.label, 14, role(&Palette::text)).width(Length::fill_portion(2)), controls})
      .spacing(12)
      .align(Align::Center);
}

}  // namespace

Color tone_color(const Theme& theme, SettingsTone tone) {
  Palette p = themes::palette_for_theme(theme);
  switch (tone) {
    case SettingsTone::Normal:
      return p.text;
    case SettingsTone::Success:
      return p.success;
    case SettingsTone::Warning:
      return p.warning;
    case SettingsTone::Danger:
      return p.danger;
    case SettingsTone::Muted:
      return p.text_muted;
    case SettingsTone::Accent:
      return p.accent;
  }
  return p.text;
}

ButtonStyle action_button_style(const Theme& theme, ButtonStatus status, bool enabled, bool primary, bool destructive) {
  Palette p = themes::palette_for_theme(theme);
  ButtonStyle s;
  s.border.radius = 4;
  s.border.width = 1;
  if (!enabled) {
    s.background = p.surface_low;
    s.border.color = p.border;
    s.text_color = p.text_muted;
  } else if (primary) {
    s.background = p.accent;
    s.border.color = destructive ? p.danger : p.accent;
    s.text_color = components::contrast_text(p.accent);
  } else {
    bool lit = status == ButtonStatus::Hovered || status == ButtonStatus::Pressed;
    s.background = lit ? p.hover : p.surface_low;
    s.border.color = destructive ? p.danger : p.border;
    s.text_color = p.text;
  }
  return s;
}

El action_button(SettingsActionPresentation a) {
  bool enabled = a.enabled, primary = a.primary, destructive = a.destructive;
  // The label names no colour: it takes the button's text colour.
  Text caption = text(a.label);
  caption.font(fonts::ui()).size(12).line_height(fonts::kLineHeight);
  auto b = button<Msg>(caption)
               .padding(Padding(4, 8))
               .style([enabled, primary, destructive](const Theme& t, ButtonStatus s) {
                 return action_button_style(t, s, enabled, primary, destructive);
               });
  if (enabled) b.on_press(a.message);
  return b;
}

El key_value_row(std::string label, std::string value, std::optional<std::string> detail, SettingsTone tone,
                 bool mono) {
  auto values =
      column<Msg>({label_text(std::move(value), 12, tone_fn(tone), mono ? fonts::mono() : fonts::ui())}).spacing(4);
  if (detail) values.push(label_text(*detail, 12, role(&Palette::text_muted)));
  return row<Msg>({label_text(std::move(label), 14, role(&Palette::text)).width(Length::fill_portion(2)),
                   container<Msg>(values).width(Length::fill_portion(3))})
      .spacing(12);
}

El actions_row(std::string label, std::optional<std::string> detail, std::vector<SettingsActionPresentation> actions) {
  auto texts =
      column<Msg>({label_text(std::move(label), 14, role(&Palette::text))}).spacing(4).width(Length::fill_portion(2));
  if (detail) texts.push(label_text(*detail, 12, role(&Palette::text_muted)));
  auto buttons = row<Msg>({}).spacing(8).width(Length::fill_portion(3));
  for (auto& a : actions) buttons.push(action_button(std::move(a)));
  return row<Msg>({texts, buttons}).spacing(12).align(Align::Center);
}

El empty_state_row(std::string title, std::string body) {
  return container<Msg>(column<Msg>({label_text(std::move(title), 14, role(&Palette::text)),
                                     label_text(std::move(body), 12, role(&Palette::text_muted))})
                            .spacing(4))
      .padding(12)
      .width(kFill)
      .style(style_of(4));
}

El row_view(SettingsRowPresentation row_spec) {
  return std::visit(
      [](auto&& r) -> El {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, KeyValueRow>)
          return key_value_row(r.label, r.value, r.detail, r.tone, r.mono);
        else if constexpr (std::is_same_v<T, ValueRow>)
          return key_value_row(r.label, r.value, std::nullopt, SettingsTone::Normal, true);
        else if constexpr (std::is_same_v<T, EmptyStateRow>)
          return empty_state_row(r.title, r.body);
        else if constexpr (std::is_same_v<T, ActionsRow>)
          return actions_row(r.label, r.detail, r.actions);
        else if constexpr (std::is_same_v<T, ToggleRow>)
          return toggle_view(r);
        else if constexpr (std::is_same_v<T, StepperRow>)
          return stepper_view(r);
        else if constexpr (std::is_same_v<T, ThemeChoicesRow>)
          return theme_choices_view(r);
        else if constexpr (std::is_same_v<T, CredentialRefsRow>)
          return credential_refs(r);
        else if constexpr (std::is_same_v<T, CredentialEditorRow>)
          return credential_editor(r);
        else if constexpr (std::is_same_v<T, LocalWorkspaceRootRow>)
          return workspace_root(r);
        else
          return example_roots(r);
      },
      std::move(row_spec));
}

El view(SettingsPresentation p) {
  El header = container<Msg>(row<Msg>({label_text("User", 14, role(&Palette::accent), fonts::ui_medium()),
                                       label_text(p.user, 14, role(&Palette::text_secondary)), horizontal_space(),
                                       action_button({"Close", Msg::of(K::Close), true, false, false})})
                                 .spacing(12)
                                 .align(Align::Center))
                  .padding(Padding(24, 24, 12, 24))
                  .width(kFill);
  auto content =
      column<Msg>({label_text(std::string(tab_label(p.selected_tab)), 17, role(&Palette::text), fonts::ui_medium()),
                   space(kShrink, px(8))})
          .spacing(16)
          .width(kFill);
  for (auto& section : p.sections) {
    auto block = column<Msg>({label_text(section.title, 12, role(&Palette::text_secondary), fonts::ui_medium())})
                     .spacing(8)
                     .width(kFill);
    for (auto& r : section.rows) block.push(row_view(std::move(r)));
    content.push(block);
  }
  El body = scrollable<Msg>(container<Msg>(content).padding(Padding(16, 24, 24, 24)).width(kFill))
                .width(kFill)
                .height(kFill)
                .bar(10, 10)
                .style(components::quiet_scrollbar());
  El main = column<Msg>({header, body}).width(kFill).height(kFill);
  return container<Msg>(row<Msg>({sidebar(p), main}).height(kFill))
      .width(px(kPanelWidth))
      .height(px(kPanelHeight))
      .style(style_of(0))
      .clip();
}

}  // namespace tesmar::studio::settings_menu
