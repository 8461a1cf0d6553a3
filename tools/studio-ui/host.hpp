// The Qt window that hosts a runtime: a main window with a native title bar and menu bar whose
// central surface paints the runtime's frame and turns Qt's input events into the kit's. Frames
// are drawn into a 96-dpi image at the screen's pixel ratio, so text measures the same as on
// the offscreen platform.
#pragma once

#include <memory>
#include <string>

#include <QMainWindow>
#include <QWidget>

#include "studio-ui/runtime.hpp"

namespace tesmar::studio_ui {

struct WindowSettings {
  std::string title;
  Size size{1280, 840};
  Size min_size{640, 480};
};

class Surface;

class Window final : public QMainWindow, private WindowOps {
 public:
  Window(Runtime& runtime, const WindowSettings& settings);
  ~Window() override;

  Runtime& runtime() { return runtime_; }
  QWidget* surface();

 private:
  // WindowOps
  void request_repaint() override;
  bool start_window_drag() override;
  std::optional<std::string> install_menu_bar(const MenuBarSpec& spec,
                                              std::function<void(const std::string&)> on_choose) override;
  std::optional<std::string> choose_folder(const std::string& title) override;
  void set_title(const std::string& title) override;
  void set_mouse_cursor(MouseCursor cursor) override;

  Runtime& runtime_;
  Surface* surface_ = nullptr;
  std::function<void(const std::string&)> on_menu_choose_;
};

// Converts a Qt key event into the kit's (exposed for tests of the key mapping).
Event key_event_from_qt(int qt_key, unsigned qt_modifiers, const std::string& text, bool press);

}  // namespace tesmar::studio_ui
