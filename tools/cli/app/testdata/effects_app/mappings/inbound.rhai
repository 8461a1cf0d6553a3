fn map_observation(obs) {
    let payload = parse_json(obs.payload);
    if obs.kind == "job.request" {
        [atom("source.job", #{ job_id: payload.job_id, fire_at_ms: payload.fire_at_ms }, payload.job_id)]
    } else if obs.kind == "effect.result" {
        let body = if payload.response.body == () { "" } else { payload.response.body };
        [atom("source.fetch_result", #{ status: payload.response.status, body: body }, obs.ref)]
    } else if obs.kind == "job.wake" {
        [atom("source.woke", #{ job_id: obs.ref }, obs.ref)]
    } else {
        []
    }
}
