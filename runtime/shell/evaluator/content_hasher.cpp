#include "shell/evaluator/content_hasher.hpp"

#include <openssl/evp.h>

#include <vector>

namespace tesmar::shell::evaluator {
namespace {

// The fetched algorithm and the contexts of finished hashers, per thread.
struct Contexts {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  std::vector<EVP_MD_CTX*> free;
  ~Contexts() {
    for (auto* c : free) EVP_MD_CTX_free(c);
    EVP_MD_free(sha256);
  }
};

Contexts& contexts() {
  thread_local Contexts c;
  return c;
}

}  // namespace

ContentHasher::ContentHasher() {
  Contexts& c = contexts();
  if (!c.sha256) return;
  EVP_MD_CTX* ctx = nullptr;
  if (!c.free.empty()) {
    ctx = c.free.back();
    c.free.pop_back();
  } else {
    ctx = EVP_MD_CTX_new();
  }
  if (ctx && EVP_DigestInit_ex2(ctx, c.sha256, nullptr) == 1) {
    context_ = ctx;
  } else if (ctx) {
    EVP_MD_CTX_free(ctx);
  }
}

ContentHasher::~ContentHasher() {
  if (context_) contexts().free.push_back(static_cast<EVP_MD_CTX*>(context_));
}

void ContentHasher::update(std::string_view piece) {
  if (!context_) {
    fallback_.update(piece);
    return;
  }
  // With an initialised SHA-256 context the update cannot fail (only a missing context does).
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), piece.data(), piece.size());
}

std::string ContentHasher::finish() {
  if (!context_) return core::digest::digest_text(fallback_.finish());
  core::digest::Sha256Bytes bytes{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), bytes.data(), &length) != 1 || length != bytes.size()) {
    return core::digest::digest_text(core::digest::Sha256().finish());
  }
  return core::digest::digest_text(bytes);
}

}  // namespace tesmar::shell::evaluator
