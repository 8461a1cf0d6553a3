// The request target's parts: the path and its segments, the query parameters decoded as
// forms are ("+" is a blank, "%XX" a byte, anything malformed kept as it is), the strict
// unsigned numbers of parameters, and the percent-encoding of every value placed into a link.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesmar::cli::http {

using QueryParams = std::map<std::string, std::string, std::less<>>;

// The part of the target before its first "?".
std::string_view target_path(std::string_view target);
// The path trimmed of "/" at both ends and split at every "/" (a doubled slash gives an empty
// segment). The empty path gives no segments.
std::vector<std::string_view> path_segments(std::string_view path);

std::string decode_query_component(std::string_view text);
// The parameters after the target's first "?", or nothing when the target has none. Empty
// pieces are skipped; of repeated keys the last wins.
std::optional<QueryParams> query_params(std::string_view target);

// ASCII letters, digits and "-", ".", "_", "~" kept; every other byte as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

// An optional leading "+", then one or more decimal digits, fitting the type; nothing for
// anything else (blanks, signs, overflow). The text is not trimmed.
std::optional<std::uint64_t> parse_strict_u64(std::string_view text);
std::optional<std::uint32_t> parse_strict_u32(std::string_view text);

}  // namespace tesmar::cli::http
