"""pellar_navlet: lineage, data tests and root causes for data-science code, and a data-testing library."""

__all__: list[str] = []
