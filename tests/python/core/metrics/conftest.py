"""Every metric test leaves the families' registries as it found them: the metric lists are reset to
their built-ins, and each handler registry gets back the entries it held before the test (handlers
that a data backend registered when it loaded stay; those a test added go)."""

import pytest

from pellar_navlet.core import calculation_handlers
from pellar_navlet.core.metrics.accuracy import metrics as accuracy
from pellar_navlet.core.metrics.anomaly import metrics as anomaly
from pellar_navlet.core.metrics.bias import metrics as bias
from pellar_navlet.core.metrics.categorical_data import metrics as categorical_data
from pellar_navlet.core.metrics.distribution_change import metrics as distribution_change
from pellar_navlet.core.metrics.encodings import metrics as encodings
from pellar_navlet.core.metrics.mixed_datatypes import metrics as mixed_datatypes
from pellar_navlet.core.metrics.recommender import metrics as recommender
from pellar_navlet.core.metrics.timeseries import metrics as timeseries

HANDLER_REGISTRIES = [
    accuracy.__ACCURACY_METRIC_HANDLER_REGISTRY,
    bias.__BIAS_METRIC_HANDLER_REGISTRY,
    distribution_change.__DISTRIBUTION_CHANGE_METRIC_HANDLER_REGISTRY,
    encodings.__ENCODING_METRIC_HANDLER_REGISTRY,
    anomaly.__ANOMALY_METRIC_HANDLER_REGISTRY,
    categorical_data.__CATEGORICAL_DATA_METRIC_HANDLER_REGISTRY,
    mixed_datatypes.__MIXED_DATATYPES_METRIC_HANDLER_REGISTRY,
    recommender.__RECOMMENDATION_METRIC_HANDLER_REGISTRY,
    timeseries.__TIMESERIES_METRIC_HANDLER_REGISTRY,
    calculation_handlers.GENERIC_CALCULATION_HANDLERS,
]


def restore(handlers, before):
    """Puts back, in place, the entries `handlers` (name -> type -> handler) held before."""
    for name in [name for name in handlers if name not in before]:
        del handlers[name]
    for name, per_type in before.items():
        handlers.setdefault(name, {}).clear()
        handlers[name].update(per_type)


@pytest.fixture(autouse=True)
def clean_registries():
    saved = [{name: dict(per_type) for name, per_type in handlers.items()} for handlers in HANDLER_REGISTRIES]
    yield
    accuracy.reset_accuracy_metric_registry()
    bias.reset_bias_metric_registry()
    distribution_change.reset_metric_registry()
    encodings.reset_metric_registry()
    anomaly.reset_metric_registry()
    categorical_data.reset_metric_registry()
    mixed_datatypes.reset_metric_registry()
    for handlers, before in zip(HANDLER_REGISTRIES, saved):
        restore(handlers, before)
