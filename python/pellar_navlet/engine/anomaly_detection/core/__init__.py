"""The rule engine's core modules; import from the modules themselves."""
