// The gallery's view: the chrome around a body of component samples and a chat panel, with the
// settings panel, the selector modal or the blocking loader laid over it when open.
#include "studio/chrome/chat_panel.hpp"
#include "studio/chrome/loading.hpp"
#include "studio/chrome/selector_modal.hpp"
#include "studio/components/design.hpp"
#include "studio/components/shell_theme.hpp"
#include "studio/gallery/gallery.hpp"
#include "studio/settings/settings_view.hpp"

namespace tesmar::studio::gallery {

namespace {

using namespace studio_ui;
using components::role;
using icons::Icon;
using themes::Palette;
using Msg = GalleryMessage;
using El = Element<Msg>;
using K = GalleryMessage::Kind;

Msg msg(K k) { return Msg::of(k); }

Text caption(std::string s, float size = 12, ColorFn color = role(&Palette::text_secondary)) {
  Text t = text(std::move(s));
  t.font(fonts::ui()).size(size).line_height(fonts::kLineHeight).color(std::move(color));
  return t;
}

El labelled(std::string title, El content) {
  return column<Msg>({caption(std::move(title), 12, role(&Palette::text_muted)), std::move(content)}).spacing(6);
}

El kit_button(std::string label, components::ButtonTone tone, std::optional<Msg> press) {
  Text t = text(std::move(label));
  t.font(fonts::ui_medium()).size(12).line_height(fonts::kLineHeight);
  auto b = button<Msg>(t).padding(Padding(6, 12)).style(components::button_style(tone));
  if (press) b.on_press(*press);
  return b;
}

El buttons_row() {
  using components::ButtonTone;
  return row<Msg>({kit_button("Open Settings", ButtonTone::Primary, msg(K::OpenSettings)),
                   kit_button("Choose Workspace", ButtonTone::Secondary, msg(K::OpenSelector)),
                   kit_button("Switch Appearance", ButtonTone::Ghost, msg(K::ToggleAppearance)),
                   kit_button("Show Loader", ButtonTone::Danger, msg(K::ShowLoader)),
                   kit_button("Disabled", ButtonTone::Primary, std::nullopt)})
      .spacing(8)
      .align(Align::Center);
}

El chips_row() {
  using components::StatusTone;
  auto r = row<Msg>({}).spacing(6).align(Align::Center);
  for (auto tone : {StatusTone::Success, StatusTone::Danger, StatusTone::Warning, StatusTone::Accent, StatusTone::Info,
                    StatusTone::Negation, StatusTone::Retracted, StatusTone::Neutral}) {
    r.push(components::status_chip_element<Msg>(std::string(components::status_tone_label(tone)), tone));
  }
  return r;
}

El design_row(const GalleryState& s) {
  auto r = row<Msg>({}).spacing(8).align(Align::Center);
  for (const auto& f : s.facts) r.push(components::relation_pill<Msg>(f.relation));
  r.push(components::relation_pill<Msg>("candidate.hold"));
  if (!s.observations.empty()) r.push(components::id_chip<Msg>(s.observations.front().id));
  r.push(components::provider_badge<Msg>("recorded", Color{0.45f, 0.82f, 0.78f, 1.0f}));
  r.push(components::digest_display<Msg>("sha256:3f2a9c1d7be04e55a1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8",
                                         std::string("revision"), msg(K::Noop)));
  return r;
}

El rows_sample(const GalleryState& s) {
  auto col = column<Msg>({}).spacing(4).width(kFill);
  bool first = true;
  for (const auto& f : s.facts) {
    El line = row<Msg>({caption(f.relation + "  " + f.fields, 12, role(&Palette::text)).width(kFill),
                        components::mono_id<Msg>(f.id)})
                  .align(Align::Center)
                  .width(kFill);
    col.push(components::data_row<Msg>(line, first));
    first = false;
  }
  for (const auto& o : s.observations) {
    col.push(row<Msg>({text(o.time)
                           .font(fonts::mono())
                           .size(12)
                           .line_height(fonts::kLineHeight)
                           .color(role(&Palette::text_secondary)),
                       components::status_chip_element<Msg>(o.kind, components::StatusTone::Info),
                       caption(o.summary, 12, role(&Palette::text)).width(kFill), components::mono_id<Msg>(o.id)})
                 .spacing(10)
                 .align(Align::Center)
                 .padding(Padding(2, 14)));
  }
  return col;
}

El inputs_row(const GalleryState& s) {
  El secret = components::paste_menu_text_input_with_security<Msg>(
      "Paste API key", s.secret, true, std::string("gallery-secret"), s.secret_menu_open, true,
      [](std::string t) {
        Msg m = msg(K::SecretInput);
        m.text = std::move(t);
        return m;
      },
      [](std::string t) {
        Msg m = msg(K::SecretInput);
        m.text = std::move(t);
        return m;
      },
      msg(K::SecretMenu), msg(K::SecretPaste));
  auto tabs = row<Msg>({}).spacing(4);
  const char* names[] = {"Summary", "Provenance", "Raw"};
  for (int i = 0; i < 3; ++i) {
    tabs.push(button<Msg>(caption(names[i], 12, role(&Palette::text)))
                  .padding(Padding(4, 10))
                  .style(components::inspector_tab_button_style(i != 2, i == 0))
                  .on_press(msg(K::Noop)));
  }
  tabs.push(button<Msg>(caption("Following", 12, role(&Palette::text)))
                .padding(Padding(4, 10))
                .style(components::compact_control_style(true))
                .on_press(msg(K::Noop)));
  return row<Msg>({container<Msg>(secret).width(px(320)), tabs}).spacing(16);
}

El surfaces_row() {
  using components::SurfaceLevel;
  auto r = row<Msg>({}).spacing(8);
  const std::pair<const char*, SurfaceLevel> levels[] = {
      {"Base", SurfaceLevel::Base},    {"Panel", SurfaceLevel::Panel}, {"Low", SurfaceLevel::Low},
      {"Inset", SurfaceLevel::Inset},  {"Well", SurfaceLevel::Well},   {"High", SurfaceLevel::High},
      {"Chrome", SurfaceLevel::Chrome}};
  for (const auto& [name, level] : levels) {
    r.push(container<Msg>(caption(name, 12, role(&Palette::text)))
               .width(px(72))
               .height(px(36))
               .center()
               .style(components::surface(level)));
  }
  return r;
}

El icon_grid() {
  auto grid = column<Msg>({}).spacing(6);
  auto line = row<Msg>({}).spacing(6);
  for (std::size_t i = 0; i < icons::kIconCount; ++i) {
    line.push(container<Msg>(icons::themed_icon(static_cast<Icon>(i), role(&Palette::text_secondary), 16))
                  .width(px(28))
                  .height(px(28))
                  .center()
                  .style(components::surface(components::SurfaceLevel::Inset)));
    if ((i + 1) % 27 == 0) {
      grid.push(line);
      line = row<Msg>({}).spacing(6);
    }
  }
  grid.push(line);
  return grid;
}

El loaders(const GalleryState& s) {
  loading::LoadingIndicatorState state{"Loading worldview",
                                       "Replaying " + std::to_string(s.observation_count) + " observations",
                                       s.settings.reduced_motion, true, s.tick};
  return container<Msg>(loading::table_loading_indicator<Msg>(state)).height(px(110)).width(kFill);
}

El editor_composer(const GalleryState& s) {
  chat_panel::MinimalChatEditorComposer<Msg> spec;
  spec.value = s.editor.text();
  spec.placeholder = "Write a longer message (Shift+Enter breaks the line)";
  spec.on_submit = msg(K::EditorSubmit);
  spec.id = "v1-agent-chat-composer";
  spec.on_action = [](EditorAction a) {
    Msg m = msg(K::EditorAction);
    m.editor_action = std::move(a);
    return m;
  };
  spec.trailing_controls = {{msg(K::EditorSubmit), "Send", false, !spec.value.empty(), Icon::Send}};
  return container<Msg>(chat_panel::minimal_chat_editor_composer<Msg>(std::move(spec), s.editor)).width(px(520));
}

El next_steps() {
  return components::next_step_block<Msg>("Next step", "Run the happy-path scenario to see the first intents.");
}

El body(const GalleryState& s) {
  auto left = column<Msg>({
                              caption("Studio gallery", 20, role(&Palette::text)).font(fonts::ui_medium()),
                              components::nav_section_header<Msg>("Widget kit and shell chrome"),
                              labelled("Buttons", buttons_row()),
                              labelled("Status chips", chips_row()),
                              labelled("Design components", design_row(s)),
                              labelled("Facts and observations", rows_sample(s)),
                              labelled("Inputs and tabs", inputs_row(s)),
                              labelled("Surfaces", surfaces_row()),
                              labelled("Chat composer, editor form", editor_composer(s)),
                              labelled("Loading", loaders(s)),
                              labelled("Icons", icon_grid()),
                              next_steps(),
                          })
                  .spacing(14)
                  .padding(Padding(16, 20))
                  .width(kFill);
  El scroll = scrollable<Msg>(left).width(kFill).height(kFill).bar(10, 10).style(components::quiet_scrollbar());
  auto messages =
      column<Msg>({caption("Chat", 14, role(&Palette::text))}).spacing(8).padding(Padding(16, 16)).width(kFill);
  for (const auto& m : s.sent) {
    messages.push(container<Msg>(caption(m, 12, role(&Palette::text)))
                      .padding(Padding(6, 10))
                      .style(components::surface(components::SurfaceLevel::Well)));
  }
  chat_panel::MinimalChatComposer<Msg> composer;
  composer.value = s.composer;
  composer.placeholder = "Message the scheduling agent";
  composer.id = "gallery-composer";
  composer.on_submit = msg(K::ComposerSubmit);
  composer.on_input = [](std::string t) {
    Msg m = msg(K::ComposerInput);
    m.text = std::move(t);
    return m;
  };
  composer.leading_controls = {{msg(K::Noop), "Attach observation", false, true, Icon::Plus},
                               {msg(K::Noop), "Follow session", true, true, Icon::Crosshair}};
  composer.trailing_controls = {{msg(K::ComposerSubmit), "Send", false, !s.composer.empty(), Icon::Send}};
  El chat = column<Msg>({messages, vertical_space(), chat_panel::minimal_chat_composer<Msg>(std::move(composer))})
                .width(px(360))
                .height(kFill);
  El chat_panel_box =
      container<Msg>(chat).width(px(360)).height(kFill).style(components::surface(components::SurfaceLevel::Panel));
  auto r = row<Msg>({scroll}).width(kFill).height(kFill);
  if (s.chat_open) r.push(chat_panel_box);
  return container<Msg>(r).width(kFill).height(kFill).style(components::surface(components::SurfaceLevel::Base));
}

El top(const GalleryState& s) {
  shell_top_bar::ShellTopBarInput in;
  in.runtime =
      ShellRuntimeStatus::make("Evaluator running", std::to_string(s.observation_count) + " observations", 1, true);
  in.workspace_label = s.workspace_label;
  in.worldview_label = s.worldview_label;
  in.worldview_kind = 1;
  in.gates = {{true, "Start", std::nullopt},
              {true, "Refresh", std::nullopt},
              {true, "Observe", std::nullopt},
              {false, "Scenario", std::string("No fixtures in this app.")},
              {true, "Verify", std::nullopt}};
  in.primary_action = 1;
  in.mode = s.live ? 0 : 1;
  in.user = UserIdentity{s.settings.user};
  return top_bar::view(shell_top_bar::state_from(in)).map([](top_bar::TopBarMessage t) {
    Msg m = msg(K::TopBar);
    m.top_bar = t;
    return m;
  });
}

El bottom(const GalleryState& s) {
  return bottom_bar::view(s.surface, s.chat_open, s.lenses).map([](bottom_bar::BottomBarMessage b) {
    Msg m = msg(K::BottomBar);
    m.bottom_bar = b;
    return m;
  });
}

El settings_overlay(const GalleryState& s) {
  El panel = settings_menu::view(settings_presentation(s.settings)).map([](settings::SettingsMessage sm) {
    Msg m = msg(K::Settings);
    m.settings = std::move(sm);
    return m;
  });
  El shade = container<Msg>(space(kFill, kFill)).width(kFill).height(kFill).style([](const Theme&) {
    ContainerStyle st;
    st.background = Color{0.0f, 0.0f, 0.0f, 0.5f};
    return st;
  });
  El backdrop = button<Msg>(shade)
                    .width(kFill)
                    .height(kFill)
                    .padding(0)
                    .style([](const Theme&, ButtonStatus) {
                      ButtonStyle b;
                      b.background = kTransparent;
                      return b;
                    })
                    .on_press(msg(K::CloseSettings));
  return stack<Msg>({backdrop, container<Msg>(panel).width(kFill).height(kFill).center()}).width(kFill).height(kFill);
}

El selector_overlay(const GalleryState& s) {
  using selector_modal::SelectorRow;
  using selector_modal::SelectorRowAction;
  struct Sample {
    const char* title;
    const char* subtitle;
    const char* detail;
  };
  const Sample samples[] = {
      {"appointments", "Appointment scheduling with a conflict check", "~/tesmar/examples/appointments"},
      {"support-triage", "Ticket triage with two cooperating agents", ""},
      {"sensor-alerts", "", ""},
      {"ledger-audit", "Effect ledger walkthrough", "~/work/ledger-audit"}};
  auto rows = column<Msg>({}).spacing(0).width(kFill);
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    SelectorRow<Msg> r;
    Msg pick = msg(K::SelectorPick);
    pick.index = i;
    Msg hover = msg(K::SelectorHover);
    hover.index = i;
    r.on_press = pick;
    r.on_enter = hover;
    r.on_exit = msg(K::SelectorLeave);
    r.title = samples[i].title;
    r.subtitle = samples[i].subtitle;
    r.detail = samples[i].detail;
    r.enabled = i != 2;
    r.tone = i == s.selector_current                        ? components::RowTone::Selected
             : (s.selector_hover && *s.selector_hover == i) ? components::RowTone::Hover
                                                            : components::RowTone::Plain;
    r.actions = {SelectorRowAction<Msg>{msg(K::Noop), "Reveal in files", true, false, Icon::ExternalLink},
                 SelectorRowAction<Msg>{std::nullopt, "Pinned", i == 0, false, Icon::Check},
                 SelectorRowAction<Msg>{msg(K::Noop), "Forget workspace", true, true, Icon::X}};
    rows.push(selector_modal::selector_row<Msg>(std::move(r)));
  }
  El header = selector_modal::selector_heading<Msg>("Choose Workspace", "Recent workspaces on this computer");
  El body = selector_modal::selector_section<Msg>("Recent", rows);
  El footer = selector_modal::selector_footer<Msg>(
      row<Msg>({caption("4 workspaces", 12, role(&Palette::text_muted)), horizontal_space(),
                kit_button("Close", components::ButtonTone::Secondary, msg(K::CloseSelector))})
          .align(Align::Center));
  El card = selector_modal::selector_modal_chrome_with_body_height<Msg>(header, body, footer, 300);
  return selector_modal::selector_bounded_overlay<Msg>(msg(K::CloseSelector), card, 640);
}

}  // namespace

Element<GalleryMessage> view(const GalleryState& s) {
  El frame = column<Msg>({top(s), body(s), bottom(s)}).width(kFill).height(kFill);
  auto layers = stack<Msg>({frame}).width(kFill).height(kFill);
  if (s.selector_open) layers.push(selector_overlay(s));
  if (s.settings_open) layers.push(settings_overlay(s));
  if (s.loader_open) {
    loading::LoadingIndicatorState state{"Switching worldview", "Replaying " + s.workspace_label + " at head",
                                         s.settings.reduced_motion, false, s.tick};
    layers.push(loading::blocking_loading_overlay<Msg>(state, msg(K::HideLoader)));
  }
  return layers;
}

}  // namespace tesmar::studio::gallery
