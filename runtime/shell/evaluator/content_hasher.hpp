// The SHA-256 of the evaluator's identifiers and revision digests, taken through the system's
// OpenSSL (which uses the processor's SHA instructions) with the core digest as the fallback
// when OpenSSL cannot be used. One hasher digests one text given in any number of pieces; the
// result is the "sha256:" text of core::digest. Evaluation hashes a great many short texts, so
// each thread keeps its OpenSSL context for reuse.
#pragma once

#include <string>
#include <string_view>

#include "core/digest/sha256.hpp"

namespace tesmar::shell::evaluator {

class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void update(std::string_view piece);
  // "sha256:" and 64 lower-case hexadecimal digits; the hasher is spent afterwards.
  std::string finish();

 private:
  void* context_ = nullptr;  // an OpenSSL digest context, or null for the core digest
  core::digest::Sha256 fallback_;
};

}  // namespace tesmar::shell::evaluator
