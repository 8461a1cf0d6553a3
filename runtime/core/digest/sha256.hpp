// SHA-256 and the digest texts of the runtime: "sha256:" followed by 64 lower-case hex digits,
// domain-separated digests (a fixed domain text immediately followed by the content, no
// separator), plus hex and base64 (standard and URL-safe without padding) helpers.
// Every content digest of values, records, atoms and revisions goes through this module; it is
// portable (also built into the WebAssembly guest).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar::core::digest {

using Sha256Bytes = std::array<std::uint8_t, 32>;

// Incremental hashing: update() any number of times, then finish() once.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view data);
  void update(const void* data, std::size_t size);
  // framed(s): the byte length of `s` as an unsigned 64-bit little-endian number, then `s`.
  void update_framed(std::string_view s);
  Sha256Bytes finish();

 private:
  void block(const std::uint8_t* p);
  std::uint32_t h_[8];
  std::uint8_t buf_[64];
  std::size_t buf_len_ = 0;
  std::uint64_t total_ = 0;
};

Sha256Bytes sha256(std::string_view data);

// 64 lower-case hex digits of the SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// "sha256:" + sha256_hex(data).
std::string sha256_digest(std::string_view data);

// "sha256:" + hex of SHA-256(domain + content).
std::string domain_digest(std::string_view domain, std::string_view content);
// Hex only, for identifiers with their own prefix ("atom:" + domain_digest_hex(...)).
std::string domain_digest_hex(std::string_view domain, std::string_view content);

// "sha256:" + hex of SHA-256(framed(tag) + content): the length-prefixed domain form.
std::string framed_domain_digest(std::string_view tag, std::string_view content);

// "sha256:" + hex of finished digest bytes.
std::string digest_text(const Sha256Bytes& bytes);

// True for "sha256:" followed by exactly 64 lower-case hex digits.
bool is_sha256_digest(std::string_view text);

}  // namespace tesmar::core::digest
