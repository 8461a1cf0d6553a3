// Subscriptions: what the application listens to while its state asks for it. After every
// update the runtime asks for the current subscriptions and starts those whose id is new and
// stops those that are gone: timers that deliver a message every interval, a keyboard listener
// that sees every key press (with whether a widget used it), and sources that push messages
// from any thread (such as the native menu bar's choices).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "studio-ui/event.hpp"
#include "studio-ui/widget.hpp"

namespace tesmar::studio_ui {

struct SubscriptionItem {
  enum class Kind : std::uint8_t { Timer, Keyboard, Source };
  Kind kind = Kind::Timer;
  std::string id;
  std::chrono::milliseconds interval{0};
  std::function<AnyMessage()> tick;
  std::function<std::optional<AnyMessage>(const Event&, Status)> key;
  // Starts the source with an emitter (callable from any thread); returns its stop function.
  std::function<std::function<void()>(std::function<void(AnyMessage)>)> start;
};

template <class Msg>
class Subscription {
 public:
  Subscription() = default;
  static Subscription none() { return {}; }
  static Subscription every(std::string id, std::chrono::milliseconds interval, std::function<Msg()> tick) {
    Subscription s;
    SubscriptionItem item{SubscriptionItem::Kind::Timer, std::move(id), interval, {}, {}, {}};
    item.tick = [t = std::move(tick)]() -> AnyMessage { return t(); };
    s.items_.push_back(std::move(item));
    return s;
  }
  static Subscription keyboard(std::string id, std::function<std::optional<Msg>(const Event&, Status)> on_key) {
    Subscription s;
    SubscriptionItem item{SubscriptionItem::Kind::Keyboard, std::move(id), {}, {}, {}, {}};
    item.key = [k = std::move(on_key)](const Event& e, Status st) -> std::optional<AnyMessage> {
      auto m = k(e, st);
      if (!m) return std::nullopt;
      return AnyMessage(std::move(*m));
    };
    s.items_.push_back(std::move(item));
    return s;
  }
  // `start` receives an emitter of messages and returns the function that stops the source.
  static Subscription source(std::string id, std::function<std::function<void()>(std::function<void(Msg)>)> start) {
    Subscription s;
    SubscriptionItem item{SubscriptionItem::Kind::Source, std::move(id), {}, {}, {}, {}};
    item.start = [st = std::move(start)](std::function<void(AnyMessage)> push) {
      return st([push = std::move(push)](Msg m) { push(AnyMessage(std::move(m))); });
    };
    s.items_.push_back(std::move(item));
    return s;
  }
  static Subscription batch(std::vector<Subscription> subs) {
    Subscription s;
    for (auto& x : subs) {
      for (auto& i : x.items_) s.items_.push_back(std::move(i));
    }
    return s;
  }
  template <class F>
  auto map(std::string id_prefix, F f) const -> Subscription<std::invoke_result_t<F, Msg>> {
    using Out = std::invoke_result_t<F, Msg>;
    auto conv = std::make_shared<F>(std::move(f));
    auto wrap = [conv](AnyMessage m) -> AnyMessage { return Out((*conv)(std::any_cast<Msg>(std::move(m)))); };
    std::vector<SubscriptionItem> out;
    for (const auto& i : items_) {
      SubscriptionItem j = i;
      j.id = id_prefix + i.id;
      if (i.tick) j.tick = [t = i.tick, wrap] { return wrap(t()); };
      if (i.key) {
        j.key = [k = i.key, wrap](const Event& e, Status s) -> std::optional<AnyMessage> {
          auto m = k(e, s);
          if (!m) return std::nullopt;
          return wrap(std::move(*m));
        };
      }
      if (i.start) {
        j.start = [st = i.start, wrap](std::function<void(AnyMessage)> push) {
          return st([push = std::move(push), wrap](AnyMessage m) { push(wrap(std::move(m))); });
        };
      }
      out.push_back(std::move(j));
    }
    return Subscription<Out>::from_items(std::move(out));
  }
  static Subscription from_items(std::vector<SubscriptionItem> items) {
    Subscription s;
    s.items_ = std::move(items);
    return s;
  }
  const std::vector<SubscriptionItem>& items() const { return items_; }

 private:
  std::vector<SubscriptionItem> items_;
};

}  // namespace tesmar::studio_ui
