#include <gtest/gtest.h>

#include "studio/settings/settings_state.hpp"
#include "studio/settings/settings_view.hpp"
#include "studio/theme/themes.hpp"

namespace tesmar::studio::settings {
namespace {

using K = SettingsMessage::Kind;
using S = CredentialStatus;

TEST(SettingsState, Defaults) {
  setenv("TESMAR_CLI_SHIM_PATH", "/tmp/t/tesmar", 1);
  setenv("USER", "ada", 1);
  SettingsState s = SettingsState::make_default();
  unsetenv("TESMAR_CLI_SHIM_PATH");
  EXPECT_EQ(s.user, "ada");
  EXPECT_EQ(s.cli_shim.target_path, "/tmp/t/tesmar");
  EXPECT_EQ(s.light_theme_id, "tesmar-light");
  EXPECT_EQ(s.font_size, 11.5f);
  EXPECT_EQ(s.zoom, 1.0f);
  EXPECT_TRUE(s.product_telemetry);
  EXPECT_EQ(s.theme_mode, ThemeMode::Dark);
  EXPECT_EQ(s.selected_tab, SettingsTab::Credentials);
}

TEST(CredentialRows, MergeKeepsStoredStatusesAndSelection) {
  SettingsState s;
  s.set_credential_rows({{"A", S::LocalKeychain}, {"B", S::Environment}, {"C", S::Unavailable}});
  EXPECT_EQ(s.selected_credential_ref, "A");
  s.credentials_loaded = true;
  s.selected_credential_ref = "B";
  s.set_credential_rows({{"A", S::Missing}, {"B", S::Missing}, {"C", S::Missing}});
  EXPECT_EQ(s.credential_rows[0].status, S::LocalKeychain);
  EXPECT_EQ(s.credential_rows[1].status, S::Missing);
  EXPECT_EQ(s.credential_rows[2].status, S::Unavailable);
  EXPECT_TRUE(s.credentials_loaded);
  EXPECT_EQ(s.selected_credential_ref, "B");
  s.set_credential_rows({{"C", S::Missing}, {"A", S::Missing}});
  EXPECT_FALSE(s.credentials_loaded);
  EXPECT_EQ(s.selected_credential_ref, "C");
  s.set_workspace_credential_rows({});
  EXPECT_EQ(s.selected_workspace_credential_ref, std::nullopt);
}

TEST(SettingsUpdate, TypographyStaysInItsBounds) {
  SettingsState s;
  for (int i = 0; i < 20; ++i) apply_settings_message(s, SettingsMessage::of(K::IncreaseFontSize));
  EXPECT_EQ(s.font_size, 15.0f);
  for (int i = 0; i < 20; ++i) apply_settings_message(s, SettingsMessage::of(K::DecreaseFontSize));
  EXPECT_EQ(s.font_size, 9.5f);
  apply_settings_message(s, SettingsMessage::of(K::ZoomOut));
  EXPECT_FLOAT_EQ(s.zoom, 0.9f);
  apply_settings_message(s, SettingsMessage::of(K::ZoomOut));
  EXPECT_FLOAT_EQ(s.zoom, 0.8f);
  apply_settings_message(s, SettingsMessage::of(K::ZoomOut));
  EXPECT_FLOAT_EQ(s.zoom, 0.75f);
  for (int i = 0; i < 20; ++i) apply_settings_message(s, SettingsMessage::of(K::ZoomIn));
  EXPECT_FLOAT_EQ(s.zoom, 1.35f);
  apply_settings_message(s, SettingsMessage::of(K::ResetTypography));
  EXPECT_EQ(s.font_size, 11.5f);
  EXPECT_EQ(s.zoom, 1.0f);
}

TEST(SettingsUpdate, ThemesTabsAndRequests) {
  SettingsState s;
  apply_settings_message(s, SettingsMessage::with_text(K::SelectLightTheme, "tesmar-light"));
  EXPECT_EQ(s.theme_mode, ThemeMode::Light);
  apply_settings_message(s, SettingsMessage::with_text(K::SelectDarkTheme, "tesmar-dark"));
  EXPECT_EQ(s.theme_mode, ThemeMode::Dark);
  s.credential_paste_menu_open = true;
  EXPECT_EQ(apply_settings_message(s, SettingsMessage::select_tab(SettingsTab::Cli)),
            SettingsRequest::ReadLauncherStatus);
  EXPECT_FALSE(s.credential_paste_menu_open);
  EXPECT_EQ(apply_settings_message(s, SettingsMessage::select_tab(SettingsTab::Workspace)),
            SettingsRequest::CheckWorkspaceCredentials);
  s.workspace_credentials_loaded = true;
  EXPECT_EQ(apply_settings_message(s, SettingsMessage::select_tab(SettingsTab::Workspace)), SettingsRequest::None);
  s.shortcuts_expanded = true;
  EXPECT_EQ(apply_settings_message(s, SettingsMessage::of(K::Close)), SettingsRequest::ClosePanel);
  EXPECT_FALSE(s.shortcuts_expanded);
  EXPECT_EQ(apply_settings_message(s, SettingsMessage::with_flag(K::SetProductTelemetry, false)),
            SettingsRequest::SetProductTelemetry);
  EXPECT_FALSE(s.product_telemetry);
  s.workspace_root_message = "old";
  apply_settings_message(s, SettingsMessage::with_text(K::WorkspaceRootDraftChanged, "/srv"));
  EXPECT_EQ(s.workspace_root_draft, "/srv");
  EXPECT_FALSE(s.workspace_root_message);
}

TEST(SettingsUpdate, CredentialEditingAndClipboard) {
  SettingsState s;
  s.credential_draft = "typed";
  s.credential_message = "note";
  apply_settings_message(s, SettingsMessage::scoped(K::SelectCredentialRef, CredentialScope::User, "OPENAI"));
  EXPECT_EQ(s.selected_credential_ref, "OPENAI");
  EXPECT_EQ(s.credential_draft, "");
  EXPECT_FALSE(s.credential_message);
  apply_settings_message(s, SettingsMessage::scoped(K::OpenCredentialPasteMenu, CredentialScope::Workspace));
  EXPECT_TRUE(s.workspace_credential_paste_menu_open);
  EXPECT_FALSE(s.credential_paste_menu_open);
  EXPECT_EQ(apply_settings_message(s, SettingsMessage::scoped(K::PasteCredential, CredentialScope::Workspace)),
            SettingsRequest::ReadClipboard);
  EXPECT_FALSE(s.workspace_credential_paste_menu_open);
  auto read = SettingsMessage::scoped(K::CredentialClipboardRead, CredentialScope::User);
  read.clipboard = "  sk-123\n";
  apply_settings_message(s, read);
  EXPECT_EQ(s.credential_draft, "sk-123");
  read.clipboard = " \n\t";
  apply_settings_message(s, read);
  EXPECT_EQ(s.credential_draft, "sk-123");
  read.clipboard.reset();
  apply_settings_message(s, read);
  EXPECT_EQ(s.credential_draft, "sk-123");
}

TEST(SettingsView, ActionButtonLooks) {
  auto dark = themes::window_theme(themes::dark());
  auto light = themes::window_theme(themes::light());
  using studio_ui::ButtonStatus;
  auto disabled_primary = settings_menu::action_button_style(dark, ButtonStatus::Active, false, true, false);
  auto disabled_plain = settings_menu::action_button_style(dark, ButtonStatus::Active, false, false, true);
  EXPECT_EQ(disabled_primary, disabled_plain);
  EXPECT_EQ(disabled_primary.background, themes::dark().palette.surface_low);
  EXPECT_EQ(settings_menu::action_button_style(dark, ButtonStatus::Active, true, true, false).text_color,
            (studio_ui::Color{0.071f, 0.082f, 0.102f, 1.0f}));
  EXPECT_EQ(settings_menu::action_button_style(light, ButtonStatus::Active, true, true, false).text_color,
            (studio_ui::Color{1, 1, 1, 1}));
  EXPECT_EQ(settings_menu::action_button_style(dark, ButtonStatus::Hovered, true, false, true).border.color,
            themes::dark().palette.danger);
}

TEST(SettingsView, ThemeChoicesOfEachAppearance) {
  auto light = theme_choices(true, "tesmar-light");
  ASSERT_EQ(light.choices.size(), 1u);
  EXPECT_EQ(light.choices[0].label, "Tesmar Light");
  EXPECT_EQ(light.slot, 0);
  auto dark = theme_choices(false, "none");
  EXPECT_EQ(dark.choices[0].id, "tesmar-dark");
}

}  // namespace
}  // namespace tesmar::studio::settings
