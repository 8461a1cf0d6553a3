#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "studio-ui/program.hpp"

namespace tesmar::studio_ui {
namespace {

struct Form {
  std::string value;
  std::string pasted;
  int submitted = 0;
  bool secure = false;
};

struct Msg {
  enum class Kind { Input, Paste, Submit, Focus } kind = Kind::Input;
  std::string text;
};

Application<Form, Msg> form_app() {
  Application<Form, Msg> app;
  app.update = [](Form& f, Msg m) -> Task<Msg> {
    switch (m.kind) {
      case Msg::Kind::Input:
        f.value = m.text;
        break;
      case Msg::Kind::Paste:
        f.pasted = m.text;
        f.value = m.text;
        break;
      case Msg::Kind::Submit:
        ++f.submitted;
        break;
      case Msg::Kind::Focus:
        return Task<Msg>::effect([](UiContext& ui) { ui.focus("field"); });
    }
    return {};
  };
  app.view = [](const Form& f) -> Element<Msg> {
    return column<Msg>({
        text_input<Msg>("Type here", f.value)
            .id("field")
            .secure(f.secure)
            .on_input([](std::string s) {
              return Msg{Msg::Kind::Input, std::move(s)};
            })
            .on_paste([](std::string s) {
              return Msg{Msg::Kind::Paste, std::move(s)};
            })
            .on_submit(Msg{Msg::Kind::Submit, {}})
            .width(px(300)),
        text_input<Msg>("Other", "").width(px(300)).on_input([](std::string s) {
          return Msg{Msg::Kind::Input, s};
        }),
    });
  };
  return app;
}

struct TextInputFixture : ::testing::Test {
  Executor executor{"kit-test", 1};
  Program<Form, Msg> program{Form{}, form_app(), executor};
  void SetUp() override {
    program.runtime().resize({400, 200});
    program.start();
  }
  void type(const std::string& s) {
    for (char c : s) program.runtime().dispatch(Event::key_press(Key::Character, std::string(1, c)));
  }
  void key(Key k, Modifiers m = {}) { program.runtime().dispatch(Event::key_press(k, {}, m)); }
  void command(char c) {
    program.runtime().dispatch(Event::key_press(Key::Character, std::string(1, c), {.command = true}));
  }
};

TEST_F(TextInputFixture, TypingNeedsFocusThenEditsTheValue) {
  type("ignored");
  EXPECT_EQ(program.state().value, "");
  program.runtime().dispatch(Event::mouse_press({10, 10}));
  program.runtime().dispatch(Event::mouse_release({10, 10}));
  type("hello");
  EXPECT_EQ(program.state().value, "hello");
  key(Key::Backspace);
  EXPECT_EQ(program.state().value, "hell");
  key(Key::Left);
  key(Key::Left);
  type("X");
  EXPECT_EQ(program.state().value, "heXll");
  key(Key::Enter);
  EXPECT_EQ(program.state().submitted, 1);
}

TEST_F(TextInputFixture, FocusTaskAndWordDeletion) {
  program.send(Msg{Msg::Kind::Focus, {}});
  type("alpha beta");
  key(Key::Backspace, {.command = true});
  EXPECT_EQ(program.state().value, "alpha ");
}

TEST_F(TextInputFixture, SelectAllReplaceAndPasteThroughOnPaste) {
  program.send(Msg{Msg::Kind::Focus, {}});
  type("secret");
  command('a');
  type("n");
  EXPECT_EQ(program.state().value, "n");
  QGuiApplication::clipboard()->setText("pasted\ntext");
  command('v');
  EXPECT_EQ(program.state().pasted, "npasted text");
}

TEST_F(TextInputFixture, PressingElsewhereMovesFocus) {
  program.send(Msg{Msg::Kind::Focus, {}});
  type("a");
  // The second input lies below the first (14 * 1.3 + 10 high).
  program.runtime().dispatch(Event::mouse_press({10, 40}));
  type("b");
  EXPECT_EQ(program.state().value, "b");
}

TEST(TextInputDisplay, SecureValueIsMaskedPerCharacter) {
  TextInputWidget w;
  w.value = "pä55";
  w.secure = true;
  EXPECT_EQ(w.display_text(), "\u2022\u2022\u2022\u2022");
  w.secure = false;
  EXPECT_EQ(w.display_text(), "pä55");
}

TEST(KeyMapping, ControlLettersNameTheirCharacter) {
  Event e = key_event_from_qt(Qt::Key_Comma, Qt::ControlModifier, "", true);
  EXPECT_EQ(e.key, Key::Character);
  EXPECT_EQ(e.text, ",");
  EXPECT_TRUE(e.modifiers.command);
  Event v = key_event_from_qt(Qt::Key_V, Qt::ControlModifier, "\x16", true);
  EXPECT_EQ(v.text, "v");
  Event enter = key_event_from_qt(Qt::Key_Return, Qt::ShiftModifier, "\r", true);
  EXPECT_EQ(enter.key, Key::Enter);
  EXPECT_TRUE(enter.modifiers.shift);
}

}  // namespace
}  // namespace tesmar::studio_ui

namespace tesmar::studio_ui {
namespace {

struct Notes {
  TextEditorContent content;
  int submitted = 0;
};

struct NoteMsg {
  std::optional<EditorAction> action;
  bool submit = false;
};

Application<Notes, NoteMsg> notes_app() {
  Application<Notes, NoteMsg> app;
  app.update = [](Notes& n, NoteMsg m) -> Task<NoteMsg> {
    if (m.action) n.content.perform(*m.action);
    if (m.submit) ++n.submitted;
    return {};
  };
  app.view = [](const Notes& n) -> Element<NoteMsg> {
    return text_editor<NoteMsg>(n.content)
        .id("notes")
        .on_action([](EditorAction a) {
          return NoteMsg{std::move(a), false};
        })
        .key_binding([](const Event& e) -> std::optional<std::optional<NoteMsg>> {
          if (e.key == Key::Enter && !e.modifiers.shift) return std::optional<NoteMsg>(NoteMsg{std::nullopt, true});
          return std::nullopt;
        })
        .height(px(120));
  };
  return app;
}

TEST(TextEditor, TypesBreaksLinesWithShiftEnterAndSubmitsOnEnter) {
  Executor executor("kit-test", 1);
  Program<Notes, NoteMsg> program(Notes{}, notes_app(), executor);
  program.runtime().resize({300, 200});
  program.start();
  program.runtime().dispatch(Event::mouse_press({20, 20}));
  program.runtime().dispatch(Event::mouse_release({20, 20}));
  for (char c : std::string("hi")) program.runtime().dispatch(Event::key_press(Key::Character, std::string(1, c)));
  program.runtime().dispatch(Event::key_press(Key::Enter, "\r", Modifiers{.shift = true}));
  program.runtime().dispatch(Event::key_press(Key::Character, "x"));
  EXPECT_EQ(program.state().content.text(), "hi\nx");
  program.runtime().dispatch(Event::key_press(Key::Enter, "\r"));
  EXPECT_EQ(program.state().submitted, 1);
  EXPECT_EQ(program.state().content.text(), "hi\nx");
  program.runtime().dispatch(Event::key_press(Key::Backspace));
  EXPECT_EQ(program.state().content.text(), "hi\n");
  QImage img = program.runtime().render_image();
  EXPECT_EQ(img.width(), 300);
}

}  // namespace
}  // namespace tesmar::studio_ui
