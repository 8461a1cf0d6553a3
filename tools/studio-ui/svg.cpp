// SVG images: parsed once per distinct drawing, rasterised at the size they are drawn and, when
// tinted, turned into a one-colour silhouette that keeps each shape's coverage.
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "studio-ui/paint.hpp"
#include "studio-ui/widgets.hpp"

namespace tesmar::studio_ui {

namespace {

QSvgRenderer& renderer_for(std::string_view data) {
  static std::map<const char*, std::unique_ptr<QSvgRenderer>> renderers;
  auto& slot = renderers[data.data()];
  if (!slot) {
    slot = std::make_unique<QSvgRenderer>(QByteArray::fromRawData(data.data(), static_cast<qsizetype>(data.size())));
  }
  return *slot;
}

using RasterKey = std::tuple<const char*, int, int, std::uint32_t, bool>;

const QImage& raster(std::string_view data, int w, int h, std::optional<Color> tint) {
  static std::map<RasterKey, QImage> cache;
  std::uint32_t rgba = 0;
  if (tint) {
    auto c = tint->to_rgba8();
    rgba = (std::uint32_t{c[0]} << 24) | (std::uint32_t{c[1]} << 16) | (std::uint32_t{c[2]} << 8) | c[3];
  }
  RasterKey key{data.data(), w, h, rgba, tint.has_value()};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  if (cache.size() > 2048) cache.clear();
  QImage img(std::max(1, w), std::max(1, h), QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    renderer_for(data).render(&p, QRectF(0, 0, w, h));
    if (tint) {
      p.setCompositionMode(QPainter::CompositionMode_SourceIn);
      p.fillRect(QRectF(0, 0, w, h), to_qcolor(*tint));
    }
  }
  return cache.emplace(key, std::move(img)).first->second;
}

}  // namespace

LayoutNode SvgWidget::layout(const Limits& limits) {
  QSizeF natural = renderer_for(data).defaultSize();
  float nw = natural.width() > 0 ? static_cast<float>(natural.width()) : 24;
  float nh = natural.height() > 0 ? static_cast<float>(natural.height()) : 24;
  Limits l = limits.with(w, h);
  Size s = l.resolve(w, h, {nw, nh});
  // A shrinking axis keeps the drawing's aspect ratio against the other.
  if (h.kind == Length::Kind::Shrink && w.kind != Length::Kind::Shrink)
    s.height = std::clamp(s.width * nh / nw, l.min.height, l.max.height);
  if (w.kind == Length::Kind::Shrink && h.kind != Length::Kind::Shrink)
    s.width = std::clamp(s.height * nw / nh, l.min.width, l.max.width);
  return {{0, 0, s.width, s.height}, {}};
}

void SvgWidget::draw(DrawContext& ctx, const LayoutNode& layout) const {
  const Rect& b = layout.bounds;
  if (b.width <= 0 || b.height <= 0) return;
  std::optional<Color> t = tint;
  if (tint_fn) t = tint_fn(ctx.theme);
  qreal dpr = ctx.painter.device() ? ctx.painter.device()->devicePixelRatioF() : 1.0;
  int pw = static_cast<int>(std::lround(b.width * dpr)), ph = static_cast<int>(std::lround(b.height * dpr));
  std::optional<Color> opaque_tint;
  if (t) opaque_tint = t->with_alpha(1.0f);
  const QImage& img = raster(data, pw, ph, opaque_tint);
  ctx.painter.save();
  ctx.painter.setOpacity(opacity * (t ? t->a : 1.0f));
  ctx.painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  ctx.painter.drawImage(to_qrect(b), img);
  ctx.painter.restore();
}

}  // namespace tesmar::studio_ui
