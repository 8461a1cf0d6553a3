#include "shell/inspection/inspection_error.hpp"

namespace tesmar::shell::inspection {

std::string message(const InspectionApiError& e) {
  using K = InspectionApiError::Kind;
  const std::string path = e.path.string();
  switch (e.kind) {
    case K::Io:
      return "failed to bind inspection API: " + e.error;
    case K::WriteDescriptor:
      return "failed to write inspection descriptor " + path + ": " + e.error;
    case K::EncodeDescriptor:
      return "failed to encode inspection descriptor " + path + ": " + e.error;
    case K::ReadDescriptor:
      return "failed to read inspection descriptor " + path + ": " + e.error;
    case K::ParseDescriptor:
      return "failed to parse inspection descriptor " + path + ": " + e.error;
    case K::DecodeRequest:
      return "failed to decode inspection request: " + e.error;
    case K::UnexpectedEnvelopeType:
      return "unexpected inspection envelope type: expected " + e.expected + ", got " + e.got;
    case K::UnsupportedProtocolVersion:
      return "unsupported inspection protocol version: expected " + e.expected + ", got " + e.got;
    case K::EncodeRequest:
      return "failed to encode inspection request: " + e.error;
    case K::EncodeResponse:
      return "failed to encode inspection response: " + e.error;
    case K::DecodeResponse:
      return "failed to decode inspection response: " + e.error;
  }
  return "failed to bind inspection API: " + e.error;
}

}  // namespace tesmar::shell::inspection
