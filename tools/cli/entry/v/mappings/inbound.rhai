fn map_observation(obs) {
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
