"""The embeddings drift scan pipeline over pandas embeddings datasets, and the embeddings
snapshot's drift scan end to end."""

import logging
import pickle

import numpy as np
import pandas as pd
import pytest

import pellar_navlet.core.pipelines.embeddings_pipelines as package
from pellar_navlet.core.datasets.pandas import PandasEmbeddingsDataset
from pellar_navlet.core.metrics.encodings import ENCODING_METRICS_REGISTRY
from pellar_navlet.core.pipelines.embeddings_pipelines import EmbeddingsDriftScanPipeline
import pellar_navlet.core.pipelines.embeddings_pipelines.identify_embeddings_drift_issues_pipeline as module
from pellar_navlet.core.pipelines.step import Step


def embeddings(shift=0.0, seed=0, rows=40, dims=768, item_col="item_id"):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(size=(rows, dims)) + shift)
    frame.columns = [f"c{i}" for i in range(dims)]
    return PandasEmbeddingsDataset(frame.assign(**{item_col: range(rows)}), item_col=item_col)


@pytest.fixture(scope="module")
def base():
    return embeddings()


@pytest.fixture(scope="module")
def drifted():
    return embeddings(shift=1.0, seed=1)


def run(base, comparison, **options):
    pipeline = EmbeddingsDriftScanPipeline(dataset=base, comparison_dataset=comparison, **options)
    pipeline.run()
    return pipeline


def names(pipeline):
    return [issue.name for issue in pipeline.get_issues_output()]


def test_the_package_exports_the_pipeline_alone():
    assert package.__all__ == ["EmbeddingsDriftScanPipeline"]
    assert EmbeddingsDriftScanPipeline.TYPE == "embeddings-drift-metrics-issue"


def test_a_drifted_comparison_is_flagged_and_an_identical_one_is_not(base, drifted):
    same = run(base, base)
    assert same.store.metrics == {"encoding_drift": 0.0, "hypercube_iou": 1.0}
    assert names(same) == [] and same.get_issues_summary().empty
    moved = run(base, drifted)
    assert names(moved) == ["encoding_drift_above_threshold", "hypercube_iou_below_threshold"]
    assert moved.store.tags == ["Scan encodings drift pipeline."]
    assert moved.get_issues_summary()["issue"].tolist() == names(moved)
    [segment] = moved.get_segments()
    assert segment.name == "all" and segment.tags == {"encoding_drift", "hypercube_iou"}


@pytest.mark.parametrize(
    "rows, dims, shift, scale, found",
    [
        (40, 768, 0.0, 1.0, []),
        (500, 8, 0.0, 1.0, []),
        (50, 16, 0.0, 1.0, []),
        (500, 8, 0.2, 1.0, ["encoding_drift_above_threshold"]),
        (200, 64, 0.0, 1.3, ["hypercube_iou_below_threshold"]),
    ],
    ids=["clean 40x768", "clean 500x8", "clean 50x16", "mean moved", "spread widened"],
)
def test_default_thresholds_report_only_differences_beyond_chance(rows, dims, shift, scale, found):
    # Two samples of one distribution crossed both default bounds by chance in many dimensions.
    rng = np.random.default_rng(7)
    columns = [f"c{i}" for i in range(dims)]
    base_set, comparison = (
        PandasEmbeddingsDataset(pd.DataFrame(values, columns=columns).assign(item_id=range(rows)))
        for values in (rng.normal(0.0, 1.0, size=(rows, dims)), rng.normal(shift, scale, size=(rows, dims)))
    )
    pipeline = run(base_set, comparison)
    assert names(pipeline) == found
    assert set(pipeline.store.chance_pvalues) == {"encoding_drift", "hypercube_iou"}
    assert names(run(base_set, comparison)) == found  # same seed, same answer


def test_explicit_options_test_every_metric_as_given(base, drifted, monkeypatch):
    # Told the flags, every metric gets the common interval (0.5, 1.0) on the sides told.
    told = run(base, base, ignore_lower_threshold=False, ignore_upper_threshold=True)
    assert names(told) == ["encoding_drift_below_threshold"]
    both = run(base, drifted, ignore_lower_threshold=False, ignore_upper_threshold=False)
    assert 0.5 < both.store.metrics["encoding_drift"] < 1.0  # inside the common interval: no issue
    assert names(both) == ["hypercube_iou_below_threshold"]
    interval = run(base, base, threshold_interval=(0.1, 0.2), ignore_upper_threshold=False)
    assert names(interval) == ["encoding_drift_below_threshold", "hypercube_iou_above_threshold"]
    per_metric = run(base, base, metric_thresholds={"hypercube_iou": (0.9, 1.0)})
    assert names(per_metric) == ["encoding_drift_below_threshold"]
    lookup = run(base, base, threshold_lookup={"encoding_drift": (0.0, 1.0)}, ignore_lower_threshold=False)
    assert names(lookup) == ["encoding_drift_below_threshold"]
    with pytest.raises(ValueError, match="^Both the upper and lower threshold cannot be ignored.$"):
        EmbeddingsDriftScanPipeline(dataset=base, comparison_dataset=base, ignore_lower_threshold=True,
                                    ignore_upper_threshold=True)


def test_metric_filter_and_the_log_line(base, caplog):
    with caplog.at_level(logging.INFO):
        nothing = run(base, base, metric_filter=[])
    assert nothing.store.metrics == {} and names(nothing) == []
    assert nothing.get_segments()[0].tags == {"encoding_drift", "hypercube_iou"}
    assert "Computed drift metrics for the encodings dataset {}" in caplog.text
    one = run(base, base, metric_filter=["hypercube_iou", "unknown", "hypercube_iou"])
    assert list(one.store.metrics) == ["hypercube_iou"]
    assert [type(s) for s in one.steps] == [module.CalculateEmbeddingsDriftMetrics, module.TestMetricIssue]
    assert one.steps[0].metrics == [ENCODING_METRICS_REGISTRY[1]]


def test_the_base_identifier_names_both_frames_and_runs_repeat(base):
    other = embeddings(seed=2, item_col="key")
    pipeline = run(base, other)
    assert pipeline.steps[0].index_feature == "item_id"
    steps = pipeline.steps
    pipeline.run()
    assert pipeline.steps is steps and pipeline.state.name == "COMPLETE"


def test_construction_and_run_failures(base):
    with pytest.raises(TypeError):
        EmbeddingsDriftScanPipeline(dataset=base)
    with pytest.raises(TypeError):
        EmbeddingsDriftScanPipeline(dataset=base, comparison_dataset=base, store=None)
    absent = EmbeddingsDriftScanPipeline(dataset=None, comparison_dataset=base)
    with pytest.raises(AttributeError):
        absent.run()
    assert absent.state.name == "IDLE"
    clash = EmbeddingsDriftScanPipeline(dataset=base, comparison_dataset=base, index_feature="x")
    with pytest.raises(TypeError, match="index_feature"):
        clash.run()
    with pytest.raises(AttributeError):
        EmbeddingsDriftScanPipeline(dataset=base, comparison_dataset=base).get_issues_summary()


def test_a_callers_steps_run_instead(base):
    seen = []

    class Mine(Step):
        def execute(self, log, pipeline, **kwargs):
            seen.append(pipeline.name)

    pipeline = run(base, base, steps=[Mine()], name="mine")
    assert seen == ["mine"] and pipeline.get_issues_output() == []


def test_the_embeddings_snapshot_scan_runs_end_to_end(tmp_path, base, drifted):
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.projects import open as open_project

    previous = session.get_dsn()
    session._use_dsn(f"sqlite:///{tmp_path / 'library.db'}")
    factory = session.get_session()
    try:
        project = open_project("embeddings")
        drift = project.embeddings_snapshots.create(name="drift", dataset=base, comparison_dataset=drifted)
        segments, issues, aggregates = drift.scan_drift_metrics()
        assert sorted(issues["name"]) == ["encoding_drift_above_threshold", "hypercube_iou_below_threshold"]
        same = project.embeddings_snapshots.create(name="same", dataset=base, comparison_dataset=base)
        assert len(same.scan_drift_metrics()[1]) == 0
        told = same.scan_drift_metrics(ignore_lower_threshold=False, ignore_upper_threshold=True)
        assert list(told[1]["name"]) == ["encoding_drift_below_threshold"]
    finally:
        factory.close()
        session._use_dsn(previous)



def test_a_restored_pipeline_tests_each_metric_on_its_own_side(base, drifted):
    # Told no threshold option, each metric is tested on its own side; a restored pipeline too.
    pipeline = EmbeddingsDriftScanPipeline(dataset=base, comparison_dataset=drifted)
    pipeline.dataset = pipeline.comparison_dataset = None  # the frames are handed over again after the restore
    restored = pickle.loads(pickle.dumps(pipeline))
    restored.dataset, restored.comparison_dataset = base, drifted
    restored.run()
    assert names(restored) == names(run(base, drifted))
    assert names(restored) == ["encoding_drift_above_threshold", "hypercube_iou_below_threshold"]


def _with_gaps(frame):
    frame = frame.copy()
    frame.loc[3, "c5"] = np.nan
    return frame


@pytest.mark.parametrize(
    "comparison, refusal",
    [
        (lambda: embeddings(rows=1, dims=8), "The comparison embeddings hold 1 item; a drift scan compares two sets"),
        (lambda: embeddings(dims=4), "The base embeddings have 8 components and the comparison embeddings 4: embed"),
        (
            lambda: PandasEmbeddingsDataset(
                _with_gaps(
                    pd.DataFrame(np.random.default_rng(2).normal(size=(40, 8)), columns=[f"c{i}" for i in range(8)])
                ).assign(item_id=range(40))
            ),
            r"The comparison embeddings hold missing or infinite values in 1 of 8 components "
            r"\(the first at position 5\): fill or drop those items before the drift scan.",
        ),
    ],
    ids=["one item", "other length", "a missing component"],
)
def test_sets_a_scan_cannot_compare_are_refused_with_a_sentence(tmp_path, comparison, refusal):
    # A missing component made both measures NaN, which crosses no threshold: the scan answered clean.
    from pellar_navlet.core.db.models import session
    from pellar_navlet.core.projects import open as open_project

    base8 = embeddings(dims=8)
    with pytest.raises(ValueError, match=refusal):
        run(base8, comparison())
    previous = session.get_dsn()
    session._use_dsn(f"sqlite:///{tmp_path / 'library.db'}")
    factory = session.get_session()
    try:
        snapshot = open_project("embeddings").embeddings_snapshots.create(
            name="refused", dataset=base8, comparison_dataset=comparison()
        )
        with pytest.raises(ValueError, match=refusal):
            snapshot.scan_drift_metrics()
    finally:
        factory.close()
        session._use_dsn(previous)
    # A clean pair of usable sets still runs.
    assert run(base8, embeddings(dims=8, seed=3)).store.metrics["encoding_drift"] > 0
