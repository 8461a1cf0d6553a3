fn map_observation(obs) {
    if obs.kind == "order.placed" {
        let payload = parse_json(obs.payload);
        [
            atom("source.order", #{
                customer: payload.customer,
                amount: payload.amount,
            }, payload.order_id),
        ]
    } else if obs.kind == "order.refunded" {
        let payload = parse_json(obs.payload);
        [
            atom("source.refund", #{ customer: payload.customer }, payload.order_id),
        ]
    } else {
        []
    }
}
