fn mapper_contract() {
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
