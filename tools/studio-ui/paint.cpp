#include "studio-ui/paint.hpp"

#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace tesmar::studio_ui {

QColor to_qcolor(Color c) {
  QColor q;
  q.setRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f), std::clamp(c.a, 0.f, 1.f));
  return q;
}

QRectF to_qrect(const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); }

namespace {

QRectF snapped(const Rect& r) {
  float l = std::round(r.x), t = std::round(r.y);
  float rr = std::round(r.x + r.width), b = std::round(r.y + r.height);
  return QRectF(l, t, rr - l, b - t);
}

}  // namespace

void paint_box(QPainter& painter, const Rect& bounds, std::optional<Color> background, const Border& border) {
  bool has_bg = background && background->a > 0;
  bool has_border = border.width > 0 && border.color.a > 0;
  if (!has_bg && !has_border) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  float radius = std::min({border.radius, bounds.width / 2, bounds.height / 2});
  if (radius <= 0) {
    painter.setRenderHint(QPainter::Antialiasing, false);
    QRectF outer = snapped(bounds);
    if (has_border) {
      float w = std::max(1.f, std::round(border.width));
      QRectF inner = outer.adjusted(w, w, -w, -w);
      if (has_bg && inner.width() > 0 && inner.height() > 0) painter.fillRect(inner, to_qcolor(*background));
      QPainterPath ring;
      ring.addRect(outer);
      if (inner.width() > 0 && inner.height() > 0) ring.addRect(inner);
      ring.setFillRule(Qt::OddEvenFill);
      painter.fillPath(ring, to_qcolor(border.color));
    } else {
      painter.fillRect(outer, to_qcolor(*background));
    }
  } else {
    painter.setRenderHint(QPainter::Antialiasing, true);
    QRectF outer = to_qrect(bounds);
    if (has_border) {
      float w = border.width;
      QPainterPath outer_path;
      outer_path.addRoundedRect(outer, radius, radius);
      QRectF inner = outer.adjusted(w, w, -w, -w);
      float inner_radius = std::max(0.f, radius - w);
      QPainterPath inner_path;
      if (inner.width() > 0 && inner.height() > 0) inner_path.addRoundedRect(inner, inner_radius, inner_radius);
      if (has_bg) painter.fillPath(inner_path, to_qcolor(*background));
      painter.fillPath(outer_path.subtracted(inner_path), to_qcolor(border.color));
    } else {
      QPainterPath path;
      path.addRoundedRect(outer, radius, radius);
      painter.fillPath(path, to_qcolor(*background));
    }
  }
  painter.restore();
}

}  // namespace tesmar::studio_ui
