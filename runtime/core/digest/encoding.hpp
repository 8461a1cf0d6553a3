// Byte-to-text encodings used around digests, tokens and blobs: lower-case hex, standard base64
// (with padding) and URL-safe base64 without padding. Decoders refuse malformed input by
// returning nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tesmar::core::digest {

std::string hex_encode(std::string_view bytes);
// Accepts upper- and lower-case digits; nothing for odd length or a non-hex character.
std::optional<std::string> hex_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);     // "+/", padded with "="
std::string base64url_encode(std::string_view bytes);  // "-_", no padding
// Standard alphabet; padding required as produced by base64_encode.
std::optional<std::string> base64_decode(std::string_view text);
// URL-safe alphabet; padding optional.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace tesmar::core::digest
