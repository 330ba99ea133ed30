"""The root-cause searches record through their pipeline's operations: a subclass that replaces them has
each called, and what it records equals what the library's own pipeline records."""

import numpy as np
import pytest

from pellar_navlet.core.measures.drift_measures import jensen_shannon, kolmogorov_smirnov, psi
from pellar_navlet.core.pipelines import (
    IdentifyAccuracyMetricIssuesRCA,
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
)

from test_rca_pipelines import PARAMS, SNAPSHOT_DRIFT, drift_pair, lending, recorded


OPERATIONS = ["add_issue", "add_segment", "add_aggregate_issue", "add_tag"]


def replacing(base):
    """A subclass of `base` that counts each recording operation and defers to the library's."""

    def operation(name):
        def method(self, value):
            self.__dict__.setdefault("calls", []).append(name)
            return getattr(base, name)(self, value)
        return method

    return type("Counting" + base.__name__, (base,), {name: operation(name) for name in OPERATIONS})


def drift_run(cls, target_shift=False, **settings):
    base, comparison = drift_pair(plant=not target_shift, target_shift=target_shift)
    pipeline = cls(base_dataset=base, comparison_dataset=comparison, **settings)
    pipeline.run()
    return pipeline


CASES = [
    (IdentifyFeatureDriftIssuesRCA, lambda cls: drift_run(cls, drift_measures=[psi, jensen_shannon, kolmogorov_smirnov],
                                                          features=["a", "b"], **SNAPSHOT_DRIFT)),
    (IdentifyTargetDriftIssuesRCA, lambda cls: drift_run(cls, target_shift=True, drift_measures=[psi],
                                                         **SNAPSHOT_DRIFT)),
    (IdentifyAccuracyMetricIssuesRCA, lambda cls: _metric_run(cls)),
]


def _metric_run(cls):
    pipeline = cls(dataset=lending(n=1500), bias_params=PARAMS, threshold_lookup={"accuracy": (0.6, 1.0)},
                   metric_filter=["accuracy"])
    pipeline.run()
    return pipeline


@pytest.mark.parametrize("cls, run", CASES, ids=lambda case: getattr(case, "__name__", ""))
def test_a_subclass_replacing_the_recording_operations_has_each_called(cls, run):
    plain = run(cls)
    counted = run(replacing(cls))
    assert recorded(counted) == recorded(plain)
    calls = counted.calls
    assert calls.count("add_issue") == len(plain.get_issues_output()) > 0
    # A rule that several trees find is added by each of them and held once.
    assert calls.count("add_segment") >= len(plain.get_segments()) > 0
    assert calls.count("add_aggregate_issue") == len(plain.get_aggregate_issues()) > 0
    assert calls.count("add_tag") >= 1
    assert [a.name for a in counted.get_aggregate_issues()] == [a.name for a in plain.get_aggregate_issues()]
    assert np.all([(a.threshold == b.threshold) for a, b in zip(counted.get_aggregate_issues(),
                                                                 plain.get_aggregate_issues())])
