fn map_observation(obs) {
    if obs.kind == "scaffold.seed" {
        let payload = parse_json(obs.payload);
        [
            atom("source.scaffold_seed", #{
                item_id: payload.item_id,
                detail: payload.detail,
            }, payload.item_id),
        ]
    } else {
        []
    }
}
