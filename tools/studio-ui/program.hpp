// A typed application over the runtime: the state, `update` (state and message to task),
// `view` (state to element), `theme` and `subscription`. `Program` owns the state and the
// runtime; `run` opens it in a window and runs Qt's event loop until the window closes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "studio-ui/element.hpp"
#include "studio-ui/executor.hpp"
#include "studio-ui/host.hpp"
#include "studio-ui/runtime.hpp"
#include "studio-ui/subscription.hpp"
#include "studio-ui/task.hpp"

namespace tesmar::studio_ui {

template <class State, class Msg>
struct Application {
  std::function<Task<Msg>(State&, Msg)> update;
  std::function<Element<Msg>(const State&)> view;
  std::function<Theme(const State&)> theme;
  std::function<Subscription<Msg>(const State&)> subscription;
  std::function<std::string(const State&)> title;
};

template <class State, class Msg>
class Program {
 public:
  Program(State state, Application<State, Msg> app, Executor& executor)
      : state_(std::move(state)), app_(std::move(app)), runtime_(hooks(), executor) {}
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void start(Task<Msg> boot = {}) { runtime_.start(boot.take_actions()); }
  State& state() { return state_; }
  const State& state() const { return state_; }
  Runtime& runtime() { return runtime_; }
  void send(Msg m) { runtime_.deliver(AnyMessage(std::move(m))); }

 private:
  Runtime::Hooks hooks() {
    Runtime::Hooks h;
    h.update = [this](AnyMessage m) { return app_.update(state_, std::any_cast<Msg>(std::move(m))).take_actions(); };
    h.view = [this] { return app_.view(state_).widget(); };
    if (app_.theme) h.theme = [this] { return app_.theme(state_); };
    if (app_.subscription) h.subscriptions = [this] { return app_.subscription(state_).items(); };
    if (app_.title) h.title = [this] { return app_.title(state_); };
    return h;
  }

  State state_;
  Application<State, Msg> app_;
  Runtime runtime_;
};

// Opens the window and runs the event loop; returns the loop's exit status.
int run_window(Runtime& runtime, const WindowSettings& settings);

}  // namespace tesmar::studio_ui
