#include "studio/settings/settings_state.hpp"

#include <cmath>

#include "core/text/utf8.hpp"
#include "studio/components/identity.hpp"
#include "studio/theme/themes.hpp"

namespace tesmar::studio::settings {

namespace {

using K = SettingsMessage::Kind;

constexpr float kMinFont = 9.5f, kMaxFont = 15.0f;
constexpr float kMinZoom = 0.75f, kMaxZoom = 1.35f;

// Steps are taken on whole halves and hundredths, so repeated steps do not drift.
float step_font(float v, float delta) {
  float next = std::round((v + delta) * 2.0f) / 2.0f;
  return std::clamp(next, kMinFont, kMaxFont);
}

float step_zoom(float v, float delta) {
  float next = std::round((v + delta) * 100.0f) / 100.0f;
  return std::clamp(next, kMinZoom, kMaxZoom);
}

void close_paste_menus(SettingsState& s) {
  s.credential_paste_menu_open = false;
  s.workspace_credential_paste_menu_open = false;
}

}  // namespace

std::string_view tab_label(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::Credentials:
      return "Credentials";
    case SettingsTab::Workspace:
      return "Workspace";
    case SettingsTab::Examples:
      return "Examples";
    case SettingsTab::Cloud:
      return "Cloud";
    case SettingsTab::Appearance:
      return "Appearance";
    case SettingsTab::Cli:
      return "CLI";
    case SettingsTab::Help:
      return "Help";
  }
  return "Credentials";
}

std::string_view status_label(CredentialStatus s) {
  switch (s) {
    case CredentialStatus::Missing:
      return "Missing";
    case CredentialStatus::Environment:
      return "Environment";
    case CredentialStatus::LocalKeychain:
      return "Local keychain";
    case CredentialStatus::Unavailable:
      return "Unavailable";
  }
  return "Missing";
}

std::string_view status_detail(CredentialStatus s) {
  switch (s) {
    case CredentialStatus::Missing:
      return "No local value found.";
    case CredentialStatus::Environment:
      return "Process environment wins over stored values.";
    case CredentialStatus::LocalKeychain:
      return "Stored in the OS credential store.";
    case CredentialStatus::Unavailable:
      return "Credential store status could not be read.";
  }
  return "";
}

SettingsTone status_tone(CredentialStatus s) {
  switch (s) {
    case CredentialStatus::Environment:
    case CredentialStatus::LocalKeychain:
      return SettingsTone::Success;
    default:
      return SettingsTone::Muted;
  }
}

SettingsState SettingsState::make_default() {
  SettingsState s;
  s.user = UserIdentity::from_env().name;
  s.cli_shim.target_path = core::text::to_utf8_lossy(cli_shim::default_target_path().native());
  s.cli_shim.state = cli_shim::CLIShimState::NotInstalled;
  return s;
}

std::pair<std::optional<std::string>, bool> update_credential_rows(std::vector<CredentialSettingRow>& current,
                                                                   std::vector<CredentialSettingRow> incoming,
                                                                   std::optional<std::string> selected, bool loaded) {
  std::vector<std::string> before;
  for (const auto& r : current) before.push_back(r.name);
  if (!current.empty()) {
    for (auto& row : incoming) {
      if (row.status != CredentialStatus::Missing) continue;
      for (const auto& old : current) {
        if (old.name != row.name) continue;
        if (old.status == CredentialStatus::LocalKeychain || old.status == CredentialStatus::Unavailable) {
          row.status = old.status;
        }
        break;
      }
    }
  }
  current = std::move(incoming);
  bool still_there = false;
  if (selected) {
    for (const auto& r : current) still_there = still_there || r.name == *selected;
  }
  if (!still_there) selected = current.empty() ? std::nullopt : std::optional<std::string>(current.front().name);
  std::vector<std::string> after;
  for (const auto& r : current) after.push_back(r.name);
  return {std::move(selected), after == before ? loaded : false};
}

void SettingsState::set_credential_rows(std::vector<CredentialSettingRow> rows) {
  auto [sel, loaded] =
      update_credential_rows(credential_rows, std::move(rows), selected_credential_ref, credentials_loaded);
  selected_credential_ref = std::move(sel);
  credentials_loaded = loaded;
}

void SettingsState::set_workspace_credential_rows(std::vector<CredentialSettingRow> rows) {
  auto [sel, loaded] = update_credential_rows(workspace_credential_rows, std::move(rows),
                                              selected_workspace_credential_ref, workspace_credentials_loaded);
  selected_workspace_credential_ref = std::move(sel);
  workspace_credentials_loaded = loaded;
}

std::optional<std::string> sanitized_clipboard_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string kept;
  std::string_view s = *text;
  while (!s.empty()) {
    std::size_t n = core::text::utf8_sequence_length(s);
    if (n == 0) {  // an ill-formed byte is dropped
      s.remove_prefix(1);
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[0]);
    bool control = n == 1 && (c < 0x20 || c == 0x7F);
    if (!control) kept.append(s.substr(0, n));
    s.remove_prefix(n);
  }
  std::string_view trimmed = core::text::trim(kept);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

SettingsRequest apply_settings_message(SettingsState& s, const SettingsMessage& m) {
  bool user = m.scope == CredentialScope::User;
  switch (m.kind) {
    case K::Close:
      s.shortcuts_expanded = false;
      return SettingsRequest::ClosePanel;
    case K::SearchChanged:
      s.search_query = m.text;
      return SettingsRequest::None;
    case K::SelectTab:
      s.selected_tab = m.tab;
      close_paste_menus(s);
      if (m.tab == SettingsTab::Workspace && !s.workspace_credentials_loaded) {
        return SettingsRequest::CheckWorkspaceCredentials;
      }
      if (m.tab == SettingsTab::Cli) return SettingsRequest::ReadLauncherStatus;
      return SettingsRequest::None;
    case K::SetThemeMode:
      s.theme_mode = m.mode;
      return SettingsRequest::None;
    case K::SelectLightTheme:
      s.light_theme_id = m.text;
      s.theme_mode = ThemeMode::Light;
      return SettingsRequest::None;
    case K::SelectDarkTheme:
      s.dark_theme_id = m.text;
      s.theme_mode = ThemeMode::Dark;
      return SettingsRequest::None;
    case K::IncreaseFontSize:
      s.font_size = step_font(s.font_size, 0.5f);
      return SettingsRequest::None;
    case K::DecreaseFontSize:
      s.font_size = step_font(s.font_size, -0.5f);
      return SettingsRequest::None;
    case K::ZoomIn:
      s.zoom = step_zoom(s.zoom, 0.1f);
      return SettingsRequest::None;
    case K::ZoomOut:
      s.zoom = step_zoom(s.zoom, -0.1f);
      return SettingsRequest::None;
    case K::ResetTypography:
      s.font_size = kDefaultFontSize;
      s.zoom = kDefaultZoom;
      return SettingsRequest::None;
    case K::SetReducedMotion:
      s.reduced_motion = m.flag;
      return SettingsRequest::None;
    case K::SetShowFullDigests:
      s.show_full_digests = m.flag;
      return SettingsRequest::None;
    case K::SetProductTelemetry:
      s.product_telemetry = m.flag;
      return SettingsRequest::SetProductTelemetry;
    case K::ToggleKeyboardShortcuts:
      s.shortcuts_expanded = !s.shortcuts_expanded;
      return SettingsRequest::None;
    case K::WorkspaceRootDraftChanged:
      s.workspace_root_draft = m.text;
      s.workspace_root_message.reset();
      return SettingsRequest::None;
    case K::SaveWorkspaceRoot:
      return SettingsRequest::SaveWorkspaceRoot;
    case K::ClearWorkspaceRoot:
      return SettingsRequest::ClearWorkspaceRoot;
    case K::RefreshWorkspaceRoot:
      return SettingsRequest::RefreshWorkspaceRoot;
    case K::ExampleRootDraftChanged:
      s.example_root_draft = m.text;
      s.example_roots_message.reset();
      return SettingsRequest::None;
    case K::AddExampleRoot:
      return SettingsRequest::AddExampleRoot;
    case K::RemoveExampleRoot:
      return SettingsRequest::RemoveExampleRoot;
    case K::MoveExampleRootUp:
      return SettingsRequest::MoveExampleRootUp;
    case K::MoveExampleRootDown:
      return SettingsRequest::MoveExampleRootDown;
    case K::RefreshExampleRoots:
      return SettingsRequest::RefreshExampleRoots;
    case K::SelectCredentialRef:
      (user ? s.selected_credential_ref : s.selected_workspace_credential_ref) = m.text;
      (user ? s.credential_draft : s.workspace_credential_draft).clear();
      (user ? s.credential_message : s.workspace_credential_message).reset();
      close_paste_menus(s);
      return SettingsRequest::None;
    case K::CredentialDraftChanged:
      (user ? s.credential_draft : s.workspace_credential_draft) = m.text;
      close_paste_menus(s);
      return SettingsRequest::None;
    case K::SaveCredential:
      close_paste_menus(s);
      return SettingsRequest::SaveCredential;
    case K::ClearCredential:
      close_paste_menus(s);
      return SettingsRequest::ClearCredential;
    case K::RefreshCredentialStatuses:
      close_paste_menus(s);
      return SettingsRequest::RefreshCredentialStatuses;
    case K::OpenCredentialPasteMenu:
      s.credential_paste_menu_open = user;
      s.workspace_credential_paste_menu_open = !user;
      return SettingsRequest::None;
    case K::PasteCredential:
      close_paste_menus(s);
      return SettingsRequest::ReadClipboard;
    case K::CredentialClipboardRead:
      if (auto clean = sanitized_clipboard_text(m.clipboard)) {
        (user ? s.credential_draft : s.workspace_credential_draft) = *clean;
        close_paste_menus(s);
      }
      return SettingsRequest::None;
    case K::SignIn:
      return SettingsRequest::SignIn;
    case K::SignOut:
      return SettingsRequest::SignOut;
    case K::RefreshCloudAccount:
      return SettingsRequest::RefreshCloudAccount;
    case K::InstallCli:
      return SettingsRequest::InstallCli;
    case K::RepairCli:
      return SettingsRequest::RepairCli;
    case K::UninstallCli:
      return SettingsRequest::UninstallCli;
    case K::OpenDocumentation:
      return SettingsRequest::OpenDocumentation;
  }
  return SettingsRequest::None;
}

ThemeChoicesRow theme_choices(bool light, const std::string& current_id) {
  ThemeChoicesRow row;
  row.id = light ? "light-theme" : "dark-theme";
  row.title = light ? "Light mode theme" : "Dark mode theme";
  row.current_id = current_id;
  row.slot = light ? 0 : 1;
  for (const auto& d : themes::built_in_palettes()) {
    if (d.light != light) continue;
    const auto& p = d.palette;
    row.choices.push_back({std::string(d.id), std::string(d.label), {p.background, p.surface_high, p.accent, p.text}});
  }
  return row;
}

}  // namespace tesmar::studio::settings
