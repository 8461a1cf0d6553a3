fn map_observation(obs) {
    if obs.kind == "order.placed" {
        let payload = parse_json(obs.payload);
        [atom("source.order", #{ order_id: payload.order_id, remind_at_ms: payload.remind_at_ms }, payload.order_id)]
    } else if obs.kind == "order.reminder" {
        [atom("source.reminder", #{ order_id: obs.ref }, obs.ref)]
    } else {
        []
    }
}
