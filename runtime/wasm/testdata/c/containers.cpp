// C++ as the evaluator module is written: standard containers, strings, virtual calls.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Shape {
  virtual ~Shape() = default;
  virtual double area() const = 0;
};
struct Rect : Shape {
  double w, h;
  Rect(double w, double h) : w(w), h(h) {}
  double area() const override { return w * h; }
};
struct Circle : Shape {
  double r;
  explicit Circle(double r) : r(r) {}
  double area() const override { return 3.141592653589793 * r * r; }
};

}  // namespace

extern "C" uint32_t words(void) {
  std::map<std::string, int> counts;
  std::unordered_map<std::string, int> seen;
  uint32_t x = 7;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1664525u + 1013904223u;
    std::string w = "w" + std::to_string(x % 257);
    counts[w] += 1;
    seen.emplace(w, i);
  }
  uint32_t h = uint32_t(counts.size() * 1000 + seen.size());
  for (const auto& [k, v] : counts) h = h * 131 + uint32_t(v) + uint32_t(k.size());
  return h;
}

extern "C" uint64_t shapes(void) {
  std::vector<std::unique_ptr<Shape>> v;
  for (int i = 1; i <= 500; ++i) {
    if (i % 3)
      v.push_back(std::make_unique<Rect>(i * 0.5, i * 0.25));
    else
      v.push_back(std::make_unique<Circle>(i * 0.1));
  }
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a->area() < b->area(); });
  double total = 0;
  for (const auto& s : v) total += s->area();
  uint64_t bits;
  __builtin_memcpy(&bits, &total, 8);
  return bits;
}

extern "C" uint32_t format(void) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += std::to_string(i) + "|" + std::to_string(int64_t(i) * -123456789LL) + "|";
    text += (i % 2 ? "odd" : "even");
    if (text.size() > 2000) text.erase(0, 1000);
  }
  std::reverse(text.begin(), text.end());
  uint32_t h = uint32_t(text.size());
  for (char c : text) h = h * 31 + uint8_t(c);
  return h;
}

// The C++ library links in stdio for its abort messages; these stand-ins keep the module free of imports.
extern "C" int32_t __imported_wasi_snapshot_preview1_fd_close(int32_t) { return 8; }
extern "C" int32_t __imported_wasi_snapshot_preview1_fd_seek(int32_t, int64_t, int32_t, int32_t) { return 8; }
extern "C" int32_t __imported_wasi_snapshot_preview1_fd_write(int32_t, int32_t, int32_t, int32_t) { return 8; }
