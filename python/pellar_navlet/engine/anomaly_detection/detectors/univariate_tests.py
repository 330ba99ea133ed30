"""Column-by-column anomaly and regularity tests."""

from pellar_navlet._native.engine.anomaly_detection.detectors.univariate_tests import (
    DateRangeTest,
    DominantTypeTest,
    IQRTest,
    MADTest,
    MedianMADTest,
    MissingValuesTest,
    PositiveValueTest,
    TypeCheckTest,
    ZScoreTest,
)

__all__ = [
    "DateRangeTest",
    "DominantTypeTest",
    "TypeCheckTest",
    "MedianMADTest",
    "ZScoreTest",
    "PositiveValueTest",
    "IQRTest",
    "MADTest",
    "MissingValuesTest",
]
