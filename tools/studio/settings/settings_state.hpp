// The settings panel's state, messages and presentation records. One `SettingsState` lives in
// the application state for the life of the program; the panel's controls send
// `SettingsMessage` values, which `apply_settings_message` turns into state changes and, for the
// messages that need the application (stores, clipboard, launcher, cloud), into a request the
// application carries out. The presenter builds a fresh `SettingsPresentation` on every redraw
// and the view (settings_view.hpp) draws it without looking at anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "studio-ui/color.hpp"
#include "studio/cli_shim/cli_shim.hpp"

namespace tesmar::studio::settings {

enum class SettingsTab : std::uint8_t { Credentials, Workspace, Examples, Cloud, Appearance, Cli, Help };
inline constexpr SettingsTab kTabs[] = {SettingsTab::Credentials, SettingsTab::Workspace,  SettingsTab::Examples,
                                        SettingsTab::Cloud,       SettingsTab::Appearance, SettingsTab::Cli,
                                        SettingsTab::Help};
std::string_view tab_label(SettingsTab tab);

enum class ThemeMode : std::uint8_t { Dark, Light, System };
enum class CredentialScope : std::uint8_t { User, Workspace };
enum class SettingsTone : std::uint8_t { Normal, Success, Warning, Danger, Muted, Accent };
enum class CredentialStatus : std::uint8_t { Missing, Environment, LocalKeychain, Unavailable };

std::string_view status_label(CredentialStatus s);
std::string_view status_detail(CredentialStatus s);
SettingsTone status_tone(CredentialStatus s);

struct CredentialSettingRow {
  std::string name;
  CredentialStatus status = CredentialStatus::Missing;
  friend bool operator==(const CredentialSettingRow&, const CredentialSettingRow&) = default;
};

inline constexpr float kDefaultFontSize = 11.5f;
inline constexpr float kDefaultZoom = 1.0f;

struct SettingsState {
  std::string user;
  std::string search_query;
  std::string light_theme_id = "tesmar-light";
  std::string dark_theme_id = "tesmar-dark";
  std::string studio_version = "0.4.8-preview.11";
  std::vector<CredentialSettingRow> credential_rows;
  std::optional<std::string> selected_credential_ref;
  std::string credential_draft;
  std::optional<std::string> credential_message;
  bool credentials_checking = false;
  bool credentials_loaded = false;
  bool credential_paste_menu_open = false;
  std::vector<CredentialSettingRow> workspace_credential_rows;
  std::optional<std::string> selected_workspace_credential_ref;
  std::string workspace_credential_draft;
  std::optional<std::string> workspace_credential_message;
  bool workspace_credentials_checking = false;
  bool workspace_credentials_loaded = false;
  bool workspace_credential_paste_menu_open = false;
  std::string workspace_root_draft;
  std::optional<std::string> workspace_root_message;
  std::string example_root_draft;
  std::optional<std::string> example_roots_message;
  cli_shim::CLIShimStatus cli_shim;
  bool cli_shim_busy = false;
  std::optional<std::string> cli_shim_message;
  float font_size = kDefaultFontSize;
  float zoom = kDefaultZoom;
  bool reduced_motion = false;
  bool show_full_digests = false;
  bool product_telemetry = true;
  bool shortcuts_expanded = false;
  ThemeMode theme_mode = ThemeMode::Dark;
  SettingsTab selected_tab = SettingsTab::Credentials;

  // The defaults, with the user from the environment and the launcher's install location.
  static SettingsState make_default();

  void set_credential_rows(std::vector<CredentialSettingRow> rows);
  void set_workspace_credential_rows(std::vector<CredentialSettingRow> rows);
};

// Merges freshly loaded rows: a Missing row keeps a stored or unavailable status of its
// namesake; the selection stays when its name is still there, else the first row; the loaded
// flag survives only when the names are the same, in the same order.
std::pair<std::optional<std::string>, bool> update_credential_rows(std::vector<CredentialSettingRow>& current,
                                                                   std::vector<CredentialSettingRow> incoming,
                                                                   std::optional<std::string> selected, bool loaded);

struct SettingsMessage {
  enum class Kind : std::uint8_t {
    Close,
    SearchChanged,
    SelectTab,
    SetThemeMode,
    SelectLightTheme,
    SelectDarkTheme,
    IncreaseFontSize,
    DecreaseFontSize,
    ZoomIn,
    ZoomOut,
    ResetTypography,
    SetReducedMotion,
    SetShowFullDigests,
    SetProductTelemetry,
    ToggleKeyboardShortcuts,
    WorkspaceRootDraftChanged,
    SaveWorkspaceRoot,
    ClearWorkspaceRoot,
    RefreshWorkspaceRoot,
    ExampleRootDraftChanged,
    AddExampleRoot,
    RemoveExampleRoot,
    MoveExampleRootUp,
    MoveExampleRootDown,
    RefreshExampleRoots,
    SelectCredentialRef,
    CredentialDraftChanged,
    SaveCredential,
    ClearCredential,
    RefreshCredentialStatuses,
    OpenCredentialPasteMenu,
    PasteCredential,
    CredentialClipboardRead,
    SignIn,
    SignOut,
    RefreshCloudAccount,
    InstallCli,
    RepairCli,
    UninstallCli,
    OpenDocumentation,
  };
  Kind kind = Kind::Close;
  std::string text;
  std::optional<std::string> clipboard;  // CredentialClipboardRead
  SettingsTab tab = SettingsTab::Credentials;
  ThemeMode mode = ThemeMode::Dark;
  bool flag = false;
  std::size_t index = 0;
  CredentialScope scope = CredentialScope::User;
  friend bool operator==(const SettingsMessage&, const SettingsMessage&) = default;

  static SettingsMessage of(Kind k) {
    SettingsMessage m;
    m.kind = k;
    return m;
  }
  static SettingsMessage with_text(Kind k, std::string t) {
    SettingsMessage m = of(k);
    m.text = std::move(t);
    return m;
  }
  static SettingsMessage select_tab(SettingsTab t) {
    SettingsMessage m = of(Kind::SelectTab);
    m.tab = t;
    return m;
  }
  static SettingsMessage theme_mode(ThemeMode mode) {
    SettingsMessage m = of(Kind::SetThemeMode);
    m.mode = mode;
    return m;
  }
  static SettingsMessage with_flag(Kind k, bool f) {
    SettingsMessage m = of(k);
    m.flag = f;
    return m;
  }
  static SettingsMessage with_index(Kind k, std::size_t i) {
    SettingsMessage m = of(k);
    m.index = i;
    return m;
  }
  static SettingsMessage scoped(Kind k, CredentialScope s, std::string t = {}) {
    SettingsMessage m = of(k);
    m.scope = s;
    m.text = std::move(t);
    return m;
  }
};

// What the application must do after a message changed the state (or nothing).
enum class SettingsRequest : std::uint8_t {
  None,
  ClosePanel,
  CheckWorkspaceCredentials,  // when a workspace is open and that scope is not loaded
  ReadLauncherStatus,
  SaveWorkspaceRoot,
  ClearWorkspaceRoot,
  RefreshWorkspaceRoot,
  AddExampleRoot,
  RemoveExampleRoot,
  MoveExampleRootUp,
  MoveExampleRootDown,
  RefreshExampleRoots,
  SaveCredential,
  ClearCredential,
  RefreshCredentialStatuses,
  ReadClipboard,
  SignIn,
  SignOut,
  RefreshCloudAccount,
  InstallCli,
  RepairCli,
  UninstallCli,
  OpenDocumentation,
  SetProductTelemetry,
};

// The text the clipboard gives for a secret field: control characters dropped, then trimmed;
// none when nothing is left.
std::optional<std::string> sanitized_clipboard_text(const std::optional<std::string>& text);

// Applies the state changes of a message and names what is left for the application.
SettingsRequest apply_settings_message(SettingsState& state, const SettingsMessage& message);

// ---- presentation ----

struct SettingsActionPresentation {
  std::string label;
  SettingsMessage message;
  bool enabled = true;
  bool primary = false;
  bool destructive = false;
};

struct ThemeChoice {
  std::string id;
  std::string label;
  std::vector<studio_ui::Color> swatches;
};

struct KeyValueRow {
  std::string id, label, value;
  std::optional<std::string> detail;
  bool mono = false;
  SettingsTone tone = SettingsTone::Normal;
};
struct EmptyStateRow {
  std::string id, title, body;
};
struct ToggleRow {
  std::string id, label;
  std::optional<std::string> detail;
  SettingsMessage message;
  bool on = false;
};
struct ActionsRow {
  std::string id, label;
  std::vector<SettingsActionPresentation> actions;
  std::optional<std::string> detail;
};
struct StepperRow {
  std::string id, label, value;
  SettingsActionPresentation decrease, reset, increase;
};
struct CredentialRefsRow {
  std::string id;
  std::vector<CredentialSettingRow> refs;
  std::optional<std::string> selected;
  CredentialScope scope = CredentialScope::User;
};
struct CredentialEditorRow {
  std::string id, ref_name, draft;
  std::optional<std::string> message;
  CredentialScope scope = CredentialScope::User;
  bool busy = false;
  bool paste_menu_open = false;
  CredentialStatus status = CredentialStatus::Missing;
};
struct ExampleSourceRootsRow {
  std::string id;
  std::vector<std::string> saved_roots, environment_roots;
  std::string draft;
  std::optional<std::string> message;
};
struct LocalWorkspaceRootRow {
  std::string id, source, draft;
  std::optional<std::string> effective_root, saved_root, message;
  bool environment_override = false;
};
struct ThemeChoicesRow {
  std::string id, title, current_id;
  std::vector<ThemeChoice> choices;
  std::uint8_t slot = 0;  // 0 light-mode list, 1 dark-mode list
};
struct ValueRow {
  std::string id, label, value;
};

using SettingsRowPresentation =
    std::variant<KeyValueRow, EmptyStateRow, ToggleRow, ActionsRow, StepperRow, CredentialRefsRow, CredentialEditorRow,
                 ExampleSourceRootsRow, LocalWorkspaceRootRow, ThemeChoicesRow, ValueRow>;

struct SettingsSectionPresentation {
  std::string title;
  std::vector<SettingsRowPresentation> rows;
};

struct SettingsTabPresentation {
  std::string label;
  bool enabled = true;
  SettingsTab tab = SettingsTab::Credentials;
};

struct SettingsPresentation {
  std::string user;
  std::string search_query;
  std::vector<SettingsTabPresentation> tabs;
  std::vector<SettingsSectionPresentation> sections;
  SettingsTab selected_tab = SettingsTab::Credentials;
};

// The theme lists of the appearance tab: the built-in palettes of that appearance.
ThemeChoicesRow theme_choices(bool light, const std::string& current_id);

}  // namespace tesmar::studio::settings
