fn normalize_email(email) {
    let normalized = email;
    normalized.trim();
    normalized.to_lower()
}
