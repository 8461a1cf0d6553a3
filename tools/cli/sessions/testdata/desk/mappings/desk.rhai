fn map_observation(obs) {
    let p = parse_json(obs.payload);
    if obs.kind == "desk.message" {
        return [
            atom("source.message", #{ conversation: p.conversation, message_id: p.message_id, text: p.text }, p.message_id),
            atom("proposal.draft", #{ conversation: p.conversation, text: p.text }, p.message_id),
        ];
    }
    if obs.kind == "desk.withdraw" { return [atom("source.withdrawn", #{ message_id: p.message_id }, p.message_id)]; }
    if obs.kind == "desk.start" { return [atom("source.start", #{ conversation: p.conversation }, p.conversation)]; }
    if obs.kind == "kb.note" { return [atom("source.note", #{ note: p.note }, p.note)]; }
    if obs.kind == "desk.verify" { return [atom("source.verified", #{ conversation: p.conversation }, p.conversation)]; }
    if obs.kind == "desk.close" { return [atom("source.closed", #{ conversation: p.conversation }, p.conversation)]; }
    if obs.kind == "desk.reader" {
        return [atom("source.reader", #{ actor_id: p.actor_id, conversation: p.conversation }, p.actor_id)];
    }
    []
}
