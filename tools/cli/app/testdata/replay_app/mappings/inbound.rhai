fn map_observation(obs) {
    let p = parse_json(obs.payload);
    if obs.kind == "order" {
        [atom("source.order", #{ order_id: p.order_id, customer: p.customer, amount: p.amount }, obs.ref)]
    } else if obs.kind == "flag" {
        [atom("source.flag", #{ customer: p.customer }, obs.ref)]
    } else if obs.kind == "unflag" {
        [atom("source.unflag", #{ customer: p.customer }, obs.ref)]
    } else if obs.kind == "broken" {
        [atom("source.order", #{ order_id: p.missing.field }, obs.ref)]
    } else {
        []
    }
}
