"""The association-rule engine's helpers."""
