"""Statistical comparison of parent and child data states along the lineage chains of a model."""
