"""The engine's native tests and their registry."""

__all__: list[str] = []
