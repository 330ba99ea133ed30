"""The categorical-data family; its names are reached in its metrics module."""

__all__: list[str] = []
