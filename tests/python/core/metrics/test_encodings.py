"""The encodings metrics: worked values, scikit-learn's mean_absolute_error for the drift, and the log-space
overlap of bounding boxes."""

import math

import numpy as np
import pandas as pd
import pytest
from sklearn.metrics import mean_absolute_error

from pellar_navlet.core.metrics.encodings import encoding_drift, hypercube_iou


def table(vectors, index_first=True):
    columns = {"id": list(range(len(vectors))), "embedding": [np.asarray(v, dtype=float) for v in vectors]}
    frame = pd.DataFrame(columns)
    return frame if index_first else frame[["embedding", "id"]]


def both(base, comparison, **kwargs):
    arguments = dict(base_embedding=table(base), comparison_embedding=table(comparison), index_feature="id")
    return encoding_drift(**arguments).value, hypercube_iou(**arguments).value


@pytest.mark.parametrize(
    "base, comparison, drift, iou",
    [
        ([[0, 0], [2, 2]], [[1, 1], [3, 3]], 1.0, 1 / 9),
        ([[0, 0], [1, 1]], [[2, 0], [3, 1]], 1.0, 0.0),  # disjoint in the first dimension
        ([[0, 5], [1, 5]], [[2, 5], [3, 5]], 1.0, 0.0),  # a constant dimension does not hide the gap
        ([[0, 5], [2, 5]], [[1, 5], [3, 5]], 0.5, 1 / 3),  # ... nor the overlap
        ([[1, 2, 3]], [[1, 2, 3]], 0.0, 1),
    ],
)
def test_the_worked_values(base, comparison, drift, iou):
    got_drift, got_iou = both(base, comparison)
    assert got_drift == pytest.approx(drift)
    assert got_iou == pytest.approx(iou, rel=1e-12)


def test_identical_tables_give_no_drift_and_the_whole_number_one():
    vectors = np.random.default_rng(0).normal(size=(50, 8))
    drift, iou = both(vectors, vectors.copy())
    assert drift == 0.0 and iou == 1 and type(iou) is int


@pytest.mark.parametrize("seed, rows, dimensions", [(0, 30, 4), (1, 500, 64), (2, 3, 1)])
def test_the_drift_agrees_with_the_mean_absolute_error_of_the_mean_vectors(seed, rows, dimensions):
    rng = np.random.default_rng(seed)
    base, comparison = rng.normal(size=(rows, dimensions)), rng.normal(0.3, size=(rows + 5, dimensions))
    drift, _ = both(base, comparison)
    assert drift == pytest.approx(mean_absolute_error(base.mean(axis=0), comparison.mean(axis=0)), rel=1e-12)


def test_many_dimensions_neither_underflow_nor_overflow():
    rng = np.random.default_rng(4)
    small = rng.normal(size=(200, 768)) * 0.01
    large = rng.normal(size=(200, 768)) * 100.0
    for vectors in (small, large):
        _, iou = both(vectors, vectors * 0.9)
        expected = math.exp(np.sum(np.log(0.9 * np.ones(768))))  # each box shrinks by a tenth
        assert 0.0 < iou < 1.0
        assert iou == pytest.approx(expected, rel=1e-9)


def test_nan_in_gives_nan_out():
    drift, iou = both([[0, np.nan], [1, 1]], [[1, 1], [2, 2]])
    assert math.isnan(drift) and math.isnan(iou)


def test_the_embedding_column_is_the_first_non_index_column_of_the_base_table():
    base = table([[0, 0], [2, 2]], index_first=False).assign(extra=[[9, 9], [9, 9]])
    comparison = table([[1, 1], [3, 3]])
    assert encoding_drift(base_embedding=base, comparison_embedding=comparison, index_feature="id").value == 1.0


@pytest.mark.parametrize(
    "base, comparison, index, error",
    [
        (table([[0.0]]).drop(columns="id"), table([[0.0]]), "id", ValueError),  # no index column
        (table([[0.0]])[["id"]], table([[0.0]]), "id", IndexError),  # no embedding column
        (table([[0.0]]), table([[0.0]]).rename(columns={"embedding": "e"}), "id", KeyError),
        (table([[0.0], [1.0, 2.0]]), table([[0.0]]), "id", ValueError),  # vectors of two lengths
        (table([[0.0, 1.0]]), table([[0.0]]), "id", ValueError),
        (table([[0.0]]).iloc[:0], table([[0.0]]), "id", ValueError),  # no rows
    ],
)
def test_unusable_tables_fail(base, comparison, index, error):
    with pytest.raises(error):
        encoding_drift(base_embedding=base, comparison_embedding=comparison, index_feature=index)
