// The inspection module: the API by which the command layer and the Studio reach a running
// `dev` session over a loopback socket. It owns the one error type of that API (this file), the
// descriptor file that advertises a session (descriptor.hpp), the versioned envelopes
// (wire.hpp), the session status records (status.hpp), the shell commands and their answer
// (commands.hpp) and the summary and reconcile records those carry (summaries.hpp, reconcile.hpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tesmar::shell::inspection {

// Every failure of the inspection module. `Io` stands for every transport failure of server and
// client alike (its text always begins "failed to bind inspection API: ").
struct InspectionApiError {
  enum class Kind : std::uint8_t {
    Io,
    WriteDescriptor,
    EncodeDescriptor,
    ReadDescriptor,
    ParseDescriptor,
    DecodeRequest,
    UnexpectedEnvelopeType,
    UnsupportedProtocolVersion,
    EncodeRequest,
    EncodeResponse,
    DecodeResponse,
  };
  Kind kind = Kind::Io;
  std::filesystem::path path;  // the descriptor variants
  std::string error;           // the system's or the JSON reader's own description
  std::string expected;        // envelope type or protocol version
  std::string got;

  static InspectionApiError io(std::string error) { return {Kind::Io, {}, std::move(error), {}, {}}; }
  static InspectionApiError descriptor(Kind kind, std::filesystem::path path, std::string error) {
    return {kind, std::move(path), std::move(error), {}, {}};
  }
  static InspectionApiError coding(Kind kind, std::string error) { return {kind, {}, std::move(error), {}, {}}; }
  static InspectionApiError mismatch(Kind kind, std::string expected, std::string got) {
    return {kind, {}, {}, std::move(expected), std::move(got)};
  }
};

std::string message(const InspectionApiError& e);

}  // namespace tesmar::shell::inspection
