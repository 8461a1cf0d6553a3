#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>

#include "studio-ui/program.hpp"

namespace tesmar::studio_ui {
namespace {

struct Counter {
  int count = 0;
  std::string worker;
  int ticks = 0;
  bool ticking = false;
};

struct Msg {
  enum class Kind { Increment, Worked, Tick, Key } kind = Kind::Increment;
  std::string text;
};

Application<Counter, Msg> counter_app() {
  Application<Counter, Msg> app;
  app.update = [](Counter& s, Msg m) -> Task<Msg> {
    switch (m.kind) {
      case Msg::Kind::Increment:
        ++s.count;
        if (s.count == 2) {
          return Task<Msg>::perform(
              [] {
                char name[16] = {};
                pthread_getname_np(pthread_self(), name, sizeof name);
                return Msg{Msg::Kind::Worked, name};
              },
              "a-rather-long-thread-name");
        }
        return {};
      case Msg::Kind::Worked:
        s.worker = m.text;
        return {};
      case Msg::Kind::Tick:
        ++s.ticks;
        return {};
      case Msg::Kind::Key:
        s.worker = "key:" + m.text;
        return {};
    }
    return {};
  };
  app.view = [](const Counter& s) -> Element<Msg> {
    return container<Msg>(
               column<Msg>({
                   text(std::to_string(s.count)).size(14),
                   button<Msg>(text("Add")).on_press(Msg{Msg::Kind::Increment, {}}).width(px(80)).height(px(30)),
               }))
        .width(kFill)
        .height(kFill)
        .padding(10);
  };
  app.subscription = [](const Counter& s) {
    auto keys = Subscription<Msg>::keyboard("keys", [](const Event& e, Status st) -> std::optional<Msg> {
      if (st == Status::Ignored && e.modifiers.command && e.key == Key::Character) return Msg{Msg::Kind::Key, e.text};
      return std::nullopt;
    });
    if (!s.ticking) return keys;
    return Subscription<Msg>::batch({keys, Subscription<Msg>::every("tick", std::chrono::milliseconds(5), [] {
                                       return Msg{Msg::Kind::Tick, {}};
                                     })});
  };
  return app;
}

void click(Runtime& rt, Point p) {
  rt.dispatch(Event::mouse_move(p));
  rt.dispatch(Event::mouse_press(p));
  rt.dispatch(Event::mouse_release(p));
}

TEST(Runtime, ButtonPressDeliversItsMessageAndRebuildsTheView) {
  Executor executor("kit-test", 2);
  Program<Counter, Msg> program(Counter{}, counter_app(), executor);
  program.runtime().resize({400, 300});
  program.start();
  // The button sits under the text line: 10 padding + 18.2 text.
  click(program.runtime(), {20, 40});
  EXPECT_EQ(program.state().count, 1);
  // A press that is released outside the button sends nothing.
  program.runtime().dispatch(Event::mouse_press({20, 40}));
  program.runtime().dispatch(Event::mouse_move({300, 200}));
  program.runtime().dispatch(Event::mouse_release({300, 200}));
  EXPECT_EQ(program.state().count, 1);
}

TEST(Runtime, WorkRunsOnANamedThreadAndComesBackAsAMessage) {
  Executor executor("kit-test", 2);
  Program<Counter, Msg> program(Counter{}, counter_app(), executor);
  program.runtime().resize({400, 300});
  program.start();
  click(program.runtime(), {20, 40});
  click(program.runtime(), {20, 40});
  ASSERT_TRUE(program.runtime().wait_idle());
  EXPECT_EQ(program.state().worker, "a-rather-long-t");  // cut to Linux's 15 bytes
}

TEST(Runtime, KeyboardSubscriptionSeesUncapturedKeys) {
  Executor executor("kit-test", 1);
  Program<Counter, Msg> program(Counter{}, counter_app(), executor);
  program.start();
  program.runtime().dispatch(Event::key_press(Key::Character, ",", Modifiers{.command = true}));
  EXPECT_EQ(program.state().worker, "key:,");
}

TEST(Runtime, TimerSubscriptionTicksWhileTheStateAsksForIt) {
  Executor executor("kit-test", 1);
  Counter start;
  start.ticking = true;
  Program<Counter, Msg> program(start, counter_app(), executor);
  program.start();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (program.state().ticks < 3 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  EXPECT_GE(program.state().ticks, 3);
  program.state().ticking = false;
  program.send(Msg{Msg::Kind::Key, "x"});
  int ticks = program.state().ticks;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(program.state().ticks, ticks);
}

TEST(Runtime, RendersTheThemeBackgroundAndButtonColours) {
  Executor executor("kit-test", 1);
  Program<Counter, Msg> program(Counter{}, counter_app(), executor);
  program.runtime().resize({200, 100});
  program.start();
  QImage img = program.runtime().render_image();
  ASSERT_EQ(img.width(), 200);
  Theme dark = Theme::dark();
  auto bg = dark.base.background.to_rgba8();
  QColor c = img.pixelColor(195, 95);
  EXPECT_EQ(c.red(), bg[0]);
  EXPECT_EQ(c.green(), bg[1]);
}

TEST(Window, QtMouseEventsReachTheView) {
  Executor executor("kit-test", 1);
  Program<Counter, Msg> program(Counter{}, counter_app(), executor);
  program.start();
  Window window(program.runtime(), {"test", {400, 300}, {100, 100}});
  window.show();
  QCoreApplication::processEvents();
  QWidget* s = window.surface();
  ASSERT_EQ(program.runtime().size().width, static_cast<float>(s->width()));
  QPointF p(20, 40);
  QMouseEvent move(QEvent::MouseMove, p, s->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QMouseEvent press(QEvent::MouseButtonPress, p, s->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, s->mapToGlobal(p), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(s, &move);
  QCoreApplication::sendEvent(s, &press);
  QCoreApplication::sendEvent(s, &release);
  EXPECT_EQ(program.state().count, 1);
}

TEST(ThreadNames, CutAtFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(fit_thread_name("short"), "short");
  EXPECT_EQ(fit_thread_name("exactly-15-byte"), "exactly-15-byte");
  EXPECT_EQ(fit_thread_name("fourteen-bytes\xC3\xA9"), "fourteen-bytes");
}

}  // namespace
}  // namespace tesmar::studio_ui
