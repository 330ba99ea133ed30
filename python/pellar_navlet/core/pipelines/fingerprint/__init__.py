"""Dataset fingerprints: compare two tables feature by feature and guess how they relate."""

from pellar_navlet.core.pipelines.fingerprint.fingerprint import (
    FingerprintPipeline,
    FingerprintStep,
    compare_datasets,
    ValidationType,
    guess_table_relations,
)

__all__ = ["FingerprintPipeline", "FingerprintStep", "compare_datasets", "ValidationType", "guess_table_relations"]
