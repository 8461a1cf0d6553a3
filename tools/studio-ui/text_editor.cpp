#include "studio-ui/text_editor.hpp"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "studio-ui/paint.hpp"

namespace tesmar::studio_ui {

struct TextEditorContent::Impl {
  QTextDocument document;
  QTextCursor cursor{&document};
};

TextEditorContent::TextEditorContent() : impl_(std::make_shared<Impl>()) {
  impl_->document.setDocumentMargin(0);
  impl_->document.setUndoRedoEnabled(false);
}

TextEditorContent::TextEditorContent(std::string text) : TextEditorContent() { set_text(text); }

std::string TextEditorContent::text() const { return impl_->document.toPlainText().toStdString(); }

void TextEditorContent::set_text(const std::string& text) {
  impl_->document.setPlainText(QString::fromStdString(text));
  impl_->cursor = QTextCursor(&impl_->document);
  impl_->cursor.movePosition(QTextCursor::End);
}

int TextEditorContent::cursor_position() const { return impl_->cursor.position(); }
int TextEditorContent::anchor_position() const { return impl_->cursor.anchor(); }
QTextDocument& TextEditorContent::document() const { return impl_->document; }

void TextEditorContent::perform(const EditorAction& a) {
  QTextCursor& c = impl_->cursor;
  using K = EditorAction::Kind;
  using M = EditorAction::Motion;
  auto mode = a.select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
  switch (a.kind) {
    case K::Insert:
      c.insertText(QString::fromStdString(a.text));
      break;
    case K::Backspace:
      if (!c.hasSelection())
        c.movePosition(a.word ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
      c.removeSelectedText();
      break;
    case K::Delete:
      if (!c.hasSelection())
        c.movePosition(a.word ? QTextCursor::NextWord : QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
      c.removeSelectedText();
      break;
    case K::Move: {
      QTextCursor::MoveOperation op = QTextCursor::Left;
      switch (a.motion) {
        case M::Left:
          op = QTextCursor::Left;
          break;
        case M::Right:
          op = QTextCursor::Right;
          break;
        case M::Up:
          op = QTextCursor::Up;
          break;
        case M::Down:
          op = QTextCursor::Down;
          break;
        case M::WordLeft:
          op = QTextCursor::PreviousWord;
          break;
        case M::WordRight:
          op = QTextCursor::NextWord;
          break;
        case M::LineStart:
          op = QTextCursor::StartOfLine;
          break;
        case M::LineEnd:
          op = QTextCursor::EndOfLine;
          break;
        case M::Start:
          op = QTextCursor::Start;
          break;
        case M::End:
          op = QTextCursor::End;
          break;
      }
      // Without Shift a selection collapses toward the motion.
      if (!a.select && c.hasSelection() && (a.motion == M::Left || a.motion == M::Right)) {
        int to = a.motion == M::Left ? c.selectionStart() : c.selectionEnd();
        c.setPosition(to);
        break;
      }
      c.movePosition(op, mode);
      break;
    }
    case K::Click:
    case K::Drag:
      c.setPosition(std::clamp(a.position, 0, impl_->document.characterCount() - 1),
                    a.kind == K::Drag || a.select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
      break;
    case K::SelectAll:
      c.select(QTextCursor::Document);
      break;
    case K::SelectWord:
      c.setPosition(std::clamp(a.position, 0, impl_->document.characterCount() - 1));
      c.select(QTextCursor::WordUnderCursor);
      break;
  }
}

namespace {

float line_px(const TextEditorWidget& w) { return w.line_height_px > 0 ? w.line_height_px : w.size * 1.3f; }

void prepare(const TextEditorWidget& w, float text_width) {
  QTextDocument& doc = w.content.document();
  doc.setDefaultFont(qt_font(w.font, w.size));
  QTextOption opt = doc.defaultTextOption();
  opt.setWrapMode(w.wrapping == Wrapping::None   ? QTextOption::NoWrap
                  : w.wrapping == Wrapping::Word ? QTextOption::WordWrap
                                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc.setDefaultTextOption(opt);
  doc.setTextWidth(std::max(1.f, text_width));
  QTextCursor all(&doc);
  all.select(QTextCursor::Document);
  QTextBlockFormat f;
  f.setLineHeight(line_px(w), QTextBlockFormat::FixedHeight);
  all.mergeBlockFormat(f);
}

TextInputStatus status_of(const TextEditorWidget& w, bool focused, bool hovered) {
  TextInputStatus s{InputStatus::Active, hovered};
  if (!w.on_action)
    s.status = InputStatus::Disabled;
  else if (focused)
    s.status = InputStatus::Focused;
  else if (hovered)
    s.status = InputStatus::Hovered;
  return s;
}

TextEditorStyle style_of(const TextEditorWidget& w, const Theme& theme, TextInputStatus status) {
  if (w.style) return w.style(theme, status);
  TextInputStyle d = default_text_input_style(theme, status);
  return {d.background, d.border, d.placeholder, d.value, d.selection};
}

}  // namespace

LayoutNode TextEditorWidget::layout(const Limits& limits) {
  Limits l = limits.with(w, h);
  prepare(*this, l.max.width == kUnbounded ? 1e6f : l.max.width - padding.horizontal());
  float content_h = static_cast<float>(content.document().size().height()) + padding.vertical();
  Size s = l.resolve(w, h, {l.max.width == kUnbounded ? 200.f : l.max.width, std::max(min_height, content_h)});
  s.height = std::max(s.height, std::min(min_height, l.max.height));
  return {{0, 0, s.width, s.height}, {}};
}

MouseCursor TextEditorWidget::mouse_cursor(const LayoutNode& layout, Cursor cursor) const {
  return cursor && layout.bounds.contains(*cursor) ? MouseCursor::Text : MouseCursor::Default;
}

void TextEditorWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  bool focused = state_ && ctx.focused == state_;
  bool hovered = ctx.cursor && layout.bounds.contains(*ctx.cursor);
  TextEditorStyle s = style_of(*this, ctx.theme, status_of(*this, focused, hovered));
  paint_box(ctx.painter, layout.bounds, s.background, s.border);
  const Rect& b = layout.bounds;
  Rect inner{b.x + padding.left, b.y + padding.top, std::max(0.f, b.width - padding.horizontal()),
             std::max(0.f, b.height - padding.vertical())};
  prepare(*this, inner.width);
  QTextDocument& doc = content.document();
  auto* st = static_cast<TextEditorState*>(state_);
  // The cursor's line, in document coordinates.
  float caret_x = 0, caret_y = 0;
  {
    QTextBlock block = doc.findBlock(content.cursor_position());
    if (block.isValid() && block.layout()) {
      int in_block = content.cursor_position() - block.position();
      QTextLine line = block.layout()->lineForTextPosition(in_block);
      QPointF origin = block.layout()->position();
      caret_x = static_cast<float>(origin.x() + (line.isValid() ? line.cursorToX(in_block) : 0));
      caret_y = static_cast<float>(origin.y() + (line.isValid() ? line.y() : 0));
    }
  }
  float scroll = st ? st->scroll_y : 0;
  if (st && focused) {
    float line_h = line_px(*this);
    if (caret_y + line_h - scroll > inner.height) scroll = caret_y + line_h - inner.height;
    if (caret_y - scroll < 0) scroll = caret_y;
    float doc_h = static_cast<float>(doc.size().height());
    scroll = std::clamp(scroll, 0.f, std::max(0.f, doc_h - inner.height));
    st->scroll_y = scroll;
  }
  ctx.painter.save();
  ctx.painter.setClipRect(to_qrect(inner), Qt::IntersectClip);
  ctx.painter.translate(inner.x, inner.y - scroll);
  if (doc.isEmpty() && placeholder) {
    paint_text(ctx.painter, {0, 0, inner.width, line_px(*this)}, *placeholder, font, size, line_px(*this) / size,
               s.placeholder, Align::Start, Align::Start, Wrapping::Word);
  } else {
    QAbstractTextDocumentLayout::PaintContext pc;
    pc.palette.setColor(QPalette::Text, to_qcolor(s.value));
    if (focused && content.cursor_position() != content.anchor_position()) {
      QAbstractTextDocumentLayout::Selection sel;
      QTextCursor c(&doc);
      c.setPosition(content.anchor_position());
      c.setPosition(content.cursor_position(), QTextCursor::KeepAnchor);
      sel.cursor = c;
      sel.format.setBackground(to_qcolor(s.selection));
      pc.selections.push_back(sel);
    }
    doc.documentLayout()->draw(&ctx.painter, pc);
  }
  if (focused && on_action) {
    ctx.painter.fillRect(QRectF(std::round(caret_x), caret_y, 1, line_px(*this)), to_qcolor(s.value));
  }
  ctx.painter.restore();
}

Status TextEditorWidget::on_event(EventContext& ctx, const Event& event, const LayoutNode& layout) {
  auto* st = static_cast<TextEditorState*>(state_);
  if (!st) return Status::Ignored;
  bool focused = ctx.focused == st;
  bool inside = ctx.cursor && layout.bounds.contains(*ctx.cursor);
  auto send = [&](EditorAction a) {
    if (on_action) ctx.shell.publish(on_action(std::move(a)));
    ctx.shell.request_redraw();
  };
  auto position_at = [&](Point p) {
    prepare(*this, layout.bounds.width - padding.horizontal());
    QPointF local(p.x - layout.bounds.x - padding.left, p.y - layout.bounds.y - padding.top + st->scroll_y);
    return content.document().documentLayout()->hitTest(local, Qt::FuzzyHit);
  };
  using K = EditorAction::Kind;
  using M = EditorAction::Motion;
  switch (event.kind) {
    case Event::Kind::MousePress:
      if (!inside) {
        if (focused) ctx.shell.blur(st);
        return Status::Ignored;
      }
      if (!focused) ctx.shell.focus(st);
      st->dragging = true;
      {
        EditorAction a = EditorAction::of(K::Click);
        a.position = position_at(*ctx.cursor);
        a.select = event.modifiers.shift;
        send(a);
      }
      return Status::Captured;
    case Event::Kind::MouseMove:
      if (st->dragging && focused && ctx.cursor) {
        EditorAction a = EditorAction::of(K::Drag);
        a.position = position_at(*ctx.cursor);
        send(a);
      }
      return Status::Ignored;
    case Event::Kind::MouseRelease:
      st->dragging = false;
      return Status::Ignored;
    case Event::Kind::InputMethod:
      if (!focused || !on_action || event.text.empty()) return Status::Ignored;
      send(EditorAction::insert(event.text));
      return Status::Captured;
    case Event::Kind::KeyPress:
      break;
    default:
      return Status::Ignored;
  }
  if (!focused) return Status::Ignored;
  if (key_binding) {
    if (auto b = key_binding(event)) {
      if (b->kind == KeyBinding::Kind::Ignore) return Status::Ignored;
      if (b->kind == KeyBinding::Kind::Message) {
        ctx.shell.publish(b->message);
        return Status::Captured;
      }
    }
  }
  if (!on_action) return Status::Ignored;
  const Modifiers& m = event.modifiers;
  bool word = m.command || m.alt;
  auto move = [&](M motion) {
    EditorAction a = EditorAction::of(K::Move);
    a.motion = motion;
    a.select = m.shift;
    send(a);
    return Status::Captured;
  };
  switch (event.key) {
    case Key::Enter:
      send(EditorAction::insert("\n"));
      return Status::Captured;
    case Key::Escape:
      ctx.shell.blur(st);
      return Status::Captured;
    case Key::Backspace: {
      EditorAction a = EditorAction::of(K::Backspace);
      a.word = word;
      send(a);
      return Status::Captured;
    }
    case Key::Delete: {
      EditorAction a = EditorAction::of(K::Delete);
      a.word = word;
      send(a);
      return Status::Captured;
    }
    case Key::Left:
      return move(word ? M::WordLeft : M::Left);
    case Key::Right:
      return move(word ? M::WordRight : M::Right);
    case Key::Up:
      return move(M::Up);
    case Key::Down:
      return move(M::Down);
    case Key::Home:
      return move(m.command ? M::Start : M::LineStart);
    case Key::End:
      return move(m.command ? M::End : M::LineEnd);
    default:
      break;
  }
  if (m.command && event.key == Key::Character && event.text.size() == 1) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(event.text[0])));
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (c == 'a') return send(EditorAction::of(K::SelectAll)), Status::Captured;
    if ((c == 'c' || c == 'x') && clipboard) {
      QTextCursor sel(&content.document());
      sel.setPosition(content.anchor_position());
      sel.setPosition(content.cursor_position(), QTextCursor::KeepAnchor);
      QString t = sel.selectedText();
      t.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
      if (!t.isEmpty()) clipboard->setText(t);
      if (c == 'x' && !t.isEmpty()) send(EditorAction::of(K::Backspace));
      return Status::Captured;
    }
    if (c == 'v' && clipboard) {
      std::string pasted = clipboard->text().toStdString();
      if (!pasted.empty()) send(EditorAction::insert(pasted));
      return Status::Captured;
    }
    return Status::Ignored;
  }
  if (!event.text.empty() && !m.command) {
    std::string typed;
    for (char c : event.text) {
      if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) typed += c;
    }
    if (typed.empty()) return Status::Ignored;
    send(EditorAction::insert(typed));
    return Status::Captured;
  }
  return Status::Ignored;
}

}  // namespace tesmar::studio_ui
