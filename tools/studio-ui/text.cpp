#include "studio-ui/text.hpp"

#include <cmath>
#include <mutex>

#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include "studio-ui/color.hpp"
#include "studio-ui/paint.hpp"

namespace tesmar::studio_ui {

namespace {

Font& default_font_slot() {
  static Font font{"", Weight::Normal, false};
  return font;
}

constexpr int kDotsPerMeter96 = 3780;  // 96 dpi

QTextOption::WrapMode wrap_mode(Wrapping w) {
  switch (w) {
    case Wrapping::None:
      return QTextOption::NoWrap;
    case Wrapping::Word:
      return QTextOption::WordWrap;
    case Wrapping::WordOrGlyph:
      return QTextOption::WrapAtWordBoundaryOrAnywhere;
  }
  return QTextOption::NoWrap;
}

struct Line {
  QString text;
  float width;
};

std::vector<Line> lay_out(std::string_view text, const QFont& qfont, float max_width, Wrapping wrapping) {
  std::vector<Line> lines;
  QString all = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  const QStringList paragraphs = all.split(QLatin1Char('\n'));
  for (const QString& para : paragraphs) {
    if (para.isEmpty()) {
      lines.push_back({QString(), 0});
      continue;
    }
    QTextLayout layout(para, qfont, reference_device());
    QTextOption opt;
    opt.setWrapMode(wrapping == Wrapping::None || max_width == kUnbounded ? QTextOption::NoWrap : wrap_mode(wrapping));
    layout.setTextOption(opt);
    layout.beginLayout();
    for (;;) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      if (opt.wrapMode() == QTextOption::NoWrap) {
        line.setLineWidth(1e7);
      } else {
        line.setLineWidth(std::max(1.f, max_width));
      }
      lines.push_back({para.mid(line.textStart(), line.textLength()), static_cast<float>(line.naturalTextWidth())});
    }
    layout.endLayout();
  }
  if (lines.empty()) lines.push_back({QString(), 0});
  return lines;
}

}  // namespace

QPaintDevice* reference_device() {
  static QImage* image = [] {
    auto* img = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
    img->setDotsPerMeterX(kDotsPerMeter96);
    img->setDotsPerMeterY(kDotsPerMeter96);
    return img;
  }();
  return image;
}

std::expected<std::string, std::string> register_font(std::span<const std::uint8_t> bytes) {
  QByteArray data =
      QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  int id = QFontDatabase::addApplicationFontFromData(data);
  if (id < 0) return std::unexpected(std::string("the font data could not be loaded"));
  QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.isEmpty()) return std::unexpected(std::string("the font data names no family"));
  return families.front().toStdString();
}

void set_default_font(Font font) { default_font_slot() = std::move(font); }
const Font& default_font() { return default_font_slot(); }

QFont qt_font(const Font& font, float size) {
  const Font& f = font.family.empty() ? default_font() : font;
  QFont q;
  if (!f.family.empty()) q.setFamilies({QString::fromStdString(f.family)});
  if (font.monospace || f.monospace) q.setStyleHint(QFont::Monospace);
  q.setWeight(static_cast<QFont::Weight>(static_cast<int>(font.family.empty() ? font.weight : f.weight)));
  // Points at 96 dpi: exactly `size` logical pixels, fractional sizes included.
  q.setPointSizeF(size * 72.0 / 96.0);
  q.setHintingPreference(QFont::PreferNoHinting);
  q.setKerning(true);
  return q;
}

TextMetrics measure_text(std::string_view text, const Font& font, float size, float line_height, float max_width,
                         Wrapping wrapping) {
  QFont qfont = qt_font(font, size);
  auto lines = lay_out(text, qfont, max_width, wrapping);
  TextMetrics m;
  float widest = 0;
  for (const auto& l : lines) {
    widest = std::max(widest, l.width);
    m.lines.push_back(l.text.toStdString());
  }
  m.size = {std::ceil(widest), static_cast<float>(lines.size()) * size * line_height};
  return m;
}

float text_width(std::string_view text, const Font& font, float size) {
  QFontMetricsF fm(qt_font(font, size), reference_device());
  return static_cast<float>(fm.horizontalAdvance(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
}

void paint_text(QPainter& painter, const Rect& bounds, std::string_view text, const Font& font, float size,
                float line_height, const Color& color, Align align_x, Align align_y, Wrapping wrapping) {
  if (text.empty() || color.a <= 0) return;
  QFont qfont = qt_font(font, size);
  auto lines = lay_out(text, qfont, bounds.width, wrapping);
  float line_h = size * line_height;
  float block_h = line_h * static_cast<float>(lines.size());
  float y = bounds.y;
  if (align_y == Align::Center) y += (bounds.height - block_h) / 2;
  if (align_y == Align::End) y += bounds.height - block_h;
  QFontMetricsF fm(qfont, reference_device());
  float glyph_h = static_cast<float>(fm.ascent() + fm.descent());
  painter.save();
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setFont(qfont);
  painter.setPen(to_qcolor(color));
  for (const auto& l : lines) {
    float x = bounds.x;
    if (align_x == Align::Center) x += (bounds.width - l.width) / 2;
    if (align_x == Align::End) x += bounds.width - l.width;
    float baseline = y + (line_h - glyph_h) / 2 + static_cast<float>(fm.ascent());
    painter.drawText(QPointF(x, baseline), l.text);
    y += line_h;
  }
  painter.restore();
}

}  // namespace tesmar::studio_ui
