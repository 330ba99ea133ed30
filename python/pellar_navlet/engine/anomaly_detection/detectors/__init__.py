"""The anomaly tests, the feature anomaly detectors and the rule post-processing functions."""

from pellar_navlet.engine.anomaly_detection.detectors.feature_anomaly_detector import (
    IsolationForestFeatureDetector,
    MahalanobisFeatureDetector,
)
from pellar_navlet.engine.anomaly_detection.detectors.multivariate_tests import (
    CorrelationTest,
    IsolationForestTest,
    MahalanobisTest,
)
from pellar_navlet.engine.anomaly_detection.detectors.rules_engine.rules_helpers import (
    clean_rules,
    consolidate_broader_rules,
    is_antecedent_broader,
    is_consequent_broader,
    is_rule_broader,
    prune_redundant_rules,
)
from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import (
    DateRangeTest,
    DominantTypeTest,
    IQRTest,
    MADTest,
    MedianMADTest,
    PositiveValueTest,
    TypeCheckTest,
    ZScoreTest,
)

__all__ = [
    "CorrelationTest",
    "DateRangeTest",
    "DominantTypeTest",
    "IQRTest",
    "IsolationForestFeatureDetector",
    "IsolationForestTest",
    "MADTest",
    "MahalanobisFeatureDetector",
    "MahalanobisTest",
    "MedianMADTest",
    "PositiveValueTest",
    "TypeCheckTest",
    "ZScoreTest",
    "clean_rules",
    "consolidate_broader_rules",
    "is_antecedent_broader",
    "is_consequent_broader",
    "is_rule_broader",
    "prune_redundant_rules",
]
