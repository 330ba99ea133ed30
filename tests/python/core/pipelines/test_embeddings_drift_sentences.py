"""The embeddings drift scan at its default thresholds on real sentence embeddings (unit length,
384 components, see sentence_embeddings.py) and on the same numbers at other scales: a topic mix
that moved is found, two random halves of one corpus are not, whatever the scale of the
components; the metric values are the plain ones, checked by hand with NumPy."""

import numpy as np
import pytest

from pellar_navlet.core.datasets.pandas import PandasEmbeddingsDataset
from pellar_navlet.core.pipelines.embeddings_pipelines import EmbeddingsDriftScanPipeline
from sentence_embeddings import clean_halves, frame, topic_mix_moved


def scan(base, comparison, **options):
    pipeline = EmbeddingsDriftScanPipeline(dataset=PandasEmbeddingsDataset(frame(base), item_col="item_id"),
                                           comparison_dataset=PandasEmbeddingsDataset(frame(comparison),
                                                                                      item_col="item_id"),
                                           **options)
    pipeline.run()
    return pipeline


def names(pipeline):
    return [issue.name for issue in pipeline.get_issues_output()]


def by_hand(base, comparison):
    """The drift, the box overlap (in log space: the plain products underflow to 0 in 384
    dimensions) and the pooled per-component spread, in NumPy."""
    drift = np.mean(np.abs(base.mean(axis=0) - comparison.mean(axis=0)))
    both = np.vstack([base, comparison])
    union = both.max(axis=0) - both.min(axis=0)
    inter = np.minimum(base.max(axis=0), comparison.max(axis=0)) - np.maximum(base.min(axis=0), comparison.min(axis=0))
    kept = union > 0
    iou = 0.0 if (inter[kept] <= 0).any() else float(np.exp(np.sum(np.log(inter[kept])) - np.sum(np.log(union[kept]))))
    squares = ((base - base.mean(axis=0)) ** 2).sum(axis=0) + ((comparison - comparison.mean(axis=0)) ** 2).sum(axis=0)
    spread = np.mean(np.sqrt(squares / (len(base) + len(comparison) - 2)))
    return drift, iou, spread


@pytest.mark.parametrize("seed", [0, 1, 2])
@pytest.mark.parametrize("pair, found", [(clean_halves, []), (topic_mix_moved, ["encoding_drift_above_threshold"])],
                         ids=["random halves", "topic mix 30% to 70%"])
def test_a_moved_topic_mix_is_found_and_random_halves_are_not(pair, found, seed):
    base, comparison = pair(seed)
    pipeline = scan(base, comparison)
    assert names(pipeline) == found
    drift, iou, spread = by_hand(base, comparison)
    metrics = pipeline.store.metrics
    assert metrics["encoding_drift"] == pytest.approx(drift, rel=1e-9)
    assert float(metrics["hypercube_iou"]) == pytest.approx(iou, rel=1e-9)
    assert pipeline.store.component_spread == pytest.approx(spread, rel=1e-9)
    # The plain product of 384 widths of about 0.2 is 0 in double precision for both boxes.
    assert np.prod(np.ptp(np.vstack([base, comparison]), axis=0)) == 0.0
    assert names(scan(base, comparison)) == found  # same seed, same answer


@pytest.mark.parametrize("scale", [1.0, 0.05, 20.0])
@pytest.mark.parametrize("shift, found", [(0.0, []), (0.2, ["encoding_drift_above_threshold"])],
                         ids=["clean", "mean moved"])
def test_the_default_bound_does_not_depend_on_the_scale_of_the_components(shift, found, scale):
    # N(0, 1) components keep their answers; the same numbers scaled keep them too.
    rng = np.random.default_rng(11)
    base, comparison = rng.normal(0.0, 1.0, size=(500, 8)), rng.normal(shift, 1.0, size=(500, 8))
    pipeline = scan(base * scale, comparison * scale)
    assert names(pipeline) == found


def test_a_callers_interval_is_judged_on_the_raw_values():
    base, comparison = topic_mix_moved(0)
    options = dict(metric_filter=["encoding_drift"], ignore_lower_threshold=True, ignore_upper_threshold=False)
    told = scan(base, comparison, threshold_interval=(0.0, 0.1), **options)
    assert told.store.metrics["encoding_drift"] < 0.1 and names(told) == []
    assert names(scan(base, comparison, threshold_interval=(0.0, 0.005), **options)) == [
        "encoding_drift_above_threshold"]
