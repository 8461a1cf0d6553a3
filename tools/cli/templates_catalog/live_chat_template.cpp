// The files of the built-in live chat template, written byte for byte when a workspace is
// created from "basic-live-chat" without a template source checkout. The manifest's first line
// is its app_id line, which creation replaces with the new workspace's own.
#include "cli/templates_catalog/templates_catalog.hpp"

namespace tesmar::cli::templates_catalog {
namespace {

constexpr std::string_view kFixturesHappyPathExpectedJson = R"tpl({
  "facts": [
    {
      "relation": "access.chat_session_visible",
      "value": ["user:local", "s1"]
    },
    {
      "relation": "chat.user_message",
      "value": ["s1", "m1", "Hello. Can you help me get started?"]
    },
    {
      "relation": "decision.accepted.chat.assistant_reply_text",
      "value": ["s1", "m1", "Yes. Tell me what you want to build and I will help you shape it."]
    },
    {
      "relation": "decision.approved.chat.assistant_reply",
      "value": ["s1", "m1"]
    },
    {
      "relation": "chat.assistant_message",
      "value": ["s1", "m1", "Yes. Tell me what you want to build and I will help you shape it."]
    },
    {
      "relation": "chat.message_answered",
      "value": ["s1", "m1"]
    }
  ]
}
)tpl";

constexpr std::string_view kFixturesHappyPathJsonl =
    R"tpl({"kind":"access.grant","payload":{"actor_id":"user:local","actor_kind":"human","session_id":"s1"}}
{"kind":"chat.user_message","payload":{"session_id":"s1","message_id":"m1","text":"Hello. Can you help me get started?"}}
{"kind":"llm.assistant_reply_result","payload":{"system_context":{"session_id":"s1","message_id":"m1"},"model_output":{"text":"Yes. Tell me what you want to build and I will help you shape it."}}}
)tpl";

constexpr std::string_view kHelpersNormalizeRhai = R"tpl(fn normalize_text(value) {
    value
}
)tpl";

constexpr std::string_view kTesmarToml = R"tpl(app_id = "basic-live-chat-template"
app_version = "0.1.0"

[paths]
ontology = ["ontology/*.dh"]
mappings = ["mappings/*.rhai"]
prompts = ["prompts/*.md"]
schemas = ["schemas/*.json"]
fixtures = ["fixtures/*.jsonl"]
helpers = ["helpers/*.rhai"]

# Basic live chat template: user messages request LLM assistance, model output
# re-enters as proposal evidence, and deliberately permissive starter rules
# admit then approve visible assistant replies.

[capabilities]
models = ["assistant_model"]

[capabilities.intents]
"intent.assistant_reply_requested" = { capability = "llm.complete", resource = "assistant_model", result_kind = "llm.assistant_reply_result" }

[resources.model.assistant_model]
provider = "openai"
model = "gpt-5.4-mini-2026-03-17"
credential_ref = "OPENAI_API_KEY"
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

[agents.assistant_chat]
description = "Handles a basic chat session through ontology-ratified assistant messages."
reads = "customer_chat"
write_policy = "customer_chat_message"
contributes_to = ["chat.assistant_message"]
proposers = ["assistant_reply_generator"]
capabilities = ["llm.complete"]
fixtures = ["fixtures/happy-path.jsonl"]

[proposers.assistant_reply_generator]
agent = "assistant_chat"
kind = "assistant_reply"
trigger_intent = "intent.assistant_reply_requested"
reads = "customer_chat"
prompt = "prompts/assistant-reply.md"
schema = "schemas/assistant-reply.json"
writes = ["proposal.assistant_reply_suggested"]
contributes_to = [
  "decision.accepted.chat.assistant_reply_text",
  "decision.approved.chat.assistant_reply",
]
capabilities = ["llm.complete"]
fixtures = ["fixtures/happy-path.jsonl"]

[agents.assistant_chat.interfaces.customer_chat]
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

[agents.assistant_chat.interfaces.customer_chat.session_start]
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

[agents.assistant_chat.interfaces.customer_chat.session_start.idempotency]
mode = "required"
key_fields = ["agent_id", "interface_id", "actor.actor_id", "session.session_id"]

[studio]
default_example = "happy-path"
)tpl";

constexpr std::string_view kMappingsInboundRhai = R"tpl(fn mapper_contract() {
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
)tpl";

constexpr std::string_view kOntologyIntentsDh =
    R"tpl(relation intent.assistant_reply_requested(session_id: text, message_id: text, prompt: text)

rule intent.assistant_reply_requested(session_id, message_id, prompt) :-
  chat.user_message(session_id, message_id, text),
  not chat.message_answered(session_id, message_id),
  prompt = text.
)tpl";

constexpr std::string_view kOntologyRulesDh = R"tpl(rule access.chat_session_visible(actor_id, session_id) :-
  source.access_grant(_, actor_id, session_id).

rule chat.user_message(session_id, message_id, text) :-
  source.chat_user_message(_, session_id, message_id, text).

-- Starter policy: accept every proposed assistant reply as visible text.
-- Replace this rule with moderation, business policy, or human review when
-- you need tighter boundaries.
rule decision.accepted.chat.assistant_reply_text(session_id, message_id, text) :-
  proposal.assistant_reply_suggested(_, session_id, message_id, text).

-- Starter policy: approve every accepted assistant reply for publication.
rule decision.approved.chat.assistant_reply(session_id, message_id) :-
  decision.accepted.chat.assistant_reply_text(session_id, message_id, _).

rule chat.assistant_message(session_id, message_id, text) :-
  decision.accepted.chat.assistant_reply_text(session_id, message_id, text),
  decision.approved.chat.assistant_reply(session_id, message_id).

rule chat.message_answered(session_id, message_id) :-
  chat.assistant_message(session_id, message_id, reply_text).
)tpl";

constexpr std::string_view kOntologySchemaDh =
    R"tpl(-- Basic live chat template: raw LLM output is proposal evidence, while visible
-- assistant replies are ontology-ratified facts.

atom relation source.access_grant(atom_id: text, actor_id: text, session_id: text)
atom relation source.chat_user_message(atom_id: text, session_id: text, message_id: text, text: text)
atom relation proposal.assistant_reply_suggested(atom_id: text, session_id: text, message_id: text, text: text)

relation access.chat_session_visible(actor_id: text, session_id: text)
relation chat.user_message(session_id: text, message_id: text, text: text)
relation decision.accepted.chat.assistant_reply_text(session_id: text, message_id: text, text: text)
relation decision.approved.chat.assistant_reply(session_id: text, message_id: text)
relation chat.assistant_message(session_id: text, message_id: text, text: text)
relation chat.message_answered(session_id: text, message_id: text)
)tpl";

constexpr std::string_view kPromptsAssistantReplyMd = R"tpl(# Assistant Reply

Reply to the user's latest message using only facts visible in the supplied
Tesmar projection. Return JSON that matches `schemas/assistant-reply.json`.
Do not include chat session or message identifiers in the response; Tesmar
supplies those in the effect receipt system context.
)tpl";

constexpr std::string_view kSchemasAssistantReplyJson = R"tpl({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "object",
  "required": ["text"],
  "additionalProperties": false,
  "properties": {
    "text": { "type": "string" }
  }
}
)tpl";

constexpr EmbeddedTemplateFile kFiles[] = {
    {"fixtures/happy-path.expected.json", kFixturesHappyPathExpectedJson},
    {"fixtures/happy-path.jsonl", kFixturesHappyPathJsonl},
    {"helpers/normalize.rhai", kHelpersNormalizeRhai},
    {"tesmar.toml", kTesmarToml},
    {"mappings/inbound.rhai", kMappingsInboundRhai},
    {"ontology/intents.dh", kOntologyIntentsDh},
    {"ontology/rules.dh", kOntologyRulesDh},
    {"ontology/schema.dh", kOntologySchemaDh},
    {"prompts/assistant-reply.md", kPromptsAssistantReplyMd},
    {"schemas/assistant-reply.json", kSchemasAssistantReplyJson},
};

}  // namespace

std::span<const EmbeddedTemplateFile> basic_live_chat_template_files() { return kFiles; }

}  // namespace tesmar::cli::templates_catalog
