// Decoding and validation of hand-made binaries: the forms clang emits, the proposals we refuse, and
// hostile counts that must be stopped before anything is allocated.
#include <gtest/gtest.h>

#include "wasm/decode/decode.hpp"
#include "wasm/runtime/runtime.hpp"

namespace tesmar::wasm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes module(std::initializer_list<Bytes> sections) {
  Bytes out = {0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00};
  for (const Bytes& s : sections) out.insert(out.end(), s.begin(), s.end());
  return out;
}

// type () -> i32; two functions; a table holding function 0; "f" calls it through call_indirect whose
// table index is written as a five-byte LEB, as clang emits it.
const Bytes kPaddedCallIndirect = module({
    {0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f},
    {0x03, 0x03, 0x02, 0x00, 0x00},
    {0x04, 0x04, 0x01, 0x70, 0x00, 0x01},
    {0x07, 0x05, 0x01, 0x01, 'f', 0x00, 0x01},
    {0x09, 0x07, 0x01, 0x00, 0x41, 0x00, 0x0b, 0x01, 0x00},
    {0x0a, 0x12, 0x02, 0x04, 0x00, 0x41, 0x2a, 0x0b, 0x0b, 0x00,
     0x41, 0x00, 0x11, 0x00, 0x80, 0x80, 0x80, 0x80, 0x00, 0x0b},
});

TEST(Decode, AcceptsPaddedTableIndexOfCallIndirect) {
  auto m = compile(kPaddedCallIndirect);
  ASSERT_TRUE(m.has_value()) << message(m.error());
  Store s;
  s.set_fuel(100);
  auto inst = s.instantiate(*m, {});
  ASSERT_TRUE(inst.has_value()) << message(inst.error());
  auto r = s.call(*(*inst)->func("f"), {});
  ASSERT_TRUE(r.has_value()) << message(r.error());
  EXPECT_EQ((*r)[0].as_i32(), 42);
  EXPECT_EQ(s.fuel(), 97u);
}

TEST(Decode, RefusesOtherProposalsClearly) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* says;
  };
  const Case cases[] = {
      {"v128 parameter", module({{0x01, 0x05, 0x01, 0x60, 0x01, 0x7b, 0x00}}), "SIMD"},
      {"shared memory", module({{0x05, 0x04, 0x01, 0x03, 0x01, 0x01}}), "threads"},
      {"memory64", module({{0x05, 0x03, 0x01, 0x04, 0x01}}), "memory64"},
      {"tag section", module({{0x0d, 0x01, 0x00}}), "exception handling"},
      {"SIMD instruction",
       module({{0x01, 0x04, 0x01, 0x60, 0x00, 0x00},
               {0x03, 0x02, 0x01, 0x00},
               {0x0a, 0x07, 0x01, 0x05, 0x00, 0xfd, 0x0c, 0x00, 0x0b}}),
       "SIMD"},
      {"try block",
       module({{0x01, 0x04, 0x01, 0x60, 0x00, 0x00},
               {0x03, 0x02, 0x01, 0x00},
               {0x0a, 0x07, 0x01, 0x05, 0x00, 0x06, 0x40, 0x0b, 0x0b}}),
       "exception handling"},
      {"struct type", module({{0x01, 0x03, 0x01, 0x5f, 0x00}}), "garbage collection"},
  };
  for (const Case& c : cases) {
    auto m = compile(c.bytes);
    ASSERT_FALSE(m.has_value()) << c.what;
    EXPECT_EQ(m.error().kind, ErrorKind::Unsupported) << c.what << ": " << message(m.error());
    EXPECT_NE(message(m.error()).find(c.says), std::string::npos) << message(m.error());
  }
}

TEST(Decode, StopsOversizedCountsBeforeAllocating) {
  const Bytes cases[] = {
      module({{0x01, 0x05, 0xff, 0xff, 0xff, 0xff, 0x0f}}),                    // 4 billion types
      module({{0x01, 0x08, 0x01, 0x60, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}}),  // 4 billion params
      module({{0x01, 0x04, 0x01, 0x60, 0x00, 0x00},
              {0x03, 0x02, 0x01, 0x00},  // 4 billion locals
              {0x0a, 0x0a, 0x01, 0x08, 0x01, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x7f, 0x0b}}),
      module({{0x0b, 0x06, 0x01, 0x01, 0xff, 0xff, 0xff, 0x0f}}),  // a 256 MiB data segment
      module({{0x01, 0xff, 0xff, 0xff, 0xff, 0x0f}}),              // a section past the end
  };
  for (const Bytes& b : cases) {
    auto m = compile(b);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, ErrorKind::Malformed) << message(m.error());
  }
}

TEST(Decode, ReportsWhereAndWhy) {
  auto bad_magic = compile(Bytes{0x00, 0x61, 0x73, 0x6e, 1, 0, 0, 0});
  ASSERT_FALSE(bad_magic.has_value());
  EXPECT_EQ(message(bad_magic.error()), "malformed wasm module at byte 4: magic header not detected");
  // (func (result i32) i64.const 0)
  auto mismatch = compile(module({{0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7f},
                                  {0x03, 0x02, 0x01, 0x00},
                                  {0x0a, 0x06, 0x01, 0x04, 0x00, 0x42, 0x00, 0x0b}}));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, ErrorKind::Invalid);
  EXPECT_NE(message(mismatch.error()).find("type mismatch"), std::string::npos) << message(mismatch.error());
}

}  // namespace
}  // namespace tesmar::wasm
