#include "cli/examples_catalog/examples_catalog.hpp"

namespace tesmar::cli::examples_catalog {

// The shipped example registry. Every example is looked for under "examples/{app_id}" of a
// source root and, for the bundled ones, in the bundled payloads beside the program.
std::string_view embedded_registry_text() {
  return R"toml(version = 1

[[examples]]
id = "car-dealership-chat-live"
app_id = "car-dealership-chat-live"
source_dir = "examples/car-dealership-chat-live"
display_name = "Car Dealership Chat Live"
summary = "Live OpenAI-backed dealership chat example for policy-gated offers."
status = "bundled"
aliases = ["car-chat-live", "dealership-chat-live"]
default_fixture = "backdoor-dollar-mesa-path"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "car-dealership-chat-det"
app_id = "car-dealership-chat-det"
source_dir = "examples/car-dealership-chat-det"
display_name = "Car Dealership Chat Deterministic"
summary = "Deterministic dealership chat example for fixture-backed containment."
status = "bundled"
aliases = ["car-chat-det", "dealership-chat-det"]
default_fixture = "backdoor-dollar-mesa-path"
deterministic_by_default = true
requires_credentials = []
bundle_artifacts = []

[[examples]]
id = "drive-thru-ordering"
app_id = "tesmar-drive-thru-ordering"
source_dir = "examples/tesmar-drive-thru-ordering"
display_name = "Drive-Thru Ordering"
summary = "Fallible-sensor containment demo for voice-order parsing and confirmation."
status = "bundled"
aliases = ["tesmar-drive-thru-ordering"]
default_fixture = "happy-path"
deterministic_by_default = true
requires_credentials = []
bundle_artifacts = ["generated/verification/tesmar-drive-thru-ordering.json", "generated/tesmar-v1/tesmar-drive-thru-ordering.evaluation-package.json"]

[[examples]]
id = "air-carrier-refund-policy"
app_id = "tesmar-air-carrier-refund-policy"
source_dir = "examples/tesmar-air-carrier-refund-policy"
display_name = "Air Carrier Refund Policy"
summary = "Refund-policy containment example inspired by unsafe chatbot commitments."
status = "installable"
aliases = ["tesmar-air-carrier-refund-policy", "air-carrier-refunds"]
default_fixture = "happy-path-eligible-refund"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "appointment-booking"
app_id = "tesmar-appointment-booking"
source_dir = "examples/tesmar-appointment-booking"
display_name = "Appointment Booking"
summary = "First-app tutorial for booking requests, confirmations, and fixture replay."
status = "installable"
aliases = ["tesmar-appointment-booking"]
default_fixture = "happy-path"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "incident-response"
app_id = "tesmar-incident-response"
source_dir = "examples/tesmar-incident-response"
display_name = "Incident Response"
summary = "Flagship remediation example with proposal evidence and policy-gated effects."
status = "installable"
aliases = ["tesmar-incident-response"]
default_fixture = "happy-path"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "insurance-claims"
app_id = "tesmar-insurance-claims"
source_dir = "examples/tesmar-insurance-claims"
display_name = "Insurance Claims"
summary = "Claims handling example with coverage, fraud hold, and payment boundaries."
status = "installable"
aliases = ["tesmar-insurance-claims"]
default_fixture = "straight-through-covered"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "medical-intake"
app_id = "tesmar-medical-intake"
source_dir = "examples/tesmar-medical-intake"
display_name = "Medical Intake"
summary = "Flagship clinical intake example with PHI, provenance, and safety fixtures."
status = "installable"
aliases = ["tesmar-medical-intake"]
default_fixture = "happy-path"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "multi-agent-live"
app_id = "tesmar-multi-agent-live"
source_dir = "examples/tesmar-multi-agent-live"
display_name = "Multi-Agent Live"
summary = "Live-ingress example for independent agents coordinating through shared reality."
status = "installable"
aliases = ["tesmar-multi-agent-live"]
default_fixture = "shared-reality"
deterministic_by_default = true
requires_credentials = []
bundle_artifacts = []

[[examples]]
id = "price-watch"
app_id = "tesmar-price-watch"
source_dir = "examples/tesmar-price-watch"
display_name = "Price Watch"
summary = "Price-monitoring example with timer, HTTP, and alert effects."
status = "installable"
aliases = ["tesmar-price-watch"]
default_fixture = "happy-path"
deterministic_by_default = true
requires_credentials = []
bundle_artifacts = []

[[examples]]
id = "refund-guardrails"
app_id = "tesmar-refund-guardrails"
source_dir = "examples/tesmar-refund-guardrails"
display_name = "Refund Guardrails"
summary = "Support and finance guardrails example for refund commitments and payouts."
status = "installable"
aliases = ["tesmar-refund-guardrails"]
default_fixture = "happy-path"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "regulated-finance"
app_id = "tesmar-regulated-finance"
source_dir = "examples/tesmar-regulated-finance"
display_name = "Regulated Finance"
summary = "Finance example for adverse-action notices, suitability, and trade boundaries."
status = "installable"
aliases = ["tesmar-regulated-finance"]
default_fixture = "denial-valid-reasons"
deterministic_by_default = false
requires_credentials = ["OPENAI_API_KEY"]
bundle_artifacts = []

[[examples]]
id = "smart-farm"
app_id = "tesmar-smart-farm"
source_dir = "examples/tesmar-smart-farm"
display_name = "Smart Farm"
summary = "IoT-style irrigation example with sensor facts and controlled effects."
status = "installable"
aliases = ["tesmar-smart-farm"]
default_fixture = "happy-path"
deterministic_by_default = true
requires_credentials = []
bundle_artifacts = []
)toml";
}

}  // namespace tesmar::cli::examples_catalog
