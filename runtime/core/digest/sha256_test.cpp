#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "core/digest/encoding.hpp"
#include "core/digest/sha256.hpp"
#include "core/digest/sha256_compression.hpp"

namespace tesmar::core::digest {
namespace {

struct Vector {
  std::string input;
  std::string_view hex;
};

TEST(Sha256, KnownVectors) {
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors) EXPECT_EQ(sha256_hex(v.input), v.hex) << v.input.size();
  EXPECT_EQ(sha256_digest("abc"), "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

std::string openssl_hex(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

TEST(Sha256, MatchesOpenSslAtEveryPaddingBoundary) {
  std::string data;
  for (int len = 0; len < 300; ++len) {
    EXPECT_EQ(sha256_hex(data), openssl_hex(data)) << len;
    data += static_cast<char>((len * 37 + 11) & 0xFF);
  }
}

// Both compressions (the processor's SHA extensions where this machine has them, and the portable
// code) agree with OpenSSL over many block counts and split points.
TEST(Sha256, ProcessorExtensionsAndPortableCodeAgree) {
  std::string data(5000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  for (bool portable : {false, true}) {
    sha256_use_portable_code(portable);
    if (portable) {
      EXPECT_FALSE(sha256_uses_processor_extensions());
    }
    for (std::size_t len : {0u, 55u, 64u, 127u, 128u, 1000u, 4097u, 5000u}) {
      const std::string_view part = std::string_view(data).substr(0, len);
      EXPECT_EQ(sha256_hex(part), openssl_hex(part)) << len << (portable ? " portable" : "");
      Sha256 h;
      for (std::size_t i = 0; i < len; i += 200) h.update(part.substr(i, 200));
      auto b = h.finish();
      EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())), openssl_hex(part));
    }
  }
  sha256_use_portable_code(false);
}

TEST(Sha256, IncrementalEqualsOneShot) {
  std::string data(1000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  for (std::size_t chunk : {1u, 3u, 63u, 64u, 65u, 500u}) {
    Sha256 h;
    for (std::size_t i = 0; i < data.size(); i += chunk) h.update(std::string_view(data).substr(i, chunk));
    auto b = h.finish();
    EXPECT_EQ(hex_encode(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())), openssl_hex(data));
  }
}

TEST(Sha256, MatchesSha256sumProgram) {
  const std::string data = "tesmar canonical bytes\n{\"a\":1}";
  std::string cmd = "printf '%s' '" + data + "' | sha256sum";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) GTEST_SKIP() << "sha256sum not runnable";
  char buf[128] = {};
  ASSERT_NE(fgets(buf, sizeof buf, pipe.get()), nullptr);
  EXPECT_EQ(std::string(buf, 64), sha256_hex(data));
}

TEST(DomainDigest, DomainIsPrefixedWithoutSeparator) {
  EXPECT_EQ(domain_digest("tesmar.atom_id.v1", "content"), sha256_digest("tesmar.atom_id.v1content"));
  EXPECT_EQ(domain_digest_hex("d", "x"), sha256_hex("dx"));
}

TEST(DomainDigest, FramedTagIsLengthPrefixedLittleEndian) {
  std::string tag = "observation-idempotency";
  std::string framed = std::string("\x17\0\0\0\0\0\0\0", 8) + tag;
  EXPECT_EQ(framed_domain_digest(tag, "{}"), sha256_digest(framed + "{}"));
  Sha256 h;
  h.update_framed("");
  EXPECT_EQ(digest_text(h.finish()), sha256_digest(std::string(8, '\0')));
}

TEST(DigestText, Recognised) {
  EXPECT_TRUE(is_sha256_digest(sha256_digest("x")));
  EXPECT_FALSE(is_sha256_digest("sha256:" + std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_digest("sha256:" + std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_digest("sha1:" + std::string(64, 'a')));
}

TEST(Encoding, HexRoundTrip) {
  EXPECT_EQ(hex_encode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(hex_decode("00FF10"), std::string("\x00\xff\x10", 3));
  EXPECT_FALSE(hex_decode("0"));
  EXPECT_FALSE(hex_decode("zz"));
}

TEST(Encoding, Base64Vectors) {
  struct Case {
    std::string_view raw, std64, url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.raw), c.std64);
    EXPECT_EQ(base64url_encode(c.raw), c.url);
    EXPECT_EQ(base64_decode(c.std64), std::string(c.raw));
    EXPECT_EQ(base64url_decode(c.url), std::string(c.raw));
  }
  EXPECT_FALSE(base64_decode("Zg"));      // padding required
  EXPECT_FALSE(base64url_decode("Z"));    // impossible length
  EXPECT_FALSE(base64url_decode("Zh"));   // non-zero leftover bits
  EXPECT_FALSE(base64url_decode("Z+8"));  // wrong alphabet
}

}  // namespace
}  // namespace tesmar::core::digest
