// Tasks: what `update` asks the runtime to do after a message. A task is a list of actions:
// deliver a message at once, run work on a worker thread (the pool, or a dedicated thread with
// its own name for blocking work) and deliver its result as a message, or run an operation on
// the interface thread with access to the window (focus, clipboard, window drag, menu bar,
// dialogs). Results come back to `update` one message at a time, on the interface thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "studio-ui/geometry.hpp"
#include "studio-ui/widget.hpp"

namespace tesmar::studio_ui {

struct MenuBarSpec;

// Window and system operations open to interface-thread actions.
class UiContext {
 public:
  virtual ~UiContext() = default;
  virtual void focus(const std::string& widget_id) = 0;
  virtual void scroll_to(const std::string& widget_id, Point offset) = 0;
  virtual std::optional<std::string> clipboard_text() = 0;
  virtual void set_clipboard_text(const std::string& text) = 0;
  // False when no window is open.
  virtual bool start_window_drag() = 0;
  // Replaces the window's menu bar; the callback receives the id of each chosen item.
  // An error text when no window is open.
  virtual std::optional<std::string> install_menu_bar(const MenuBarSpec& spec,
                                                      std::function<void(const std::string&)> on_choose) = 0;
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
  virtual bool has_window() const = 0;
};

struct TaskAction {
  enum class Kind : std::uint8_t { Message, Work, Ui };
  Kind kind = Kind::Message;
  AnyMessage message;
  std::function<std::optional<AnyMessage>()> work;          // off the interface thread
  std::function<std::optional<AnyMessage>(UiContext&)> ui;  // on the interface thread
  std::string thread_name;                                  // Work on a dedicated thread of this name, else the pool
};

template <class Msg>
class Task {
 public:
  Task() = default;
  static Task none() { return {}; }
  static Task done(Msg m) {
    Task t;
    t.actions_.push_back({TaskAction::Kind::Message, AnyMessage(std::move(m)), {}, {}, {}});
    return t;
  }
  // Runs `work` on a worker thread; its result is the next message.
  static Task perform(std::function<Msg()> work, std::string thread_name = {}) {
    Task t;
    TaskAction a{TaskAction::Kind::Work, {}, {}, {}, std::move(thread_name)};
    a.work = [w = std::move(work)]() -> std::optional<AnyMessage> { return AnyMessage(w()); };
    t.actions_.push_back(std::move(a));
    return t;
  }
  // Runs `op` on the interface thread; a returned message is delivered next.
  static Task ui(std::function<std::optional<Msg>(UiContext&)> op) {
    Task t;
    TaskAction a{TaskAction::Kind::Ui, {}, {}, {}, {}};
    a.ui = [o = std::move(op)](UiContext& ctx) -> std::optional<AnyMessage> {
      auto m = o(ctx);
      if (!m) return std::nullopt;
      return AnyMessage(std::move(*m));
    };
    t.actions_.push_back(std::move(a));
    return t;
  }
  // Runs `op` on the interface thread and delivers nothing.
  static Task effect(std::function<void(UiContext&)> op) {
    return ui([o = std::move(op)](UiContext& ctx) -> std::optional<Msg> {
      o(ctx);
      return std::nullopt;
    });
  }
  static Task batch(std::vector<Task> tasks) {
    Task t;
    for (auto& x : tasks) {
      for (auto& a : x.actions_) t.actions_.push_back(std::move(a));
    }
    return t;
  }

  template <class F>
  auto map(F f) const -> Task<std::invoke_result_t<F, Msg>> {
    using Out = std::invoke_result_t<F, Msg>;
    auto conv = std::make_shared<F>(std::move(f));
    auto wrap = [conv](AnyMessage m) -> AnyMessage { return Out((*conv)(std::any_cast<Msg>(std::move(m)))); };
    std::vector<TaskAction> out;
    for (const auto& a : actions_) {
      TaskAction b = a;
      switch (a.kind) {
        case TaskAction::Kind::Message:
          b.message = wrap(a.message);
          break;
        case TaskAction::Kind::Work:
          b.work = [w = a.work, wrap]() -> std::optional<AnyMessage> {
            auto m = w();
            if (!m) return std::nullopt;
            return wrap(std::move(*m));
          };
          break;
        case TaskAction::Kind::Ui:
          b.ui = [u = a.ui, wrap](UiContext& ctx) -> std::optional<AnyMessage> {
            auto m = u(ctx);
            if (!m) return std::nullopt;
            return wrap(std::move(*m));
          };
          break;
      }
      out.push_back(std::move(b));
    }
    return Task<Out>::from_actions(std::move(out));
  }

  static Task from_actions(std::vector<TaskAction> actions) {
    Task t;
    t.actions_ = std::move(actions);
    return t;
  }
  const std::vector<TaskAction>& actions() const { return actions_; }
  std::vector<TaskAction> take_actions() { return std::move(actions_); }
  bool is_none() const { return actions_.empty(); }

 private:
  std::vector<TaskAction> actions_;
};

}  // namespace tesmar::studio_ui
