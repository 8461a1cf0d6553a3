fn mapper_contract() {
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
