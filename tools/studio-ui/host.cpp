#include "studio-ui/host.hpp"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QWindow>

#include "studio-ui/menu.hpp"

namespace tesmar::studio_ui {

namespace {

Modifiers modifiers_from_qt(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::MetaModifier)};
}

MouseButton button_from_qt(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton:
      return MouseButton::Left;
    case Qt::RightButton:
      return MouseButton::Right;
    case Qt::MiddleButton:
      return MouseButton::Middle;
    default:
      return MouseButton::Other;
  }
}

Qt::CursorShape cursor_shape(MouseCursor c) {
  switch (c) {
    case MouseCursor::Pointer:
      return Qt::PointingHandCursor;
    case MouseCursor::Text:
      return Qt::IBeamCursor;
    case MouseCursor::Grab:
      return Qt::OpenHandCursor;
    case MouseCursor::Grabbing:
      return Qt::ClosedHandCursor;
    case MouseCursor::Default:
      break;
  }
  return Qt::ArrowCursor;
}

}  // namespace

Event key_event_from_qt(int qt_key, unsigned qt_modifiers, const std::string& text, bool press) {
  Event e;
  e.kind = press ? Event::Kind::KeyPress : Event::Kind::KeyRelease;
  e.native_key = qt_key;
  e.modifiers = modifiers_from_qt(Qt::KeyboardModifiers(qt_modifiers));
  switch (qt_key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      e.key = Key::Enter;
      break;
    case Qt::Key_Escape:
      e.key = Key::Escape;
      break;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      e.key = Key::Tab;
      break;
    case Qt::Key_Backspace:
      e.key = Key::Backspace;
      break;
    case Qt::Key_Delete:
      e.key = Key::Delete;
      break;
    case Qt::Key_Left:
      e.key = Key::Left;
      break;
    case Qt::Key_Right:
      e.key = Key::Right;
      break;
    case Qt::Key_Up:
      e.key = Key::Up;
      break;
    case Qt::Key_Down:
      e.key = Key::Down;
      break;
    case Qt::Key_Home:
      e.key = Key::Home;
      break;
    case Qt::Key_End:
      e.key = Key::End;
      break;
    case Qt::Key_PageUp:
      e.key = Key::PageUp;
      break;
    case Qt::Key_PageDown:
      e.key = Key::PageDown;
      break;
    default:
      e.key = Key::Other;
      break;
  }
  e.text = text;
  if (e.key == Key::Other) {
    // With Ctrl held Qt gives control characters as text: name the key's character instead.
    bool control_text = !text.empty() && static_cast<unsigned char>(text[0]) < 0x20;
    if (qt_key >= 0x20 && qt_key < 0x7F && (text.empty() || control_text)) {
      char c = static_cast<char>(qt_key);
      if (c >= 'A' && c <= 'Z' && !e.modifiers.shift) c = static_cast<char>(c - 'A' + 'a');
      e.text = std::string(1, c);
    }
    if (!e.text.empty()) e.key = Key::Character;
  }
  return e;
}

class Surface final : public QWidget {
 public:
  explicit Surface(Runtime& runtime) : runtime_(runtime) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QImage frame = runtime_.render_image(static_cast<float>(devicePixelRatioF()));
    QPainter p(this);
    p.drawImage(QPointF(0, 0), frame);
  }
  void resizeEvent(QResizeEvent*) override {
    runtime_.resize({static_cast<float>(width()), static_cast<float>(height())});
  }
  void mouseMoveEvent(QMouseEvent* e) override { runtime_.dispatch(Event::mouse_move(point(e))); }
  void mousePressEvent(QMouseEvent* e) override {
    Event ev = Event::mouse_press(point(e), button_from_qt(e->button()));
    ev.modifiers = modifiers_from_qt(e->modifiers());
    runtime_.dispatch(ev);
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    runtime_.dispatch(Event::mouse_release(point(e), button_from_qt(e->button())));
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override { mousePressEvent(e); }
  void wheelEvent(QWheelEvent* e) override {
    QPointF d = !e->pixelDelta().isNull() ? QPointF(e->pixelDelta()) : QPointF(e->angleDelta()) / 120.0 * 48.0;
    runtime_.dispatch(Event::wheel_by({static_cast<float>(e->position().x()), static_cast<float>(e->position().y())},
                                      {static_cast<float>(d.x()), static_cast<float>(d.y())}));
  }
  void leaveEvent(QEvent*) override { runtime_.dispatch(Event::of(Event::Kind::MouseLeft)); }
  void focusOutEvent(QFocusEvent*) override { runtime_.dispatch(Event::of(Event::Kind::FocusOut)); }
  bool focusNextPrevChild(bool) override { return false; }  // Tab stays with the view
  void keyPressEvent(QKeyEvent* e) override {
    runtime_.dispatch(key_event_from_qt(e->key(), e->modifiers().toInt(), e->text().toStdString(), true));
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    runtime_.dispatch(key_event_from_qt(e->key(), e->modifiers().toInt(), e->text().toStdString(), false));
  }
  void inputMethodEvent(QInputMethodEvent* e) override {
    Event ev = Event::of(Event::Kind::InputMethod);
    ev.text = e->commitString().toStdString();
    ev.preedit = e->preeditString().toStdString();
    runtime_.dispatch(ev);
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery q) const override {
    if (q == Qt::ImEnabled) return runtime_.has_focus();
    return QWidget::inputMethodQuery(q);
  }

 private:
  static Point point(QMouseEvent* e) {
    return {static_cast<float>(e->position().x()), static_cast<float>(e->position().y())};
  }
  Runtime& runtime_;
};

Window::Window(Runtime& runtime, const WindowSettings& settings) : runtime_(runtime) {
  surface_ = new Surface(runtime);
  setCentralWidget(surface_);
  setWindowTitle(QString::fromStdString(settings.title));
  setMinimumSize(static_cast<int>(settings.min_size.width), static_cast<int>(settings.min_size.height));
  resize(static_cast<int>(settings.size.width), static_cast<int>(settings.size.height));
  runtime_.set_window(this);
  runtime_.set_wake([this] {
    QMetaObject::invokeMethod(
        this, [this] { runtime_.process_pending(); }, Qt::QueuedConnection);
  });
  surface_->setFocus();
}

Window::~Window() {
  runtime_.set_wake({});
  runtime_.set_window(nullptr);
}

QWidget* Window::surface() { return surface_; }

void Window::request_repaint() { surface_->update(); }

bool Window::start_window_drag() {
  QWindow* w = windowHandle();
  return w && w->startSystemMove();
}

void Window::set_title(const std::string& title) { setWindowTitle(QString::fromStdString(title)); }

void Window::set_mouse_cursor(MouseCursor c) { surface_->setCursor(cursor_shape(c)); }

std::optional<std::string> Window::choose_folder(const std::string& title) {
  QString dir = QFileDialog::getExistingDirectory(this, QString::fromStdString(title));
  if (dir.isEmpty()) return std::nullopt;
  return dir.toStdString();
}

std::optional<std::string> Window::install_menu_bar(const MenuBarSpec& spec,
                                                    std::function<void(const std::string&)> on_choose) {
  on_menu_choose_ = std::move(on_choose);
  auto* bar = new QMenuBar(this);
  for (const auto& menu : spec.menus) {
    QMenu* m = bar->addMenu(QString::fromStdString(menu.title));
    for (const auto& item : menu.items) {
      if (item.kind == MenuItemSpec::Kind::Separator) {
        m->addSeparator();
        continue;
      }
      // The shortcut is shown, not bound: the keys reach the view's keyboard handling.
      QString label = QString::fromStdString(item.label);
      if (!item.shortcut.empty()) label += QLatin1Char('\t') + QString::fromStdString(item.shortcut);
      QAction* action = m->addAction(label);
      action->setEnabled(item.enabled);
      if (item.kind == MenuItemSpec::Kind::Standard) {
        StandardItem which = item.standard;
        std::string id = item.id;
        QObject::connect(action, &QAction::triggered, this, [this, which, id] {
          auto key = [this](int k, const char* t) {
            runtime_.dispatch(key_event_from_qt(k, Qt::ControlModifier, t, true));
          };
          switch (which) {
            case StandardItem::Quit:
              close();
              break;
            case StandardItem::Minimize:
              showMinimized();
              break;
            case StandardItem::Zoom:
              isMaximized() ? showNormal() : showMaximized();
              break;
            case StandardItem::FullScreen:
              isFullScreen() ? showNormal() : showFullScreen();
              break;
            case StandardItem::BringAllToFront:
              raise(), activateWindow();
              break;
            case StandardItem::Cut:
              key('X', "x");
              break;
            case StandardItem::Copy:
              key('C', "c");
              break;
            case StandardItem::Paste:
              key('V', "v");
              break;
            case StandardItem::SelectAll:
              key('A', "a");
              break;
            case StandardItem::Undo:
            case StandardItem::Redo:
              break;
            case StandardItem::About:
              if (on_menu_choose_ && !id.empty()) on_menu_choose_(id);
              break;
          }
        });
      } else {
        std::string id = item.id;
        QObject::connect(action, &QAction::triggered, this, [this, id] {
          if (on_menu_choose_) on_menu_choose_(id);
        });
      }
    }
  }
  setMenuBar(bar);
  return std::nullopt;
}

}  // namespace tesmar::studio_ui
