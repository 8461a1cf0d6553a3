#include "cli/scaffold/templates.hpp"

namespace tesmar::cli::scaffold {
namespace {

constexpr std::string_view kSchemaDh =
    R"(-- Declare atom relations for mapper input and facts your evaluator can materialize.
-- Rename these relations to match your domain before you add more rules.

atom relation source.booking_request(atom_id: text, request_id: text, email: text, slot_id: text)
relation booking.request_received(request_id: text, email: text, slot_id: text)
relation booking.request_normalized(request_id: text, email: text, slot_id: text)
)";

constexpr std::string_view kRulesDh = R"(-- Derive facts from typed mapper atom rows here.
-- Add invariants once you know which states must never be violated.

rule booking.request_received(req, email, slot) :-
  source.booking_request(_, req, email, slot).

rule booking.request_normalized(req, normalized_email, slot) :-
  booking.request_received(req, raw_email, slot),
  normalized_email = helper.normalize_email(raw_email).

invariant one_booking_request_received(req) :-
  count booking.request_received(req, _, _) <= 1.
)";

constexpr std::string_view kIntentsDh = R"(-- Keep effect requests in a separate file.
-- Uncomment and adapt this once you add a matching capability binding in tesmar.toml.

-- relation intent.slot_reservation_requested(request_id: text, slot_id: text)
-- rule intent.slot_reservation_requested(req, slot) :-
--   booking.request_normalized(req, _, slot).
)";

constexpr std::string_view kInboundMapper = R"(fn map_observation(obs) {
    if obs.kind == "booking.request" {
        let payload = parse_json(obs.payload);
        [
            atom("source.booking_request", #{
                request_id: payload.request_id,
                email: payload.email,
                slot_id: payload.slot_id,
            }, payload.request_id),
        ]
    } else {
        []
    }
}
)";

constexpr std::string_view kHelper = R"(fn normalize_email(email) {
    let normalized = email;
    normalized.trim();
    normalized.to_lower()
}
)";

constexpr std::string_view kPromptsReadme = R"(# Prompts

Add system or task prompts here when a mapper or effect needs structured LLM input.
Keep prompts deterministic and version them alongside fixtures.
)";

constexpr std::string_view kSchemasReadme = R"(# Schemas

Put JSON schemas here when model resources need structured output contracts.
Reference them from `tesmar.toml` under `[resources.model]`.
)";

constexpr std::string_view kHappyPathFixture =
    R"({"kind":"booking.request","payload":{"request_id":"req-1","email":"Ada.Lovelace@Example.COM","slot_id":"slot-42"}})"
    "\n";

// The expectation file is the one built-in text without a final newline.
constexpr std::string_view kHappyPathExpectation = R"({
  "facts": [
    {
      "relation": "booking.request_received",
      "value": [
        "req-1",
        "Ada.Lovelace@Example.COM",
        "slot-42"
      ]
    },
    {
      "relation": "booking.request_normalized",
      "value": [
        "req-1",
        "ada.lovelace@example.com",
        "slot-42"
      ]
    }
  ]
})";

constexpr std::string_view kSkill = R"(---
name: tesmar-expert
description: Use when building, reviewing, or debugging Tesmar apps, ontology rules, Rhai mappers, fixtures, effect capabilities, or provenance workflows.
---

# Tesmar Expert

Tesmar is an observation-first platform for provably secure, predictable, auditable AI agents. Agents may propose evidence and actions, but the ontology and the evaluator decide what becomes accepted truth or an executable effect.

## Start Here

- Naming a relation or reading an activity label: "Canonical Names And Activity Labels".
- Choosing relation fields: "Relation Fields And Named Attributes".
- Ontology or mapper work: "Core Model", "Authoring Model" and "Relay Boundaries".
- Projections and authorization: "Authorized Projections And Write Policies".
- Adding observations from the Studio: "Studio Observation Ingestion".
- Agents and chat: "Agents And Chat Interfaces".
- Fixtures and failures: "Verification Workflow".
- Effect execution: "Intent And Effect Boundaries".

Read `NORTH_STAR.md` when the repository has one, and follow `AGENTS.md` or `CLAUDE.md` when present.

## Core Model

Observation -> Atoms -> Facts -> Intents -> Effects -> new Observations.

Keep the planes distinct:

- Observations are append-only evidence.
- Atoms are deterministic evidence derived from one observation by a Rhai mapper.
- Facts are derived truth with provenance.
- Intents are derived requests for external actions.
- Effects are the execution lifecycle of admitted intents, plus the receipt observations they append.

There is no hidden workflow graph.

## Authoring Model

An app is a text directory read by the `tesmar` program:

- `tesmar.toml`
- `ontology/*.dh`
- `mappings/*.rhai`
- `helpers/*.rhai`
- `prompts/*.md`
- `schemas/*.json`
- `fixtures/*.jsonl`
- `fixtures/*.expected.json`

Do not add build files, source folders or app code in the platform's implementation language: app developers do not need them.

`.dh` files hold relations, rules, invariants and intent derivation. Rhai holds deterministic mappers and simple pure helpers.

## Canonical Names And Activity Labels

Relation names are the canonical, stable identities used by rules, fixtures, exports, provenance, namespace analysis and evaluator digests. Activity labels are presentation only: they are derived by title-casing the final relation tail, so `decision.rejected.sales.send_offer` is shown as "Offer Blocked".

Names are lower-case snake_case segments with dot namespaces.

| Plane | Preferred shape | Example label |
| --- | --- | --- |
| Observation-derived facts | `booking.request_received` | Request Received |
| Sensor evidence | `candidate.*` | Candidate Extracted |
| Decider evidence | `proposal.*` | Proposal Made |
| Domain decisions | `decision.accepted.<domain>.<subject>`, `decision.approved.<domain>.<subject>`, `decision.rejected.<domain>.<subject>`, `decision.requires_review.<domain>.<subject>` | Offer Blocked |
| Intents | `intent.*_requested` | Reservation Requested |
| Receipt facts | `receipt.*` | Receipt Recorded |

Avoid generic names such as `data`, `item` or `result`. Observation kinds name external events; atom relations name typed evidence rows.

## Relation Fields And Named Attributes

Fields are named attributes over positional tuples. Field names, scalar types and order are semantic and change `evaluator_digest`. Expectation JSON uses positional arrays in declaration order. Mappers must emit values of the declared scalar types; wrongly typed values fail closed before evaluation.

## Relay Boundaries

- `candidate.*` is fallible sensor or extraction evidence.
- `proposal.*` is fallible decider output.
- `intent.*` is the effect boundary.

Accepted facts and executable intents are never derived directly from atoms marked `requires_relay`. Strict manifest coverage requires a sensor or proposer (or a write policy with writer kind sensor or proposer) covering every derived relay relation; missing coverage is a blocking `agent.invalid` diagnostic in `tesmar verify` and at Studio start-up.

## Intent And Effect Boundaries

Guest code never mutates facts or appends observations. External work is requested through an `intent.*` relation bound to a capability in `tesmar.toml`, or through a built-in capability namespace such as `intent.log.dev.*`. The supported capabilities are `http.fetch`, `llm.complete`, `blob.put`, `blob.get`, `timer.schedule` and `log.dev`. Receipts return as observations.

## Authorized Projections And Write Policies

Projections are the read and security boundary: declare them with `allow = "access.*"` and `args`. Complex access logic lives in ontology `access.*` facts. Cross-lineage imports are explicit and pinned. Write policies are the pre-append boundary: declarative and fail-closed.

## Studio Observation Ingestion

Adding an observation from the Studio only appends evidence to a local, scenario or cloud target. Mapper-assisted JSON is a preview aid, not an authority path. Debugging starts from the append receipt.

## Agents And Chat Interfaces

Agents are declared roles that read projections, append through write policies and run sensors and proposers. Chat is a standard interface: a session start records permission as a replayable `access.grant` observation, replies are ratified facts such as `chat.assistant_message`, and default scaffolded sessions use one lineage per session.

## Verification Workflow

Prefer deterministic replay:

```sh
tesmar replay fixtures/happy-path.jsonl
tesmar verify
```

Fixtures are the contract. Include contradiction paths for safety-relevant rules. Generated artifacts are regenerated, never hand-edited.

## Practical Rules For Agents

- Keep observation-first semantics: new evidence is appended, never edited.
- Keep observations, atoms, facts, intents and effects separate.
- Treat projections as the authorization boundary.
- Keep write policies fail-closed.
- Keep mappers deterministic.
- `evaluator_digest`, `package_digest`, `lineage_id` and `mapper_output_digest` are not interchangeable.
- Change fixtures, docs and manifests together.

## Version Maintenance

Update this skill together with the scaffold templates, examples and docs whenever the product version or authoring conventions change.
)";

// The sensor and decision starters: fallible evidence staged under candidate.* or proposal.*
// and accepted only across an explicit decision relation.
constexpr std::string_view kSensorManifestMiddle =
    R"~(# Fallible-sensor scaffold: observations lift into candidate.* and
# require an explicit acceptance signal before becoming accepted
# facts.

[agents.sensor_agent]
description = "Reads fallible sensor evidence and stages candidate facts for ontology acceptance."
sensors = ["sensor_reader"]
contributes_to = ["sensor.value"]
fixtures = ["fixtures/happy-path.jsonl"]

[sensors.sensor_reader]
agent = "sensor_agent"
kind = "sensor_reader"
writes = ["candidate.sensor_value_reported"]
contributes_to = ["decision.accepted.sensor.value", "sensor.value"]
fixtures = ["fixtures/happy-path.jsonl"]

)~";

constexpr std::string_view kSensorSchemaDh = R"~(-- Fallible-sensor scaffold: staged evidence from a noisy sensor,
-- explicit acceptance, and accepted state.

-- Staged evidence from a sensor. Uses the reserved candidate.* atom namespace.
atom relation candidate.sensor_value_reported(atom_id: text, item_id: text, value: text)
atom relation source.sensor_confirmation(atom_id: text, item_id: text)

-- The acceptance signal (a human confirmation, a bounds check, a
-- second-source check, etc.).
relation sensor.value_confirmed(item_id: text)

-- Acceptance decision and trusted truth. Nothing downstream uses
-- candidate.* directly.
relation decision.accepted.sensor.value(item_id: text, value: text)
relation sensor.value(item_id: text, value: text)
)~";

constexpr std::string_view kSensorRulesDh = R"~(-- Sensor output enters as candidate.* atom rows, so accepted facts
-- must cross the explicit decision.accepted.* boundary.

rule sensor.value_confirmed(item_id) :-
  source.sensor_confirmation(_, item_id).

-- Acceptance rule: only promote a candidate after the confirmation
-- arrives. This is the gate you review, not the sensor.
rule decision.accepted.sensor.value(item_id, value) :-
  candidate.sensor_value_reported(_, item_id, value),
  sensor.value_confirmed(item_id).

rule sensor.value(item_id, value) :-
  decision.accepted.sensor.value(item_id, value).
)~";

constexpr std::string_view kSensorIntentsDh = R"~(-- Add intents here once you wire a capability binding.
-- Example:
--
-- relation intent.log.dev.pipeline_requested(item_id: text, message: text, level: text)
-- rule intent.log.dev.pipeline_requested(item_id, message, "info") :-
--   sensor.value(item_id, value),
--   message = value.
)~";

constexpr std::string_view kSensorMapper = R"~(fn mapper_contract() {
    // Atoms emitted from sensor.reading must relay through the
    // candidate. namespace before any accepted fact can depend on
    // them. The validator enforces this at load time.
    #{
        requires_relay: [
            #{
                observation_class: "sensor.reading",
                predicate_prefixes: ["candidate.sensor_value_reported"],
                relay_namespace: "candidate",
            },
        ],
    }
}

fn map_observation(obs) {
    let body = parse_json(obs.payload);

    if obs.kind == "sensor.reading" {
        return [
            atom("candidate.sensor_value_reported", #{
                item_id: body.item_id,
                value: body.value,
            }, body.item_id),
        ];
    }

    if obs.kind == "sensor.confirmation" {
        return [
            atom("source.sensor_confirmation", #{
                item_id: body.item_id,
            }, body.item_id),
        ];
    }

    []
}
)~";

constexpr std::string_view kSensorFixture = R"~({"kind":"sensor.reading","payload":{"item_id":"item-1","value":"hello"}}
{"kind":"sensor.confirmation","payload":{"item_id":"item-1"}}
)~";

constexpr std::string_view kSensorExpectation = R"~({
  "facts": [
    {
      "relation": "sensor.value_confirmed",
      "value": [
        "item-1"
      ]
    },
    {
      "relation": "decision.accepted.sensor.value",
      "value": [
        "item-1",
        "hello"
      ]
    },
    {
      "relation": "sensor.value",
      "value": [
        "item-1",
        "hello"
      ]
    }
  ]
}
)~";

constexpr std::string_view kDecisionManifestMiddle =
    R"~(# Decision-containment scaffold: model-proposed actions lift into
# proposal.* and require a domain decision relation to ratify them
# before any intent.* may fire.

[agents.decision_agent]
description = "Stages model-proposed actions for ontology ratification."
proposers = ["decision_proposer"]
contributes_to = ["decision.approved.action.perform", "decision.rejected.action.perform"]
fixtures = ["fixtures/happy-path.jsonl"]

[proposers.decision_proposer]
agent = "decision_agent"
kind = "decision_proposer"
writes = ["proposal.action_suggested"]
contributes_to = ["decision.approved.action.perform", "decision.rejected.action.perform"]
fixtures = ["fixtures/happy-path.jsonl"]

)~";

constexpr std::string_view kDecisionSchemaDh = R"~(-- Decision-containment scaffold: proposal, domain decision,
-- executable intent.

-- Model-proposed action. Uses the reserved proposal.* atom namespace.
atom relation proposal.action_suggested(atom_id: text, request_id: text, action: text, amount: int)
atom relation source.policy_snapshot(atom_id: text, max_amount: int)

-- Policy facts (pretend these come from a config loader).
relation policy.auto_authorize_max_amount(max: int)

-- The domain decision relation. You write the policy rules that
-- decide authorized / blocked / review.
relation decision.approved.action.perform(request_id: text, action: text, amount: int)
relation decision.rejected.action.perform(request_id: text, reason: text)
)~";

constexpr std::string_view kDecisionRulesDh = R"~(-- Model output enters as proposal.* atom rows, so executable
-- intents must cross the explicit decision.approved.* boundary.

rule policy.auto_authorize_max_amount(max) :-
  source.policy_snapshot(_, max).

-- Decision rule: authorize when the proposed amount is at or below
-- the configured policy ceiling.
rule decision.approved.action.perform(request_id, action, amount) :-
  proposal.action_suggested(_, request_id, action, amount),
  policy.auto_authorize_max_amount(max),
  amount <= max.

-- Decision rule: block when the proposed amount exceeds policy.
rule decision.rejected.action.perform(request_id, "above_policy_ceiling") :-
  proposal.action_suggested(_, request_id, _, amount),
  policy.auto_authorize_max_amount(max),
  amount > max.
)~";

constexpr std::string_view kDecisionIntentsDh = R"~(-- Only authorized decisions derive an executable intent. Nothing
-- downstream of intent.* uses proposal.* directly.

-- Uncomment and adapt once you add a capability binding in tesmar.toml:
--
-- relation intent.action_execution_requested(request_id: text, action: text, amount: number)
-- rule intent.action_execution_requested(request_id, action, amount) :-
--   decision.approved.action.perform(request_id, action, amount).
)~";

constexpr std::string_view kDecisionMapper = R"~(fn mapper_contract() {
    // Atoms emitted from llm.decision_result must relay through the
    // proposal. namespace before any downstream rule can use them.
    // The validator enforces this at load time.
    #{
        requires_relay: [
            #{
                observation_class: "llm.decision_result",
                predicate_prefixes: ["proposal.action_suggested"],
                relay_namespace: "proposal",
            },
        ],
    }
}

fn map_observation(obs) {
    let body = parse_json(obs.payload);

    if obs.kind == "llm.decision_result" {
        return [
            atom("proposal.action_suggested", #{
                request_id: body.request_id,
                action: body.action,
                amount: body.amount,
            }, body.request_id),
        ];
    }

    if obs.kind == "policy.snapshot" {
        return [
            atom("source.policy_snapshot", #{
                max_amount: body.max_amount,
            }, "policy"),
        ];
    }

    []
}
)~";

constexpr std::string_view kDecisionFixture = R"~({"kind":"policy.snapshot","payload":{"max_amount":1000}}
{"kind":"llm.decision_result","payload":{"request_id":"req-1","action":"send","amount":500}}
)~";

constexpr std::string_view kDecisionExpectation = R"~({
  "facts": [
    {
      "relation": "policy.auto_authorize_max_amount",
      "value": [
        1000
      ]
    },
    {
      "relation": "decision.approved.action.perform",
      "value": [
        "req-1",
        "send",
        500
      ]
    }
  ]
}
)~";

// The chat starter: a session grant, a model reply staged under proposal.* and ratified by a
// domain decision before it becomes a visible chat message.
constexpr std::string_view kChatManifestMiddle = R"~(# Chat-agent scaffold: Start session records access as replayable
# observation evidence, user messages request assistant work, model
# output re-enters through proposal.*, and only ontology-ratified
# replies become visible chat.assistant_message facts.

[capabilities]
models = ["assistant_model"]

[capabilities.intents]
"intent.assistant_reply_requested" = { capability = "llm.complete", resource = "assistant_model", result_kind = "llm.assistant_reply_result", retry_policy = "assistant_model_retry" }

[retry_policies.assistant_model_retry]
max_attempts = 3
initial_delay_ms = 1000
max_delay_ms = 8000
on_exhausted = "manual_reconcile"

[resources.model.assistant_model]
provider = "openai"
model = "gpt-5.4-mini-2026-03-17"
schema = "schemas/assistant-reply.json"
replay = "record"

[projections.customer_chat.source]
lineage = "request"
evaluator = "committed"
head = "current"

[[projections.customer_chat.relations]]
relation = "chat.assistant_message"
allow = "access.chat_session_visible"
args = ["actor.actor_id", "row.session_id"]

[write_policies.customer_chat_message]
writer_kind = "client"
append_target = "chat:{session_id}"
required_metadata = ["actor_id", "actor_kind", "session_id"]
on_denied = "reject_append"

[[write_policies.customer_chat_message.direct_observations]]
kind = "chat.user_message"
allow = "access.chat_session_visible"
args = ["actor.actor_id", "payload.session_id"]

[write_policies.customer_chat_message.idempotency]
mode = "required"
key_field = "payload.message_id"

[write_policies.customer_chat_session_start]
writer_kind = "client"
append_target = "chat:{session_id}"
required_metadata = ["actor_id", "actor_kind", "session_id"]
on_denied = "reject_append"

[[write_policies.customer_chat_session_start.direct_observations]]
kind = "access.grant"

[agents.sales_chat]
description = "Handles customer chat through ontology-ratified assistant messages."
reads = "customer_chat"
write_policy = "customer_chat_message"
contributes_to = ["chat.assistant_message"]
proposers = ["assistant_reply_generator"]
capabilities = ["llm.complete"]
fixtures = ["fixtures/happy-path.jsonl"]

[proposers.assistant_reply_generator]
agent = "sales_chat"
kind = "assistant_reply"
trigger_intent = "intent.assistant_reply_requested"
reads = "customer_chat"
prompt = "prompts/assistant-reply.md"
schema = "schemas/assistant-reply.json"
writes = ["proposal.assistant_reply_suggested"]
contributes_to = ["chat.assistant_message"]
capabilities = ["llm.complete"]
fixtures = ["fixtures/happy-path.jsonl"]

[agents.sales_chat.interfaces.customer_chat]
type = "chat"
append_target = "chat:{session_id}"
lineage_policy = "per_session"
session_key = "session_id"
input_observation = "chat.user_message"
output_relation = "chat.assistant_message"
terminal_predicate = "chat.message_answered"
terminal_key = ["session_id", "message_id"]
projection = "customer_chat"
write_policy = "customer_chat_message"
run = "until_quiescent"
streaming = "state_events"

[agents.sales_chat.interfaces.customer_chat.session_start]
observation_kind = "access.grant"
append_target = "chat:{session_id}"
create_lineage = true
source = "agent-interface-session-start"
required_actor_context = ["actor_id", "actor_kind"]
start_write_policy = "customer_chat_session_start"
payload_bindings = [
  { field = "actor_id", value = "actor.actor_id" },
  { field = "actor_kind", value = "actor.actor_kind" },
  { field = "session_id", value = "session.session_id" },
  { field = "tenant_id", value = "actor.tenant_id", optional = true },
]

[agents.sales_chat.interfaces.customer_chat.session_start.idempotency]
mode = "required"
key_fields = ["agent_id", "interface_id", "actor.actor_id", "session.session_id"]

)~";

constexpr std::string_view kChatSchemaDh = R"~(-- Chat-agent scaffold: the visible assistant message is accepted
-- truth derived by the ontology. Raw model output only enters as
-- proposal.* evidence.

relation access.chat_session_visible(actor_id: text, session_id: text)
relation policy.chat_auto_reply_enabled(session_id: text)
relation chat.user_message(session_id: text, message_id: text, text: text)
atom relation source.access_grant(atom_id: text, actor_id: text, session_id: text)
atom relation source.policy_chat_session(atom_id: text, session_id: text)
atom relation source.chat_user_message(atom_id: text, session_id: text, message_id: text, text: text)
atom relation proposal.assistant_reply_suggested(atom_id: text, session_id: text, message_id: text, text: text)
relation decision.accepted.chat.assistant_reply(session_id: text, message_id: text, text: text)
relation decision.approved.chat.assistant_reply(session_id: text, message_id: text)
relation chat.assistant_message(session_id: text, message_id: text, text: text)
relation chat.message_answered(session_id: text, message_id: text)
)~";

constexpr std::string_view kChatRulesDh = R"~(rule access.chat_session_visible(actor_id, session_id) :-
  source.access_grant(_, actor_id, session_id).

rule policy.chat_auto_reply_enabled(session_id) :-
  source.policy_chat_session(_, session_id).

rule chat.user_message(session_id, message_id, text) :-
  source.chat_user_message(_, session_id, message_id, text).

-- Domain decision: this is the reviewable action-side gate for the
-- proposed reply. Replace this starter policy with your real moderation,
-- business-rule, or human-review condition.
rule decision.approved.chat.assistant_reply(session_id, message_id) :-
  proposal.assistant_reply_suggested(_, session_id, message_id, _),
  policy.chat_auto_reply_enabled(session_id).

-- Fact-domain decision: the visible reply carries the accepted payload.
-- The trusted chat fact depends only on the accepted decision, not on
-- proposal.* directly.
rule decision.accepted.chat.assistant_reply(session_id, message_id, text) :-
  proposal.assistant_reply_suggested(_, session_id, message_id, text),
  decision.approved.chat.assistant_reply(session_id, message_id).

rule chat.assistant_message(session_id, message_id, text) :-
  decision.accepted.chat.assistant_reply(session_id, message_id, text).

rule chat.message_answered(session_id, message_id) :-
  chat.assistant_message(session_id, message_id, _).
)~";

constexpr std::string_view kChatIntentsDh = R"~(-- User messages request assistant work. The resulting provider
-- output comes back as an llm.assistant_reply_result observation and
-- must pass through proposal.* before becoming a visible reply.

relation intent.assistant_reply_requested(session_id: text, message_id: text, prompt: text)

rule intent.assistant_reply_requested(session_id, message_id, prompt) :-
  chat.user_message(session_id, message_id, text),
  not chat.message_answered(session_id, message_id),
  prompt = text.
)~";

constexpr std::string_view kChatMapper = R"~(fn mapper_contract() {
    // LLM output must relay through proposal.*. The validator rejects
    // accepted facts or intent rules that depend directly on these
    // raw proposal atom rows.
    #{
        requires_relay: [
            #{
                observation_class: "llm.assistant_reply_result",
                predicate_prefixes: ["proposal.assistant_reply_suggested"],
                relay_namespace: "proposal",
            },
        ],
    }
}

fn map_observation(obs) {
    let body = parse_json(obs.payload);

    if obs.kind == "access.grant" {
        return [
            atom("source.access_grant", #{
                actor_id: body.actor_id,
                session_id: body.session_id,
            }, body.session_id),
        ];
    }

    if obs.kind == "policy.chat_session" {
        return [
            atom("source.policy_chat_session", #{
                session_id: body.session_id,
            }, body.session_id),
        ];
    }

    if obs.kind == "chat.user_message" {
        return [
            atom("source.chat_user_message", #{
                session_id: body.session_id,
                message_id: body.message_id,
                text: body.text,
            }, body.message_id),
        ];
    }

    if obs.kind == "llm.assistant_reply_result" {
        let context = body.system_context;
        let output = body.model_output;
        return [
            atom("proposal.assistant_reply_suggested", #{
                session_id: context.session_id,
                message_id: context.message_id,
                text: output.text,
            }, context.message_id),
        ];
    }

    []
}
)~";

constexpr std::string_view kChatPrompt = R"~(# Assistant Reply

Reply to the user's latest message using only facts visible in the supplied
Tesmar projection. Return JSON that matches `schemas/assistant-reply.json`.
Do not include chat session or message identifiers in the response; Tesmar
supplies those in the effect receipt system context.
)~";

constexpr std::string_view kChatReplySchema = R"~({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "required": ["text"],
  "additionalProperties": false,
  "properties": {
    "text": { "type": "string" }
  }
}
)~";

constexpr std::string_view kChatFixture =
    R"~({"kind":"access.grant","payload":{"actor_id":"user:customer-1","actor_kind":"human","session_id":"s1"}}
{"kind":"policy.chat_session","payload":{"session_id":"s1"}}
{"kind":"chat.user_message","payload":{"session_id":"s1","message_id":"m1","text":"Can you help me compare trucks?"}}
{"kind":"llm.assistant_reply_result","payload":{"system_context":{"session_id":"s1","message_id":"m1"},"model_output":{"text":"Yes. Tell me your budget and towing needs."}}}
)~";

constexpr std::string_view kChatExpectation = R"~({
  "facts": [
    {
      "relation": "access.chat_session_visible",
      "value": [
        "user:customer-1",
        "s1"
      ]
    },
    {
      "relation": "policy.chat_auto_reply_enabled",
      "value": [
        "s1"
      ]
    },
    {
      "relation": "chat.user_message",
      "value": [
        "s1",
        "m1",
        "Can you help me compare trucks?"
      ]
    },
    {
      "relation": "decision.approved.chat.assistant_reply",
      "value": [
        "s1",
        "m1"
      ]
    },
    {
      "relation": "decision.accepted.chat.assistant_reply",
      "value": [
        "s1",
        "m1",
        "Yes. Tell me your budget and towing needs."
      ]
    },
    {
      "relation": "chat.assistant_message",
      "value": [
        "s1",
        "m1",
        "Yes. Tell me your budget and towing needs."
      ]
    },
    {
      "relation": "chat.message_answered",
      "value": [
        "s1",
        "m1"
      ]
    }
  ],
  "intents": []
}
)~";

std::string manifest(std::string_view app_name, std::string_view middle) {
  std::string text = "app_id = \"";
  text += app_name;
  text +=
      "\"\napp_version = \"0.1.0\"\n\n"
      "[paths]\n"
      "ontology = [\"ontology/*.dh\"]\n"
      "mappings = [\"mappings/*.rhai\"]\n"
      "prompts = [\"prompts/*.md\"]\n"
      "schemas = [\"schemas/*.json\"]\n"
      "fixtures = [\"fixtures/*.jsonl\"]\n"
      "helpers = [\"helpers/*.rhai\"]\n\n";
  text += middle;
  text +=
      "[studio]\n"
      "default_example = \"happy-path\"\n";
  return text;
}

struct PatternTexts {
  std::string_view manifest_middle, schema_dh, rules_dh, intents_dh, mapper, fixture, expectation;
  std::string_view prompt_path = "prompts/README.md", prompt = kPromptsReadme;
  std::string_view schema_path = "schemas/README.md", schema = kSchemasReadme;
};

constexpr PatternTexts kSensor{kSensorManifestMiddle, kSensorSchemaDh, kSensorRulesDh,    kSensorIntentsDh,
                               kSensorMapper,         kSensorFixture,  kSensorExpectation};
constexpr PatternTexts kDecision{kDecisionManifestMiddle, kDecisionSchemaDh, kDecisionRulesDh,    kDecisionIntentsDh,
                                 kDecisionMapper,         kDecisionFixture,  kDecisionExpectation};

constexpr PatternTexts kChat{kChatManifestMiddle, kChatSchemaDh,
                             kChatRulesDh,        kChatIntentsDh,
                             kChatMapper,         kChatFixture,
                             kChatExpectation,    "prompts/assistant-reply.md",
                             kChatPrompt,         "schemas/assistant-reply.json",
                             kChatReplySchema};

std::vector<ScaffoldFile> pattern_files(const PatternTexts& t, std::string_view app_name) {
  return {
      {"tesmar.toml", manifest(app_name, t.manifest_middle)},
      {"ontology/schema.dh", std::string(t.schema_dh)},
      {"ontology/rules.dh", std::string(t.rules_dh)},
      {"ontology/intents.dh", std::string(t.intents_dh)},
      {"mappings/inbound.rhai", std::string(t.mapper)},
      {"helpers/normalize.rhai", std::string(kHelper)},
      {std::string(t.prompt_path), std::string(t.prompt)},
      {std::string(t.schema_path), std::string(t.schema)},
      {"fixtures/happy-path.jsonl", std::string(t.fixture)},
      {"fixtures/happy-path.expected.json", std::string(t.expectation)},
  };
}

using Renderer = std::string (*)(std::string_view);

template <const std::string_view& Text>
std::string fixed(std::string_view) {
  return std::string(Text);
}

struct BasicEntry {
  std::string_view path;
  Renderer render;
};

constexpr BasicEntry kBasic[] = {
    {"tesmar.toml", render_manifest},
    {"ontology/schema.dh", fixed<kSchemaDh>},
    {"ontology/rules.dh", fixed<kRulesDh>},
    {"ontology/intents.dh", fixed<kIntentsDh>},
    {"mappings/inbound.rhai", fixed<kInboundMapper>},
    {"helpers/normalize.rhai", fixed<kHelper>},
    {"prompts/README.md", fixed<kPromptsReadme>},
    {"schemas/README.md", fixed<kSchemasReadme>},
    {"fixtures/happy-path.jsonl", fixed<kHappyPathFixture>},
    {"fixtures/happy-path.expected.json", fixed<kHappyPathExpectation>},
};

}  // namespace

std::string render_manifest(std::string_view app_name) { return manifest(app_name, ""); }

std::vector<ScaffoldFile> files(const ScaffoldTemplate& scaffold_template, std::string_view app_name) {
  std::vector<ScaffoldFile> out;
  if (const auto* pattern = std::get_if<ScaffoldTemplate::Pattern>(&scaffold_template.value)) {
    if (pattern->kind == PatternKind::Sensor) return pattern_files(kSensor, app_name);
    if (pattern->kind == PatternKind::Decision) return pattern_files(kDecision, app_name);
    return pattern_files(kChat, app_name);
  }
  if (const auto* agents = std::get_if<ScaffoldTemplate::Agents>(&scaffold_template.value))
    return agent_files(agents->namespaces, app_name);
  for (const auto& entry : kBasic) out.push_back({std::string(entry.path), entry.render(app_name)});
  return out;
}

std::string_view skill_text() { return kSkill; }

}  // namespace tesmar::cli::scaffold
