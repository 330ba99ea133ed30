"""Logic tests mined as association rules from a data state and judged by a language model."""

from pellar_navlet._native.engine.implementations.test_recommenders.anomaly_detection_test_recommender import (
    MININUM_SAMPLE_SIZE,
    MININUM_SUPPORT,
    AnomalyDetectionTestRecommender,
)

__all__ = ["MININUM_SAMPLE_SIZE", "MININUM_SUPPORT", "AnomalyDetectionTestRecommender"]
