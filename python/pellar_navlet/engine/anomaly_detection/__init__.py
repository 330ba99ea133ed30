"""Anomaly tests of a data frame, the interpreters of their results and the data firewall."""

from pellar_navlet.engine.anomaly_detection.core.base_interpreter import BaseInterpreter
from pellar_navlet.engine.anomaly_detection.core.base_test import BaseTest
from pellar_navlet.engine.anomaly_detection.detectors.multivariate_tests import (
    CorrelationTest,
    IsolationForestTest,
    MahalanobisTest,
)
from pellar_navlet.engine.anomaly_detection.detectors.univariate_tests import (
    DateRangeTest,
    PositiveValueTest,
    ZScoreTest,
)
from pellar_navlet.engine.anomaly_detection.interpreters.interpreters import (
    CorrelationInterpreter,
    DateRangeInterpreter,
    NumericRangeInterpreter,
    UnivariateThresholdInterpreter,
)

__all__ = [
    "BaseInterpreter",
    "BaseTest",
    "CorrelationInterpreter",
    "CorrelationTest",
    "DateRangeInterpreter",
    "DateRangeTest",
    "IsolationForestTest",
    "MahalanobisTest",
    "NumericRangeInterpreter",
    "PositiveValueTest",
    "UnivariateThresholdInterpreter",
    "ZScoreTest",
]
