"""Drift and concept-drift measures, their registries and the declarations that fill them."""

from pellar_navlet._native.core.measures.drift_measures import (
    CONCEPT_DRIFT_MEASURES,
    DRIFT_MEASURES,
    DriftMeasure,
    binarguments,
    concept_drift_measure,
    created_expected_new_histogram,
    drift_measure,
    earth_mover_distance,
    jensen_shannon,
    jensen_shannon_distance,
    kl_divergence,
    kolmogorov_smirnov,
    psi,
    scale_range,
    sub_psi,
)

__all__ = [
    "DriftMeasure",
    "DRIFT_MEASURES",
    "CONCEPT_DRIFT_MEASURES",
    "binarguments",
    "drift_measure",
    "concept_drift_measure",
    "scale_range",
    "created_expected_new_histogram",
    "sub_psi",
    "psi",
    "jensen_shannon",
    "kolmogorov_smirnov",
    "earth_mover_distance",
    "jensen_shannon_distance",
    "kl_divergence",
]
