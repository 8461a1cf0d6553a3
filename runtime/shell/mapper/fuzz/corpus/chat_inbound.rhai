fn mapper_contract() {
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
