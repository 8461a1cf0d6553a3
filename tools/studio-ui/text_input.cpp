#include "studio-ui/text_input.hpp"

#include <algorithm>

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextLayout>

#include "studio-ui/paint.hpp"

namespace tesmar::studio_ui {

namespace {

constexpr char32_t kMask = U'\u2022';

QString qstr(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

std::u32string to_u32(const std::string& s) {
  QString q = qstr(s);
  auto v = q.toUcs4();
  return std::u32string(reinterpret_cast<const char32_t*>(v.data()), static_cast<std::size_t>(v.size()));
}

std::string from_u32(const std::u32string& s) {
  return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size())).toStdString();
}

// UTF-16 index of a code point index in `s`.
int utf16_index(const std::u32string& s, std::size_t cp) {
  int i = 0;
  for (std::size_t k = 0; k < cp && k < s.size(); ++k) i += s[k] > 0xFFFF ? 2 : 1;
  return i;
}

std::size_t cp_index(const std::u32string& s, int utf16) {
  int i = 0;
  std::size_t k = 0;
  while (k < s.size() && i < utf16) i += s[k++] > 0xFFFF ? 2 : 1;
  return k;
}

struct Shaped {
  std::u32string chars;  // what is shown, one entry per code point of the value
  QString text;
  QTextLayout layout;
  QTextLine line;
};

void shape(Shaped& s, const std::u32string& shown, const QFont& font) {
  s.chars = shown;
  s.text = QString::fromUcs4(shown.data(), static_cast<qsizetype>(shown.size()));
  s.layout.setText(s.text);
  s.layout.setFont(font);
  s.layout.beginLayout();
  s.line = s.layout.createLine();
  if (s.line.isValid()) s.line.setLineWidth(1e7);
  s.layout.endLayout();
}

float x_of(const Shaped& s, std::size_t cp) {
  if (!s.line.isValid()) return 0;
  return static_cast<float>(s.line.cursorToX(utf16_index(s.chars, cp)));
}

std::size_t cp_at_x(const Shaped& s, float x) {
  if (!s.line.isValid()) return 0;
  return cp_index(s.chars, s.line.xToCursor(x));
}

}  // namespace

std::string TextInputWidget::display_text() const {
  if (!secure) return value;
  return from_u32(std::u32string(to_u32(value).size(), kMask));
}

LayoutNode TextInputWidget::layout(const Limits& limits) {
  float h = size * line_height + padding.vertical();
  Limits l = limits.with(w, Length::fixed(h));
  float natural = text_width(placeholder.empty() ? display_text() : placeholder, font, size) + padding.horizontal();
  Size s = l.resolve(w, Length::fixed(h), {natural, h});
  return {{0, 0, s.width, s.height}, {}};
}

MouseCursor TextInputWidget::mouse_cursor(const LayoutNode& layout, Cursor cursor) const {
  return cursor && layout.bounds.contains(*cursor) ? MouseCursor::Text : MouseCursor::Default;
}

void TextInputWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  auto* st = static_cast<TextInputState*>(state_);
  bool focused = st && ctx.focused == st;
  bool hovered = ctx.cursor && layout.bounds.contains(*ctx.cursor);
  TextInputStatus status{InputStatus::Active, hovered};
  if (!on_input)
    status.status = InputStatus::Disabled;
  else if (focused)
    status.status = InputStatus::Focused;
  else if (hovered)
    status.status = InputStatus::Hovered;
  TextInputStyle s = style ? style(ctx.theme, status) : default_text_input_style(ctx.theme, status);
  paint_box(ctx.painter, layout.bounds, s.background, s.border);

  const Rect& b = layout.bounds;
  Rect inner{b.x + padding.left, b.y + padding.top, std::max(0.f, b.width - padding.horizontal()),
             std::max(0.f, b.height - padding.vertical())};
  QFont qfont = qt_font(font, size);
  std::u32string chars = to_u32(value);
  std::u32string shown = secure ? std::u32string(chars.size(), kMask) : chars;
  std::size_t cursor = st ? std::min(st->cursor, chars.size()) : 0;
  std::size_t anchor = st ? std::min(st->anchor, chars.size()) : 0;
  if (focused && st && !st->preedit.empty()) {
    std::u32string pre = to_u32(st->preedit);
    shown.insert(cursor, pre);
  }
  Shaped shaped;
  shape(shaped, shown, qfont);
  float caret_x = x_of(shaped, cursor + (focused && st ? to_u32(st->preedit).size() : 0));
  float scroll = st ? st->scroll_x : 0;
  // Keep the caret in view.
  if (st && focused) {
    if (caret_x - scroll > inner.width) scroll = caret_x - inner.width;
    if (caret_x - scroll < 0) scroll = caret_x;
    float natural = shaped.line.isValid() ? static_cast<float>(shaped.line.naturalTextWidth()) : 0;
    scroll = std::clamp(scroll, 0.f, std::max(0.f, natural + 1 - inner.width));
    st->scroll_x = scroll;
  }
  QFontMetricsF fm(qfont, reference_device());
  float line_h = size * line_height;
  float glyph_h = static_cast<float>(fm.ascent() + fm.descent());
  float top = inner.y + (inner.height - line_h) / 2;
  float baseline = top + (line_h - glyph_h) / 2 + static_cast<float>(fm.ascent());

  ctx.painter.save();
  ctx.painter.setClipRect(to_qrect(inner), Qt::IntersectClip);
  if (chars.empty() && (!st || st->preedit.empty() || !focused)) {
    paint_text(ctx.painter, {inner.x, top, inner.width, line_h}, placeholder, font, size, line_height, s.placeholder,
               Align::Start, Align::Start, Wrapping::None);
  } else {
    if (focused && cursor != anchor) {
      float x0 = x_of(shaped, std::min(cursor, anchor)) - scroll, x1 = x_of(shaped, std::max(cursor, anchor)) - scroll;
      ctx.painter.fillRect(QRectF(inner.x + x0, top, x1 - x0, line_h), to_qcolor(s.selection));
    }
    ctx.painter.setPen(to_qcolor(s.value));
    ctx.painter.setFont(qfont);
    if (shaped.line.isValid())
      shaped.line.draw(&ctx.painter, QPointF(inner.x - scroll, baseline - shaped.line.ascent()));
  }
  if (focused && on_input) {
    ctx.painter.fillRect(QRectF(std::round(inner.x + caret_x - scroll), top, 1, line_h), to_qcolor(s.value));
  }
  ctx.painter.restore();
}

Status TextInputWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  auto* st = static_cast<TextInputState*>(state_);
  if (!st) return Status::Ignored;
  bool focused = ctx.focused == st;
  bool inside = ctx.cursor && layout.bounds.contains(*ctx.cursor);
  std::u32string chars = to_u32(value);
  st->cursor = std::min(st->cursor, chars.size());
  st->anchor = std::min(st->anchor, chars.size());
  if (st->pending_select_all) {
    st->anchor = 0, st->cursor = chars.size(), st->pending_select_all = false;
  }

  auto shaped_value = [&]() {
    auto s = std::make_unique<Shaped>();
    shape(*s, secure ? std::u32string(chars.size(), kMask) : chars, qt_font(font, size));
    return s;
  };
  auto cursor_at = [&](Point p) {
    auto s = shaped_value();
    return cp_at_x(*s, p.x - layout.bounds.x - padding.left + st->scroll_x);
  };
  auto edit = [&](std::u32string next, std::size_t cursor) {
    st->cursor = st->anchor = cursor;
    if (on_input) ctx.shell.publish(on_input(from_u32(next)));
    ctx.shell.request_redraw();
  };
  auto replace_selection = [&](const std::u32string& insert) {
    std::u32string next = chars;
    std::size_t a = st->selection_start(), b = st->selection_end();
    next.replace(a, b - a, insert);
    edit(std::move(next), a + insert.size());
  };
  auto word_boundary = [&](std::size_t from, bool forward) -> std::size_t {
    if (secure) return forward ? chars.size() : 0;
    auto s = shaped_value();
    int pos = utf16_index(chars, from);
    int next = forward ? s->layout.nextCursorPosition(pos, QTextLayout::SkipWords)
                       : s->layout.previousCursorPosition(pos, QTextLayout::SkipWords);
    return cp_index(chars, next);
  };

  switch (event.kind) {
    case Event::Kind::MousePress: {
      if (event.button != MouseButton::Left) return inside ? Status::Captured : Status::Ignored;
      if (!inside) {
        if (focused) ctx.shell.blur(st);
        return Status::Ignored;
      }
      std::size_t at = cursor_at(*ctx.cursor);
      if (!focused) ctx.shell.focus(st);
      st->cursor = at;
      if (!event.modifiers.shift) st->anchor = at;
      st->selecting = true;
      st->preedit.clear();
      ctx.shell.request_redraw();
      return Status::Captured;
    }
    case Event::Kind::MouseMove:
      if (st->selecting && focused && ctx.cursor) {
        st->cursor = cursor_at(*ctx.cursor);
        ctx.shell.request_redraw();
      }
      return Status::Ignored;
    case Event::Kind::MouseRelease:
      st->selecting = false;
      return Status::Ignored;
    case Event::Kind::InputMethod:
      if (!focused || !on_input) return Status::Ignored;
      st->preedit = event.preedit;
      if (!event.text.empty()) replace_selection(to_u32(event.text));
      ctx.shell.request_redraw();
      return Status::Captured;
    case Event::Kind::KeyPress:
      break;
    default:
      return Status::Ignored;
  }

  if (!focused) return Status::Ignored;
  const Modifiers& m = event.modifiers;
  bool word = m.command || m.alt;
  auto move_to = [&](std::size_t pos) {
    st->cursor = pos;
    if (!m.shift) st->anchor = pos;
    ctx.shell.request_redraw();
  };
  switch (event.key) {
    case Key::Enter:
      if (on_submit && on_input) ctx.shell.publish(*on_submit);
      return Status::Captured;
    case Key::Escape:
      ctx.shell.blur(st);
      ctx.shell.request_redraw();
      return Status::Captured;
    case Key::Tab:
      return Status::Ignored;
    case Key::Left:
      if (!m.shift && st->has_selection()) return move_to(st->selection_start()), Status::Captured;
      move_to(word ? word_boundary(st->cursor, false) : (st->cursor > 0 ? st->cursor - 1 : 0));
      return Status::Captured;
    case Key::Right:
      if (!m.shift && st->has_selection()) return move_to(st->selection_end()), Status::Captured;
      move_to(word ? word_boundary(st->cursor, true) : std::min(chars.size(), st->cursor + 1));
      return Status::Captured;
    case Key::Home:
    case Key::Up:
      move_to(0);
      return Status::Captured;
    case Key::End:
    case Key::Down:
      move_to(chars.size());
      return Status::Captured;
    case Key::Backspace:
      if (!on_input) return Status::Captured;
      if (!st->has_selection()) {
        if (st->cursor == 0) return Status::Captured;
        st->anchor = word ? word_boundary(st->cursor, false) : st->cursor - 1;
      }
      replace_selection({});
      return Status::Captured;
    case Key::Delete:
      if (!on_input) return Status::Captured;
      if (!st->has_selection()) {
        if (st->cursor >= chars.size()) return Status::Captured;
        st->anchor = word ? word_boundary(st->cursor, true) : st->cursor + 1;
      }
      replace_selection({});
      return Status::Captured;
    default:
      break;
  }
  if (m.command && event.key == Key::Character && event.text.size() == 1) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(event.text[0])));
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (c == 'a') {
      st->anchor = 0, st->cursor = chars.size();
      ctx.shell.request_redraw();
      return Status::Captured;
    }
    if ((c == 'c' || c == 'x') && !secure && st->has_selection() && clipboard) {
      std::u32string sel = chars.substr(st->selection_start(), st->selection_end() - st->selection_start());
      clipboard->setText(QString::fromStdString(from_u32(sel)));
      if (c == 'x' && on_input) replace_selection({});
      return Status::Captured;
    }
    if (c == 'v' && on_input) {
      std::string pasted = clipboard ? clipboard->text().toStdString() : std::string();
      // A single line: line breaks become spaces.
      std::replace(pasted.begin(), pasted.end(), '\n', ' ');
      std::erase(pasted, '\r');
      if (on_paste) {
        std::u32string next = chars;
        std::u32string ins = to_u32(pasted);
        std::size_t a = st->selection_start(), b = st->selection_end();
        next.replace(a, b - a, ins);
        st->cursor = st->anchor = a + ins.size();
        ctx.shell.publish(on_paste(from_u32(next)));
        ctx.shell.request_redraw();
      } else {
        replace_selection(to_u32(pasted));
      }
      return Status::Captured;
    }
    return Status::Ignored;
  }
  if (!event.text.empty() && !m.command) {
    std::u32string typed = to_u32(event.text);
    std::erase_if(typed, [](char32_t c) { return c < 0x20 || c == 0x7F; });
    if (typed.empty()) return Status::Ignored;
    if (on_input) replace_selection(typed);
    return Status::Captured;
  }
  return Status::Ignored;
}

}  // namespace tesmar::studio_ui
