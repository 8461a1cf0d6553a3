// A byte source that plays back a script of reads, for the reader's tests and its fuzzer.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

#include "cli/http/request.hpp"

namespace tesmar::cli::http {

class ScriptSource final : public ByteSource {
 public:
  // Each step is either bytes to deliver (at most as much as the reader asks for; the rest stays
  // for the next read) or an event.
  void bytes(std::string b) { steps_.push_back({ReadResult::Kind::Data, std::move(b)}); }
  void event(ReadResult::Kind kind) { steps_.push_back({kind, {}}); }
  std::size_t delivered() const { return delivered_; }
  std::size_t reads() const { return reads_; }

  ReadResult read(std::span<char> buffer, std::chrono::milliseconds) override {
    ++reads_;
    if (steps_.empty()) return {ReadResult::Kind::Closed, 0, 0};
    auto& step = steps_.front();
    if (step.kind != ReadResult::Kind::Data) {
      const auto kind = step.kind;
      steps_.pop_front();
      return {kind, 0, kind == ReadResult::Kind::Error ? 104 : 0};
    }
    const std::size_t n = std::min(buffer.size(), step.data.size());
    std::memcpy(buffer.data(), step.data.data(), n);
    step.data.erase(0, n);
    if (step.data.empty()) steps_.pop_front();
    delivered_ += n;
    return {ReadResult::Kind::Data, n, 0};
  }

 private:
  struct Step {
    ReadResult::Kind kind;
    std::string data;
  };
  std::deque<Step> steps_;
  std::size_t delivered_ = 0;
  std::size_t reads_ = 0;
};

}  // namespace tesmar::cli::http
