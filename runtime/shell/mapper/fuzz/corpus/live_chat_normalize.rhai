fn normalize_text(value) {
    value
}
