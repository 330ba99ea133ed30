"""The records of what the engine finds in user code."""

__all__: list[str] = []
