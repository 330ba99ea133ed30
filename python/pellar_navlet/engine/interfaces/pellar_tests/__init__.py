"""The native test contract (in `base_test`)."""

__all__: list[str] = []
