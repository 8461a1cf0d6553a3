// The gallery's state, update, theme, subscriptions and sample settings presentation.
#include "studio/gallery/gallery.hpp"

#include <cstdio>

#include "studio/demo/demo_data.hpp"
#include "studio/release_info/release_info.hpp"
#include "studio/theme/themes.hpp"
#include "studio/time_display/time_display.hpp"

namespace tesmar::studio::gallery {

namespace {

using K = GalleryMessage::Kind;
using namespace settings;

GalleryMessage with_command(native_menus::NativeMenuCommand c) {
  GalleryMessage m = GalleryMessage::of(K::Menu);
  m.command = c;
  return m;
}

Task handle_command(GalleryState& s, native_menus::NativeMenuCommand c) {
  using CK = native_menus::NativeMenuCommand::Kind;
  // As the Studio does: act only when the current menus hold an enabled item for the command.
  bool found = false;
  for (const auto& g : menu_model(s).groups) {
    for (const auto& e : g.entries) {
      if (const auto* i = std::get_if<native_menus::NativeMenuItem>(&e); i && i->enabled && i->command == c)
        found = true;
    }
  }
  if (!found) return {};
  switch (c.kind) {
    case CK::OpenSettings:
      s.settings_open = true;
      break;
    case CK::KeyboardShortcuts:
    case CK::About:
      s.settings_open = true;
      s.settings.selected_tab = SettingsTab::Help;
      break;
    case CK::OpenWorkspace:
      s.selector_open = true;
      break;
    case CK::Navigate:
      s.surface = c.surface;
      break;
    default:
      s.last_event = native_menus::item_identifier(c);
      break;
  }
  return {};
}

}  // namespace

GalleryState GalleryState::sample() {
  GalleryState s;
  s.settings.user = s.settings.user.empty() ? "ada" : s.settings.user;
  s.settings.set_credential_rows({{"OPENAI_API_KEY", CredentialStatus::LocalKeychain},
                                  {"STRIPE_TOKEN", CredentialStatus::Environment},
                                  {"HOTEL_API_KEY", CredentialStatus::Missing}});
  model::HomeInfo home = model::sample_home_info();
  s.workspace_label = home.app_name;
  s.worldview_label = home.lineage_id + " @ " + home.evaluator_digest;
  s.observation_count = home.observation_count;
  s.live = home.live;
  for (const auto& f : model::sample_facts()) {
    std::string fields;
    for (const auto& field : f.fields) fields += (fields.empty() ? "" : "  ") + field;
    s.facts.push_back({f.id, f.relation, fields});
    if (s.facts.size() == 3) break;
  }
  for (const auto& o : model::sample_observations()) {
    s.observations.push_back({o.id, time_display::time_seconds_or_exact(o.timestamp), o.kind, o.summary});
    if (s.observations.size() == 4) break;
  }
  s.lenses = {{"t \u2264 head " + std::to_string(home.observation_count), 1}, {"happy-path", 0}};
  return s;
}

studio_ui::Theme theme_of(const GalleryState& s) {
  if (s.settings.theme_mode == ThemeMode::Light) {
    return themes::window_theme(themes::resolve_theme(s.settings.light_theme_id, true));
  }
  return themes::window_theme(themes::resolve_theme(s.settings.dark_theme_id, false));
}

native_menus::NativeMenuModel menu_model(const GalleryState& s) {
  native_menus::ShellMenuInput in;
  in.workspace_label = s.workspace_label;
  in.worldview_label = s.worldview_label;
  in.evaluator_mode = 1;
  in.scenario = {false, std::string("No fixtures in this app.")};
  return native_menus::NativeMenuModel::from_shell(in);
}

Task update(GalleryState& s, GalleryMessage m) {
  switch (m.kind) {
    case K::TopBar:
      if (m.top_bar == top_bar::TopBarMessage::StartWindowDrag) {
        return Task::effect([](studio_ui::UiContext& ui) { ui.start_window_drag(); });
      }
      if (m.top_bar == top_bar::TopBarMessage::OpenWorkspaceSelector) s.selector_open = true;
      s.last_event = "top-bar:" + std::to_string(static_cast<int>(m.top_bar));
      return {};
    case K::BottomBar:
      switch (m.bottom_bar.kind) {
        case bottom_bar::BottomBarMessage::Kind::ToggleChat:
          s.chat_open = !s.chat_open;
          break;
        case bottom_bar::BottomBarMessage::Kind::SelectSurface:
          s.surface = m.bottom_bar.surface;
          break;
        case bottom_bar::BottomBarMessage::Kind::DismissLens:
          if (m.bottom_bar.lens_index < s.lenses.size()) s.lenses.erase(s.lenses.begin() + m.bottom_bar.lens_index);
          break;
      }
      return {};
    case K::Settings: {
      SettingsRequest r = apply_settings_message(s.settings, m.settings);
      if (r == SettingsRequest::ClosePanel) s.settings_open = false;
      if (r == SettingsRequest::ReadClipboard) {
        CredentialScope scope = m.settings.scope;
        return Task::ui([scope](studio_ui::UiContext& ui) -> std::optional<GalleryMessage> {
          GalleryMessage read = GalleryMessage::of(K::Settings);
          read.settings = SettingsMessage::scoped(SettingsMessage::Kind::CredentialClipboardRead, scope);
          read.settings.clipboard = ui.clipboard_text();
          return read;
        });
      }
      if (r == SettingsRequest::ReadLauncherStatus) {
        return Task::perform([] {
          // The launcher status is read off the interface thread, as the Studio does.
          GalleryMessage done = GalleryMessage::of(K::Noop);
          done.text = std::string(cli_shim::state_label(cli_shim::status().state));
          return done;
        });
      }
      return {};
    }
    case K::OpenSettings:
      s.settings_open = true;
      return {};
    case K::CloseSettings:
      s.settings_open = false;
      return {};
    case K::OpenSelector:
      s.selector_open = true;
      return {};
    case K::CloseSelector:
      s.selector_open = false;
      return {};
    case K::SelectorHover:
      s.selector_hover = m.index;
      return {};
    case K::SelectorLeave:
      s.selector_hover.reset();
      return {};
    case K::SelectorPick:
      s.selector_current = m.index;
      s.selector_open = false;
      return {};
    case K::ToggleAppearance:
      s.settings.theme_mode = s.settings.theme_mode == ThemeMode::Light ? ThemeMode::Dark : ThemeMode::Light;
      return {};
    case K::ComposerInput:
      s.composer = m.text;
      return {};
    case K::ComposerSubmit:
      if (!s.composer.empty()) s.sent.push_back(std::exchange(s.composer, {}));
      return {};
    case K::SecretInput:
      s.secret = m.text;
      s.secret_menu_open = false;
      return {};
    case K::SecretMenu:
      s.secret_menu_open = true;
      return {};
    case K::SecretPaste:
      s.secret_menu_open = false;
      return Task::ui([](studio_ui::UiContext& ui) -> std::optional<GalleryMessage> {
        auto text = ui.clipboard_text();
        if (!text) return std::nullopt;
        GalleryMessage m = GalleryMessage::of(K::SecretInput);
        m.text = *text;
        return m;
      });
    case K::ShowLoader:
      s.loader_open = true;
      return {};
    case K::HideLoader:
      s.loader_open = false;
      return {};
    case K::Tick:
      ++s.tick;
      return {};
    case K::Menu:
      return handle_command(s, m.command);
    case K::Shortcut:
      if (auto c = native_menus::command_for_shortcut(menu_model(s), m.shortcut)) return handle_command(s, *c);
      return {};
    case K::EditorAction:
      s.editor.perform(m.editor_action);
      return {};
    case K::EditorSubmit: {
      std::string text = s.editor.text();
      if (!text.empty()) s.sent.push_back(text);
      s.editor.set_text("");
      return {};
    }
    case K::InstallMenus: {
      native_menus::NativeMenuModel model = menu_model(s);
      return Task::effect([model](studio_ui::UiContext& ui) {
        if (auto report = native_menus::install_with_window(model, ui); !report) {
          std::fprintf(stderr, "Tesmar Studio native menu setup skipped: %s\n", report.error().c_str());
        }
      });
    }
    case K::Noop:
      if (!m.text.empty()) s.settings.cli_shim_message = m.text;
      return {};
  }
  return {};
}

studio_ui::Application<GalleryState, GalleryMessage> application() {
  studio_ui::Application<GalleryState, GalleryMessage> app;
  app.update = update;
  app.view = view;
  app.theme = theme_of;
  app.title = [](const GalleryState&) { return std::string("Tesmar Studio Gallery"); };
  app.subscription = [](const GalleryState& s) {
    using Sub = studio_ui::Subscription<GalleryMessage>;
    std::vector<Sub> subs;
    subs.push_back(
        Sub::keyboard("shortcuts", [](const studio_ui::Event& e, studio_ui::Status) -> std::optional<GalleryMessage> {
          if (!e.modifiers.command) return std::nullopt;
          std::optional<native_menus::CommandShortcut> shortcut;
          using SK = native_menus::CommandShortcut::Kind;
          if (e.key == studio_ui::Key::Enter)
            shortcut = native_menus::CommandShortcut{e.modifiers.shift ? SK::ShiftEnter : SK::Enter};
          else if (e.key == studio_ui::Key::Character)
            shortcut = native_menus::command_shortcut_for_character(e.text, e.modifiers.shift);
          if (!shortcut) return std::nullopt;
          GalleryMessage m = GalleryMessage::of(K::Shortcut);
          m.shortcut = *shortcut;
          return m;
        }));
    subs.push_back(native_menus::native_menu_events<GalleryMessage>(with_command));
    if (s.animate) {
      subs.push_back(
          Sub::every("loader-tick", std::chrono::milliseconds(90), [] { return GalleryMessage::of(K::Tick); }));
    }
    return Sub::batch(std::move(subs));
  };
  return app;
}

SettingsPresentation settings_presentation(const SettingsState& s) {
  using SK = SettingsMessage::Kind;
  SettingsPresentation p;
  p.user = s.user;
  p.search_query = s.search_query;
  p.selected_tab = s.selected_tab;
  for (SettingsTab t : kTabs) p.tabs.push_back({std::string(tab_label(t)), true, t});
  auto act = [](std::string label, SettingsMessage m, bool enabled = true, bool primary = false,
                bool destructive = false) {
    return SettingsActionPresentation{std::move(label), std::move(m), enabled, primary, destructive};
  };
  switch (s.selected_tab) {
    case SettingsTab::Credentials: {
      CredentialStatus status = CredentialStatus::Missing;
      for (const auto& r : s.credential_rows) {
        if (s.selected_credential_ref && r.name == *s.selected_credential_ref) status = r.status;
      }
      p.sections.push_back(
          {"Credential refs",
           {CredentialRefsRow{"refs", s.credential_rows, s.selected_credential_ref, CredentialScope::User}}});
      if (s.selected_credential_ref) {
        p.sections.push_back({"Secret",
                              {CredentialEditorRow{"editor", *s.selected_credential_ref, s.credential_draft,
                                                   s.credential_message, CredentialScope::User, s.credentials_checking,
                                                   s.credential_paste_menu_open, status}}});
      }
      break;
    }
    case SettingsTab::Workspace:
      p.sections.push_back({"Local workspace root",
                            {LocalWorkspaceRootRow{"root", "Saved in Studio settings", s.workspace_root_draft,
                                                   std::string("/home/ada/tesmar"), std::string("/home/ada/tesmar"),
                                                   s.workspace_root_message, false}}});
      break;
    case SettingsTab::Examples:
      p.sections.push_back({"Example sources",
                            {ExampleSourceRootsRow{"examples",
                                                   {"/home/ada/src/tesmar", "/home/ada/examples"},
                                                   {},
                                                   s.example_root_draft,
                                                   s.example_roots_message}}});
      break;
    case SettingsTab::Cloud:
      p.sections.push_back({"Account",
                            {KeyValueRow{"account", "Tesmar Cloud", "Not signed in",
                                         std::string("Sign in to publish apps."), false, SettingsTone::Muted},
                             ActionsRow{"sign-in",
                                        "Session",
                                        {act("Sign In", SettingsMessage::of(SK::SignIn), true, true),
                                         act("Refresh", SettingsMessage::of(SK::RefreshCloudAccount))},
                                        std::nullopt}}});
      break;
    case SettingsTab::Appearance: {
      char size[16], zoom[16];
      std::snprintf(size, sizeof size, "%.1f pt", static_cast<double>(s.font_size));
      std::snprintf(zoom, sizeof zoom, "%.0f%%", static_cast<double>(s.zoom) * 100.0);
      p.sections.push_back({"Theme", {theme_choices(true, s.light_theme_id), theme_choices(false, s.dark_theme_id)}});
      p.sections.push_back(
          {"Typography",
           {StepperRow{"font-size", "Font size", size, act("-", SettingsMessage::of(SK::DecreaseFontSize)),
                       act("Reset", SettingsMessage::of(SK::ResetTypography)),
                       act("+", SettingsMessage::of(SK::IncreaseFontSize))},
            StepperRow{"zoom", "Zoom", zoom, act("-", SettingsMessage::of(SK::ZoomOut)),
                       act("Reset", SettingsMessage::of(SK::ResetTypography)),
                       act("+", SettingsMessage::of(SK::ZoomIn))}}});
      p.sections.push_back(
          {"Display",
           {ToggleRow{"reduced-motion", "Reduce motion", std::string("Loading indicators stand still."),
                      SettingsMessage::with_flag(SK::SetReducedMotion, !s.reduced_motion), s.reduced_motion},
            ToggleRow{"full-digests", "Show full digests", std::nullopt,
                      SettingsMessage::with_flag(SK::SetShowFullDigests, !s.show_full_digests), s.show_full_digests}}});
      break;
    }
    case SettingsTab::Cli:
      p.sections.push_back(
          {"Command-line launcher",
           {KeyValueRow{"target", "Install location", s.cli_shim.target_path,
                        std::string(cli_shim::state_label(s.cli_shim.state)), true, SettingsTone::Normal},
            ActionsRow{"launcher",
                       "Launcher",
                       {act("Install", SettingsMessage::of(SK::InstallCli), !s.cli_shim_busy, true),
                        act("Repair", SettingsMessage::of(SK::RepairCli), !s.cli_shim_busy),
                        act("Uninstall", SettingsMessage::of(SK::UninstallCli), !s.cli_shim_busy, false, true)},
                       s.cli_shim_message}}});
      break;
    case SettingsTab::Help: {
      const auto& info = release_info::current();
      p.sections.push_back({"About",
                            {ValueRow{"engine", "Engine", "Tesmar v" + info.tesmar_version},
                             ValueRow{"studio", "Studio", info.studio_version + " (" + info.release_channel + ")"},
                             ValueRow{"runtime", "Interface runtime", info.studio_runtime}}});
      p.sections.push_back({"Help",
                            {ActionsRow{"docs",
                                        "Documentation",
                                        {act("Open Documentation", SettingsMessage::of(SK::OpenDocumentation))},
                                        std::nullopt},
                             ToggleRow{"shortcuts", "Keyboard shortcuts", std::string("Ctrl+, opens these settings."),
                                       SettingsMessage::of(SK::ToggleKeyboardShortcuts), s.shortcuts_expanded}}});
      break;
    }
  }
  return p;
}

}  // namespace tesmar::studio::gallery
