"""The contracts between the daemon and the engine."""

__all__: list[str] = []
