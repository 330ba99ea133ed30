"""Every metric test leaves the families' registries as it found them."""

import pytest

from pellar_navlet.core.metrics.accuracy import metrics as accuracy
from pellar_navlet.core.metrics.anomaly import metrics as anomaly
from pellar_navlet.core.metrics.bias import metrics as bias
from pellar_navlet.core.metrics.categorical_data import metrics as categorical_data
from pellar_navlet.core.metrics.distribution_change import metrics as distribution_change
from pellar_navlet.core.metrics.encodings import metrics as encodings
from pellar_navlet.core.metrics.mixed_datatypes import metrics as mixed_datatypes

HANDLER_REGISTRIES = [
    accuracy.__ACCURACY_METRIC_HANDLER_REGISTRY,
    bias.__BIAS_METRIC_HANDLER_REGISTRY,
    distribution_change.__DISTRIBUTION_CHANGE_METRIC_HANDLER_REGISTRY,
    encodings.__ENCODING_METRIC_HANDLER_REGISTRY,
    anomaly.__ANOMALY_METRIC_HANDLER_REGISTRY,
    categorical_data.__CATEGORICAL_DATA_METRIC_HANDLER_REGISTRY,
    mixed_datatypes.__MIXED_DATATYPES_METRIC_HANDLER_REGISTRY,
]


@pytest.fixture(autouse=True)
def clean_registries():
    yield
    accuracy.reset_accuracy_metric_registry()
    bias.reset_bias_metric_registry()
    distribution_change.reset_metric_registry()
    encodings.reset_metric_registry()
    anomaly.reset_metric_registry()
    categorical_data.reset_metric_registry()
    mixed_datatypes.reset_metric_registry()
    for handlers in HANDLER_REGISTRIES:
        handlers.clear()
