"""The engine's implementations of its contracts."""

__all__: list[str] = []
