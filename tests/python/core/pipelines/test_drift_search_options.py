"""The drift root-cause searches take further named options for their trees, their measures
and the measures' histogram handler: a name none of them takes is refused with the names that
exist, whether given to the step, the pipeline or the snapshot's scan, while the options that
exist still reach the trees (a depth bound of 1 gives segments of one condition)."""

import warnings

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core import calculation_handlers
from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures.drift_measures import psi
from pellar_navlet.core.pipelines import (
    IdentifyConceptDriftIssuesRCA,
    IdentifyFeatureDriftIssuesRCA,
    IdentifyTargetDriftIssuesRCA,
    PipelineState,
)
from pellar_navlet.core.pipelines.identify_rca_drift_pipeline import RCAFeatureDriftSegmentsStep
from pellar_navlet.core.projects import open as open_project


def table(seed, planted=False, rows=1500):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "income": rng.normal(3000.0, 500.0, rows).round(2),
        "city": rng.choice(["lyon", "paris", "nice"], rows).astype(object),
        "age": pd.array(rng.integers(18, 80, rows), dtype="Int64"),
        "churned": rng.integers(0, 2, rows)})
    frame.loc[rng.random(rows) < 0.1, "age"] = pd.NA
    if planted:
        frame.loc[(frame["city"] == "lyon").to_numpy(), "income"] += 1500.0
    return frame


def datasets():
    def dataset(frame):
        return SimpleDatasetBuilder.dataset(features=frame, label="churned")
    return dataset(table(1)), dataset(table(2, planted=True))


FAMILIES = [
    (IdentifyFeatureDriftIssuesRCA, "RCAFeatureDriftSegmentsStep", dict(features=["income"])),
    (IdentifyTargetDriftIssuesRCA, "RCATargetDriftSegmentsStep", {}),
    (IdentifyConceptDriftIssuesRCA, "RCAConceptDriftSegmentsStep", dict(features=["income"])),
]


@pytest.mark.parametrize("pipeline, step, named", FAMILIES, ids=[f[1] for f in FAMILIES])
@pytest.mark.parametrize("option", ["max_dept", "number_of_bin"])
def test_an_option_no_tree_measure_or_handler_takes_is_refused_with_the_names_that_exist(pipeline, step, named, option):
    base, comparison = datasets()
    with pytest.raises(ValueError, match=f"^Unknown option '{option}' of {step}; the options that exist are: .*"
                                         "'bucket_type'.*'max_depth'.*'number_of_bins'.*'split_on_features'"):
        pipeline(base_dataset=base, comparison_dataset=comparison, **named, **{option: 2})


def test_the_step_refuses_it_too_and_keeps_the_options_that_exist():
    base, comparison = datasets()
    with pytest.raises(ValueError, match="^Unknown option 'min_sample' of RCAFeatureDriftSegmentsStep"):
        RCAFeatureDriftSegmentsStep(base_dataset=base, comparison_dataset=comparison, min_sample=3)
    step = RCAFeatureDriftSegmentsStep(base_dataset=base, comparison_dataset=comparison, max_depth=1, number_of_bins=8)
    assert step.kwargs == {"max_depth": 1, "number_of_bins": 8}


def test_the_options_that_exist_reach_the_trees():
    base, comparison = datasets()
    found = {}
    for depth in (1, 3):
        pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                                 drift_measures=[psi], features=["income"], max_depth=depth,
                                                 number_of_bins=10)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pipeline.run()
        assert pipeline.state == PipelineState.COMPLETE
        rules = [s.business_rule for s in pipeline.get_segments() if not s.is_global]
        found[depth] = max(rule.count(" and ") + 1 for rule in rules)
    assert found[1] == 1 and found[3] > 1  # the planted rows in lyon are found at either depth


def test_an_option_a_custom_measure_or_a_registered_handler_declares_is_taken():
    base, comparison = datasets()

    def shifted_mean(expected_dist, new_dist, scale=1.0):
        return abs(float(np.mean(new_dist)) - float(np.mean(expected_dist))) / scale

    pipeline = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                             drift_measures=[shifted_mean], features=["income"], scale=100.0)
    assert pipeline.steps[0].kwargs == {"scale": 100.0}
    with pytest.raises(ValueError, match="^Unknown option 'smoothing' of RCAFeatureDriftSegmentsStep; .*'scale'"):
        IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                      drift_measures=[shifted_mean], features=["income"], smoothing=1.0)

    def anything(expected_dist, new_dist, **options):
        return 0.0

    taken = IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison,
                                          drift_measures=[anything], features=["income"], smoothing=1.0)
    assert taken.steps[0].kwargs == {"smoothing": 1.0}

    class Marker:
        pass

    def handler(expected_dist, new_dist, smoothing=0.0, **unused):
        return [1.0], [1.0]

    handlers = calculation_handlers.HISTOGRAM_CALCULATION_HANDLERS
    # A handler registered for another kind of values (another backend's) does not widen the
    # options of a step over pandas datasets.
    calculation_handlers.register_histogram_handler(Marker, handler)
    try:
        with pytest.raises(ValueError, match="^Unknown option 'smoothing' of RCAFeatureDriftSegmentsStep"):
            IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                          features=["income"], smoothing=1.0)
    finally:
        handlers.pop(Marker)
    # A handler registered for what the pandas trees measure that takes any name leaves every
    # option to it.
    kept = dict(handlers)
    calculation_handlers.register_histogram_handler(pd.Series, handler)
    try:
        IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                      features=["income"], smoothing=1.0)
    finally:
        handlers.clear()
        handlers.update(kept)


def test_the_snapshots_scan_refuses_it_and_runs_with_an_option_that_exists(library_file):
    base, comparison = (table(1), table(2, planted=True))
    snapshot = open_project("options").snapshots.create(
        name="pair", dataset=SimpleDatasetBuilder.dataset(features=base, label="churned"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=comparison, label="churned"), model=None)
    with pytest.raises(ValueError, match="^Unknown option 'max_dept' of RCAFeatureDriftSegmentsStep"):
        snapshot.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"], max_dept=2)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        segments, issues, _ = snapshot.scan_drift_metrics_rca(features=["income"], drift_measures=["psi"],
                                                             max_depth=1)
    assert not issues.empty and all(" and " not in rule for rule in segments["business_rule"] if rule != "all")


def test_loading_the_spark_plugin_leaves_a_pandas_step_refusing_what_no_one_takes():
    pytest.importorskip("pyspark")
    import pellar_navlet.spark  # noqa: F401  (registers the Spark histogram handlers, which take any name)

    assert calculation_handlers.HISTOGRAM_CALCULATION_HANDLERS
    base, comparison = datasets()
    with pytest.raises(ValueError, match="^Unknown option 'max_dept' of RCAFeatureDriftSegmentsStep"):
        IdentifyFeatureDriftIssuesRCA(base_dataset=base, comparison_dataset=comparison, drift_measures=[psi],
                                      features=["income"], max_dept=2)
