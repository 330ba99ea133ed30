"""The engine's utilities."""

__all__: list[str] = []
