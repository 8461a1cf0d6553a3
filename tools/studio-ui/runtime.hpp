// The message loop of one window, independent of any window system: it keeps the current view
// tree and its layout, binds widget state across rebuilds, offers input events to the tree,
// hands the messages they publish to `update`, runs the tasks `update` returns, keeps the
// subscriptions in step with the state and draws the tree with Qt's painter. The window host
// (host.hpp) feeds it platform events and paints what it draws; tests drive it directly and
// render it into images on Qt's offscreen platform.
//
// Everything here runs on the interface thread, except task work, whose results come back
// through a locked queue and `wake`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>

#include "studio-ui/executor.hpp"
#include "studio-ui/subscription.hpp"
#include "studio-ui/task.hpp"
#include "studio-ui/widget.hpp"

class QPainter;
class QTimer;

namespace tesmar::studio_ui {

// What the window host offers the runtime (a headless runtime has none).
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void request_repaint() = 0;
  virtual bool start_window_drag() = 0;
  virtual std::optional<std::string> install_menu_bar(const MenuBarSpec& spec,
                                                      std::function<void(const std::string&)> on_choose) = 0;
  virtual std::optional<std::string> choose_folder(const std::string& title) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_mouse_cursor(MouseCursor cursor) = 0;
};

class Runtime final : private UiContext {
 public:
  struct Hooks {
    std::function<std::vector<TaskAction>(AnyMessage)> update;
    std::function<WidgetPtr()> view;
    std::function<Theme()> theme;
    std::function<std::vector<SubscriptionItem>()> subscriptions;
    std::function<std::string()> title;
  };

  Runtime(Hooks hooks, Executor& executor);
  ~Runtime() override;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs the boot task, builds the first view and starts the subscriptions.
  void start(std::vector<TaskAction> boot);

  void resize(Size size);
  Size size() const { return size_; }
  void dispatch(const Event& event);
  // Hands a message to `update` as if a widget had published it.
  void deliver(AnyMessage message);

  void render(QPainter& painter);
  // The current frame as an image at the given device pixel ratio (96 logical dpi).
  QImage render_image(float device_pixel_ratio = 1.0f);

  // Delivers the results of finished task work; returns whether any were delivered.
  bool process_pending();
  // Waits until no task work is running or queued (or the timeout passes) and delivers the
  // results, repeatedly, so that tasks started by results are waited for too.
  bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  void set_window(WindowOps* ops);
  // Called (from any thread) when task results are waiting; the host queues a call of
  // `process_pending` on the interface thread.
  void set_wake(std::function<void()> wake);

  const Theme& theme() const { return theme_; }
  MouseCursor mouse_cursor() const;
  const std::optional<Point>& pointer() const { return cursor_; }
  // The layout of the current tree (absolute window coordinates).
  const LayoutNode& layout() const { return layout_; }
  const WidgetPtr& root() const { return root_; }
  bool has_focus() const { return focused_ != nullptr; }

 private:
  // UiContext
  void focus(const std::string& widget_id) override;
  void scroll_to(const std::string& widget_id, Point offset) override;
  std::optional<std::string> clipboard_text() override;
  void set_clipboard_text(const std::string& text) override;
  bool start_window_drag() override;
  std::optional<std::string> install_menu_bar(const MenuBarSpec& spec,
                                              std::function<void(const std::string&)> on_choose) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  bool has_window() const override { return window_ != nullptr; }

  void run_actions(std::vector<TaskAction> actions);
  void apply(AnyMessage message);
  void rebuild();
  void bind(Widget& w, const std::string& path);
  void sync_subscriptions();
  void post_result(std::optional<AnyMessage> result);
  void finish_events(Shell& shell);

  Hooks hooks_;
  Executor& executor_;
  WindowOps* window_ = nullptr;
  std::function<void()> wake_;
  Size size_{1280, 840};
  Theme theme_;
  WidgetPtr root_;
  LayoutNode layout_;
  std::optional<Point> cursor_;
  std::map<std::string, std::unique_ptr<WidgetState>> states_;
  std::map<std::string, bool> seen_;
  std::map<std::string, WidgetState*> states_by_id_;
  WidgetState* focused_ = nullptr;
  std::optional<std::string> pending_focus_;
  bool dirty_ = false;
  int depth_ = 0;  // nesting of message application

  struct Running {
    SubscriptionItem item;
    std::unique_ptr<QTimer> timer;
    std::function<void()> stop;
  };
  std::map<std::string, Running> subscriptions_;

  std::mutex pending_mutex_;
  std::condition_variable pending_cv_;
  std::vector<AnyMessage> pending_;
  int in_flight_ = 0;
  std::shared_ptr<bool> alive_;
};

}  // namespace tesmar::studio_ui
