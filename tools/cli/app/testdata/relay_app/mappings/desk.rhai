fn map_observation(obs) {
    let p = parse_json(obs.payload);
    if obs.kind == "desk.ticket" {
        return [
            atom("source.ticket", #{ ticket: p.ticket, topic: p.topic }, p.ticket),
            atom("candidate.topic", #{ ticket: p.ticket, topic: p.topic }, p.ticket),
        ];
    }
    if obs.kind == "desk.draft" { return [atom("proposal.reply", #{ ticket: p.ticket, text: p.text }, p.ticket)]; }
    if obs.kind == "desk.veto" { return [atom("source.veto", #{ ticket: p.ticket }, p.ticket)]; }
    if obs.kind == "manual.contradiction_resolution" {
        return [atom("source.resolved", #{ ticket: p.value[0] }, p.contradiction_id)];
    }
    []
}
