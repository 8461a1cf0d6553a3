// The calling side of the inspection API: one request to a running session, found through its
// descriptor, and its answer. Stateless; callers retry on their own.
#pragma once

#include <expected>

#include "core/json/json.hpp"
#include "shell/inspection/descriptor.hpp"
#include "shell/inspection/inspection_error.hpp"
#include "shell/inspection/wire.hpp"

namespace tesmar::shell::inspection {

// The exchange: connect to `listen_addr`, write the request envelope built from the descriptor,
// shut down the sending side, read to the end and parse the answer as JSON.
[[nodiscard]] std::expected<core::json::Value, InspectionApiError> send_request_json(
    const InspectionDescriptor& descriptor, const InspectionRequest& request);
// The exchange, then the answer read as a response or error envelope and validated. An error
// envelope is a successful `inspection_response::Error` result carrying its message.
[[nodiscard]] std::expected<InspectionResponse, InspectionApiError> send_request(const InspectionDescriptor& descriptor,
                                                                                 const InspectionRequest& request);

}  // namespace tesmar::shell::inspection
