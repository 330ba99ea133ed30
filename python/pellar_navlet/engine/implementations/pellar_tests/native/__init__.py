"""The native tests: z-score outliers and logic-rule violations."""

__all__: list[str] = []
