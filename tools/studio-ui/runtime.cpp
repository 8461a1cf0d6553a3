#include "studio-ui/runtime.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include "studio-ui/paint.hpp"
#include "studio-ui/text_input.hpp"
#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

namespace {

constexpr int kDotsPerMeter96 = 3780;

void absolutize(LayoutNode& node, float ox, float oy) {
  node.bounds.x += ox;
  node.bounds.y += oy;
  for (auto& c : node.children) absolutize(c, node.bounds.x, node.bounds.y);
}

}  // namespace

Runtime::Runtime(Hooks hooks, Executor& executor)
    : hooks_(std::move(hooks)), executor_(executor), alive_(std::make_shared<bool>(true)) {}

Runtime::~Runtime() {
  for (auto& [id, r] : subscriptions_) {
    if (r.stop) r.stop();
  }
  subscriptions_.clear();
  std::lock_guard lock(pending_mutex_);
  *alive_ = false;
}

void Runtime::start(std::vector<TaskAction> boot) {
  rebuild();
  sync_subscriptions();
  run_actions(std::move(boot));
  if (dirty_) rebuild();
}

void Runtime::set_window(WindowOps* ops) {
  window_ = ops;
  if (window_ && hooks_.title) window_->set_title(hooks_.title());
}

void Runtime::set_wake(std::function<void()> wake) { wake_ = std::move(wake); }

void Runtime::resize(Size size) {
  size_ = size;
  rebuild();
}

void Runtime::bind(Widget& w, const std::string& path) {
  std::string_view kind = w.state_kind();
  if (!kind.empty()) {
    std::string key = w.state_id() ? std::string(kind) + "#" + *w.state_id() : path + "/" + std::string(kind);
    auto& slot = states_[key];
    if (!slot) slot = w.make_state();
    seen_[key] = true;
    w.bind_state(slot.get());
    if (w.state_id()) states_by_id_[*w.state_id()] = slot.get();
  }
  if (auto* kids = w.children()) {
    for (std::size_t i = 0; i < kids->size(); ++i) {
      if ((*kids)[i]) bind(*(*kids)[i], path + "/" + std::to_string(i));
    }
  }
}

void Runtime::rebuild() {
  dirty_ = false;
  theme_ = hooks_.theme ? hooks_.theme() : Theme::dark();
  root_ = hooks_.view();
  if (root_) {
    // Laid out before the states are bound: responsive content exists only after layout.
    layout_ = root_->layout(Limits{{size_.width, size_.height}, {size_.width, size_.height}});
  }
  seen_.clear();
  states_by_id_.clear();
  if (root_) bind(*root_, "");
  // Forget the state of widgets that left the tree.
  for (auto it = states_.begin(); it != states_.end();) {
    if (!seen_.count(it->first)) {
      if (it->second.get() == focused_) focused_ = nullptr;
      it = states_.erase(it);
    } else {
      ++it;
    }
  }
  if (pending_focus_) {
    auto it = states_by_id_.find(*pending_focus_);
    if (it != states_by_id_.end()) {
      focused_ = it->second;
      if (auto* ti = dynamic_cast<TextInputState*>(focused_)) ti->pending_select_all = false;
    }
    pending_focus_.reset();
  }
  if (root_) {
    layout_.bounds.x = layout_.bounds.y = 0;
    absolutize(layout_, 0, 0);
    layout_.bounds.width = size_.width;
    layout_.bounds.height = size_.height;
  } else {
    layout_ = {};
  }
  if (window_) {
    if (hooks_.title) window_->set_title(hooks_.title());
    window_->request_repaint();
    window_->set_mouse_cursor(mouse_cursor());
  }
}

MouseCursor Runtime::mouse_cursor() const {
  if (!root_) return MouseCursor::Default;
  return root_->mouse_cursor(layout_, cursor_);
}

void Runtime::finish_events(Shell& shell) {
  if (shell.focus_changed()) focused_ = shell.focused();
  auto messages = shell.take_messages();
  for (auto& m : messages) apply(std::move(m));
  if (dirty_ || !messages.empty()) {
    rebuild();
    sync_subscriptions();
  } else if (shell.redraw_requested() && window_) {
    window_->request_repaint();
  }
}

void Runtime::dispatch(const Event& event) {
  if (event.kind == Event::Kind::MouseMove || event.kind == Event::Kind::MousePress ||
      event.kind == Event::Kind::MouseRelease || event.kind == Event::Kind::MouseWheel) {
    cursor_ = event.position;
  }
  if (event.kind == Event::Kind::MouseLeft) cursor_.reset();
  Shell shell;
  Status status = Status::Ignored;
  if (root_) {
    EventContext ctx{shell, cursor_, {0, 0, size_.width, size_.height}, focused_};
    status = root_->on_event(ctx, event, layout_);
  }
  if (event.kind == Event::Kind::KeyPress) {
    for (auto& [id, r] : subscriptions_) {
      if (r.item.kind == SubscriptionItem::Kind::Keyboard && r.item.key) {
        if (auto m = r.item.key(event, status)) shell.publish(std::move(*m));
      }
    }
  }
  if (event.kind == Event::Kind::MouseMove || event.kind == Event::Kind::MouseLeft) {
    // Hover looks follow the pointer.
    if (window_) {
      window_->request_repaint();
      window_->set_mouse_cursor(mouse_cursor());
    }
  }
  finish_events(shell);
}

void Runtime::deliver(AnyMessage message) {
  apply(std::move(message));
  rebuild();
  sync_subscriptions();
}

void Runtime::apply(AnyMessage message) {
  ++depth_;
  auto actions = hooks_.update(std::move(message));
  dirty_ = true;
  run_actions(std::move(actions));
  --depth_;
}

void Runtime::run_actions(std::vector<TaskAction> actions) {
  for (auto& a : actions) {
    switch (a.kind) {
      case TaskAction::Kind::Message:
        apply(std::move(a.message));
        break;
      case TaskAction::Kind::Ui: {
        // Focus and scroll requests address widgets of the view that follows this update.
        if (dirty_) rebuild();
        auto m = a.ui(*this);
        if (m) apply(std::move(*m));
        break;
      }
      case TaskAction::Kind::Work: {
        {
          std::lock_guard lock(pending_mutex_);
          ++in_flight_;
        }
        auto job = [this, work = std::move(a.work), alive = alive_] {
          std::optional<AnyMessage> result = work();
          std::lock_guard lock(pending_mutex_);
          if (!*alive) return;
          --in_flight_;
          if (result) pending_.push_back(std::move(*result));
          pending_cv_.notify_all();
          if (wake_) wake_();
        };
        if (a.thread_name.empty())
          executor_.run(std::move(job));
        else
          executor_.run_on_thread(a.thread_name, std::move(job));
        break;
      }
    }
  }
}

void Runtime::post_result(std::optional<AnyMessage> result) {
  std::lock_guard lock(pending_mutex_);
  if (result) pending_.push_back(std::move(*result));
  pending_cv_.notify_all();
  if (wake_) wake_();
}

bool Runtime::process_pending() {
  std::vector<AnyMessage> ready;
  {
    std::lock_guard lock(pending_mutex_);
    ready.swap(pending_);
  }
  if (ready.empty()) return false;
  for (auto& m : ready) apply(std::move(m));
  rebuild();
  sync_subscriptions();
  return true;
}

bool Runtime::wait_idle(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::unique_lock lock(pending_mutex_);
      if (!pending_cv_.wait_until(lock, deadline, [this] { return in_flight_ == 0 || !pending_.empty(); })) {
        return false;
      }
    }
    bool delivered = process_pending();
    std::lock_guard lock(pending_mutex_);
    if (!delivered && in_flight_ == 0 && pending_.empty()) return true;
  }
}

void Runtime::sync_subscriptions() {
  std::vector<SubscriptionItem> wanted =
      hooks_.subscriptions ? hooks_.subscriptions() : std::vector<SubscriptionItem>{};
  std::map<std::string, bool> keep;
  for (auto& item : wanted) {
    keep[item.id] = true;
    auto it = subscriptions_.find(item.id);
    if (it != subscriptions_.end()) {
      // Same id: the running one stays; its callbacks follow the latest state.
      it->second.item.key = item.key;
      it->second.item.tick = item.tick;
      continue;
    }
    Running r{item, nullptr, {}};
    if (item.kind == SubscriptionItem::Kind::Timer && QCoreApplication::instance()) {
      r.timer = std::make_unique<QTimer>();
      r.timer->setInterval(static_cast<int>(item.interval.count()));
      std::string id = item.id;
      QObject::connect(r.timer.get(), &QTimer::timeout, [this, id] {
        auto found = subscriptions_.find(id);
        if (found == subscriptions_.end() || !found->second.item.tick) return;
        deliver(found->second.item.tick());
      });
      r.timer->start();
    }
    if (item.kind == SubscriptionItem::Kind::Source && item.start) {
      auto alive = alive_;
      r.stop = item.start([this, alive](AnyMessage m) {
        std::lock_guard lock(pending_mutex_);
        if (!*alive) return;
        pending_.push_back(std::move(m));
        pending_cv_.notify_all();
        if (wake_) wake_();
      });
    }
    subscriptions_.emplace(item.id, std::move(r));
  }
  for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
    if (!keep.count(it->first)) {
      if (it->second.stop) it->second.stop();
      it = subscriptions_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runtime::render(QPainter& painter) {
  if (!root_) return;
  painter.save();
  painter.fillRect(QRectF(0, 0, size_.width, size_.height), to_qcolor(theme_.base.background));
  std::vector<std::function<void(QPainter&)>> overlays;
  DrawContext ctx{painter, theme_, theme_.base.text, cursor_, {0, 0, size_.width, size_.height}, &overlays, focused_};
  root_->draw(ctx, layout_);
  for (auto& o : overlays) o(painter);
  painter.restore();
}

QImage Runtime::render_image(float device_pixel_ratio) {
  QImage image(static_cast<int>(std::lround(size_.width * device_pixel_ratio)),
               static_cast<int>(std::lround(size_.height * device_pixel_ratio)), QImage::Format_ARGB32_Premultiplied);
  image.setDotsPerMeterX(kDotsPerMeter96);
  image.setDotsPerMeterY(kDotsPerMeter96);
  image.setDevicePixelRatio(device_pixel_ratio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  render(painter);
  painter.end();
  return image;
}

void Runtime::focus(const std::string& widget_id) {
  auto it = states_by_id_.find(widget_id);
  if (it != states_by_id_.end()) {
    focused_ = it->second;
  } else {
    pending_focus_ = widget_id;
  }
  if (window_) window_->request_repaint();
}

void Runtime::scroll_to(const std::string& widget_id, Point offset) {
  auto it = states_by_id_.find(widget_id);
  if (it == states_by_id_.end()) return;
  if (auto* s = dynamic_cast<ScrollState*>(it->second)) ScrollableWidget::scroll_to(*s, offset);
  if (window_) window_->request_repaint();
}

std::optional<std::string> Runtime::clipboard_text() {
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return std::nullopt;
  QString t = c->text();
  if (t.isNull()) return std::nullopt;
  return t.toStdString();
}

void Runtime::set_clipboard_text(const std::string& text) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

bool Runtime::start_window_drag() { return window_ && window_->start_window_drag(); }

std::optional<std::string> Runtime::install_menu_bar(const MenuBarSpec& spec,
                                                     std::function<void(const std::string&)> on_choose) {
  if (!window_) return std::string("no window is open");
  return window_->install_menu_bar(spec, std::move(on_choose));
}

std::optional<std::string> Runtime::choose_folder(const std::string& title) {
  if (!window_) return std::nullopt;
  return window_->choose_folder(title);
}

}  // namespace tesmar::studio_ui
