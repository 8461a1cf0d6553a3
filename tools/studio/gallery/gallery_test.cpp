// Screenshots of the gallery on Qt's offscreen platform in both palettes, with the geometry and
// colours the chrome fixes checked on the pixels, and scripted clicks and key presses that go
// through the window's Qt events.
#include <gtest/gtest.h>

#include <filesystem>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "studio-ui/inspect.hpp"
#include "studio-ui/test_support.hpp"
#include "studio-ui/text_editor.hpp"
#include "studio-ui/text_input.hpp"
#include "studio/fonts/fonts.hpp"
#include "studio/gallery/gallery.hpp"
#include "studio/theme/themes.hpp"

namespace tesmar::studio::gallery {
namespace {

using studio_ui::Color;
using studio_ui::Rect;

struct GalleryFixture : ::testing::Test {
  studio_ui::Executor executor{"tstudio-rt", 1};
  std::unique_ptr<studio_ui::Program<GalleryState, GalleryMessage>> program;

  void SetUp() override {
    ASSERT_TRUE(fonts::register_studio_fonts());
    program = std::make_unique<studio_ui::Program<GalleryState, GalleryMessage>>(GalleryState::sample(), application(),
                                                                                 executor);
    program->runtime().resize({kWidth, kHeight});
    program->start();
  }
  studio_ui::Runtime& rt() { return program->runtime(); }
  GalleryState& state() { return program->state(); }

  QImage shot(const std::string& name) {
    QImage img = rt().render_image();
    std::filesystem::create_directories(TESMAR_GALLERY_OUTPUT_DIR);
    img.save(QString::fromStdString(std::string(TESMAR_GALLERY_OUTPUT_DIR) + "/" + name + ".png"), "PNG");
    return img;
  }
  Rect text_bounds(std::string_view content) {
    auto r = studio_ui::find_text(rt().root(), rt().layout(), content);
    EXPECT_TRUE(r) << "no text " << content;
    return r.value_or(Rect{});
  }
  void click(const Rect& r) {
    studio_ui::Point p = r.center();
    rt().dispatch(studio_ui::Event::mouse_move(p));
    rt().dispatch(studio_ui::Event::mouse_press(p));
    rt().dispatch(studio_ui::Event::mouse_release(p));
  }
};

std::array<int, 3> rgb(const QImage& img, int x, int y) {
  QColor c = img.pixelColor(x, y);
  return {c.red(), c.green(), c.blue()};
}

std::array<int, 3> rgb(Color c) {
  auto v = c.to_rgba8();
  return {v[0], v[1], v[2]};
}

// `top` at its alpha over an opaque `under`, in 8-bit values.
std::array<int, 3> over(Color top, Color under) {
  auto t = rgb(top.with_alpha(1)), u = rgb(under);
  std::array<int, 3> out;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<int>(std::lround(t[i] * top.a + u[i] * (1 - top.a)));
  return out;
}

void expect_near(std::array<int, 3> got, std::array<int, 3> want, int tolerance, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

// The buttons of the top bar's right group, by their icons' tooltip layout: every kit button
// whose bounds lie in the bar.
std::vector<Rect> bar_buttons(studio_ui::Runtime& rt, float top, float bottom) {
  std::vector<Rect> out;
  for (const auto& f : studio_ui::collect(rt.root(), rt.layout())) {
    if (dynamic_cast<const studio_ui::ButtonWidget*>(f.widget) && f.bounds.y >= top &&
        f.bounds.y + f.bounds.height <= bottom) {
      out.push_back(f.bounds);
    }
  }
  return out;
}

void check_chrome(studio_ui::Runtime& rt, const QImage& img, const themes::Palette& p) {
  // The top bar: 30 high, its hairline border closing it at row 29; inside it the chrome colour
  // (the reserve for the window buttons is empty).
  expect_near(rgb(img, 30, 15), rgb(p.surface_chrome), 0, "top bar");
  expect_near(rgb(img, 30, 28), rgb(p.surface_chrome), 0, "top bar bottom row");
  expect_near(rgb(img, 30, 29), over(p.hairline, p.surface_chrome), 1, "top bar border");
  auto top_bar = studio_ui::find_widget(rt.root(), rt.layout(), [](const studio_ui::Widget& w) {
    return dynamic_cast<const studio_ui::ResponsiveWidget*>(&w) != nullptr;
  });
  ASSERT_TRUE(top_bar);
  EXPECT_EQ(top_bar->bounds, (Rect{0, 0, kWidth, 30}));
  // The bottom bar: the last 30 rows.
  expect_near(rgb(img, 8, static_cast<int>(kHeight) - 15), rgb(p.surface_chrome), 0, "bottom bar");
  expect_near(rgb(img, 8, static_cast<int>(kHeight) - 30), over(p.hairline, p.surface_chrome), 1, "bottom bar border");
  // The top bar's action buttons and avatar are 28 by 24.
  auto buttons = bar_buttons(rt, 0, 30);
  int square = 0;
  for (const auto& b : buttons) square += b.width == 28 && b.height == 24;
  EXPECT_GE(square, 6);  // primary, add observation, run scenario, verify, refresh, avatar
  // The active switcher button (Agents, the second of the five) is tinted with the accent.
  auto bottom = bar_buttons(rt, kHeight - 30, kHeight);
  ASSERT_GE(bottom.size(), 6u);
  const Rect& agents = bottom[2];  // chat toggle, Home, Agents
  EXPECT_EQ(agents.width, 28);
  EXPECT_EQ(agents.height, 24);
  expect_near(rgb(img, static_cast<int>(agents.x) + 3, static_cast<int>(agents.y) + 12),
              over(p.accent.with_alpha(0.14f), p.surface_chrome), 2, "active switcher");
  const Rect& home = bottom[1];
  expect_near(rgb(img, static_cast<int>(home.x) + 3, static_cast<int>(home.y) + 12), rgb(p.surface_chrome), 0,
              "inactive switcher");
}

TEST_F(GalleryFixture, DarkPaletteScreenshot) {
  QImage img = shot("gallery-dark");
  ASSERT_EQ(img.width(), 1280);
  ASSERT_EQ(img.height(), 840);
  EXPECT_EQ(rgb(img, 30, 15), (std::array<int, 3>{0x0e, 0x0e, 0x10}));
  check_chrome(rt(), img, themes::dark().palette);
}

TEST_F(GalleryFixture, LightPaletteScreenshot) {
  state().settings.theme_mode = settings::ThemeMode::Light;
  program->send(GalleryMessage::of(GalleryMessage::Kind::Noop));
  QImage img = shot("gallery-light");
  EXPECT_EQ(rgb(img, 30, 15), (std::array<int, 3>{0xf4, 0xf6, 0xf9}));
  check_chrome(rt(), img, themes::light().palette);
}

TEST_F(GalleryFixture, OpenSettingsAndSwitchTab) {
  click(text_bounds("Open Settings"));
  ASSERT_TRUE(state().settings_open);
  shot("gallery-settings-dark");
  click(text_bounds("Appearance"));
  EXPECT_EQ(state().settings.selected_tab, settings::SettingsTab::Appearance);
  click(text_bounds("Tesmar Light"));
  EXPECT_EQ(state().settings.theme_mode, settings::ThemeMode::Light);
  QImage light = shot("gallery-settings-light");
  // The light top bar, dimmed by the panel's backdrop (black at alpha 0.5).
  expect_near(rgb(light, 30, 15), over(Color{0, 0, 0, 0.5f}, themes::light().palette.surface_chrome), 1, "dimmed bar");
  click(text_bounds("Close"));
  EXPECT_FALSE(state().settings_open);
}

TEST_F(GalleryFixture, SelectorModalAndLoaderOverlays) {
  click(text_bounds("Choose Workspace"));
  ASSERT_TRUE(state().selector_open);
  rt().dispatch(studio_ui::Event::mouse_move(text_bounds("support-triage").center()));
  EXPECT_EQ(state().selector_hover, 1u);
  shot("gallery-selector-dark");
  click(text_bounds("support-triage"));
  EXPECT_FALSE(state().selector_open);
  EXPECT_EQ(state().selector_current, 1u);
  click(text_bounds("Show Loader"));
  ASSERT_TRUE(state().loader_open);
  shot("gallery-loader-dark");
  click(Rect{10, 100, 10, 10});  // the backdrop swallows the press and sends its message
  EXPECT_FALSE(state().loader_open);
}

TEST_F(GalleryFixture, WindowEventsTypeIntoTheComposerAndOpenSettingsWithCtrlComma) {
  studio_ui::Window window(rt(), {"gallery", {kWidth, kHeight}, {640, 480}});
  window.resize(static_cast<int>(kWidth), static_cast<int>(kHeight));
  window.show();
  QCoreApplication::processEvents();
  QWidget* surface = window.surface();
  ASSERT_EQ(surface->width(), static_cast<int>(kWidth));
  auto composer = studio_ui::find_widget(rt().root(), rt().layout(), [](const studio_ui::Widget& w) {
    auto* input = dynamic_cast<const studio_ui::TextInputWidget*>(&w);
    return input && input->id == std::optional<std::string>("gallery-composer");
  });
  ASSERT_TRUE(composer);
  QPointF at(composer->bounds.x + 4, composer->bounds.y + composer->bounds.height / 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, surface->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, surface->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QCoreApplication::sendEvent(surface, &press);
  QCoreApplication::sendEvent(surface, &release);
  for (char c : std::string("hello")) {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A + (c - 'a'), Qt::NoModifier, QString(QChar(c)));
    QCoreApplication::sendEvent(surface, &key);
  }
  EXPECT_EQ(state().composer, "hello");
  QImage typed = rt().render_image();
  typed.save(QString(TESMAR_GALLERY_OUTPUT_DIR) + "/gallery-composer-dark.png", "PNG");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QCoreApplication::sendEvent(surface, &enter);
  EXPECT_EQ(state().sent, std::vector<std::string>{"hello"});
  EXPECT_EQ(state().composer, "");
  EXPECT_FALSE(state().settings_open);
  QKeyEvent ctrl_comma(QEvent::KeyPress, Qt::Key_Comma, Qt::ControlModifier, ",");
  QCoreApplication::sendEvent(surface, &ctrl_comma);
  EXPECT_TRUE(state().settings_open);
}

TEST_F(GalleryFixture, EditorComposerBreaksLinesAndSendsOnEnter) {
  auto editor = studio_ui::find_widget(rt().root(), rt().layout(), [](const studio_ui::Widget& w) {
    auto* e = dynamic_cast<const studio_ui::TextEditorWidget*>(&w);
    return e && e->id == std::optional<std::string>("v1-agent-chat-composer");
  });
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->bounds.height, 72 - 16);  // the input area is 72 high with 8 above and below
  click(editor->bounds);
  for (char c : std::string("one"))
    rt().dispatch(studio_ui::Event::key_press(studio_ui::Key::Character, std::string(1, c)));
  rt().dispatch(studio_ui::Event::key_press(studio_ui::Key::Enter, "\r", studio_ui::Modifiers{.shift = true}));
  rt().dispatch(studio_ui::Event::key_press(studio_ui::Key::Character, "2"));
  EXPECT_EQ(state().editor.text(), "one\n2");
  shot("gallery-editor-dark");
  rt().dispatch(studio_ui::Event::key_press(studio_ui::Key::Enter, "\r"));
  EXPECT_EQ(state().sent, std::vector<std::string>{"one\n2"});
  EXPECT_EQ(state().editor.text(), "");
}

TEST_F(GalleryFixture, BottomBarSwitchesSurfaceAndDismissesLenses) {
  auto bottom = bar_buttons(rt(), kHeight - 30, kHeight);
  ASSERT_GE(bottom.size(), 7u);
  click(bottom[3]);  // Activity
  EXPECT_EQ(state().surface, V1Surface::Activity);
  std::size_t lenses = state().lenses.size();
  click(bottom.back());
  EXPECT_EQ(state().lenses.size(), lenses - 1);
  click(bottom[0]);
  EXPECT_FALSE(state().chat_open);
}

}  // namespace
}  // namespace tesmar::studio::gallery
