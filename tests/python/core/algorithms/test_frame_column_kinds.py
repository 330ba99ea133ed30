"""The columns a segment tree reads from a frame, kind by kind, against the frame's own array."""

import datetime as dt

import numpy as np
import pandas as pd
import pytest

from segment_tree_stand_ins import PyRateGapTree, RecordingTree
from pellar_navlet._native.core.algorithms.abstract_decision_tree import _RateGapDecisionTree
from pellar_navlet.core.algorithms.abstract_decision_tree import TreeNode

ROWS = 12
RNG = np.random.default_rng(7)


def _texts():
    values = np.array(["b", "a", "é", "B", "ab", ""], dtype=object)[RNG.integers(0, 6, ROWS)]
    values[[2, 7]] = [None, np.nan]
    return values


def _dates(tz=None):
    stamps = pd.Series(pd.date_range("2023-01-01", periods=ROWS, freq="7h", tz=tz)).sample(frac=1, random_state=3)
    stamps = stamps.reset_index(drop=True)
    stamps[4] = pd.NaT
    return stamps


FRAMES = {
    "floats and integers": lambda: pd.DataFrame(
        {"f": [0.5, -0.0, np.nan, 0.0, 2.25, 0.5] * 2, "i": RNG.integers(-3, 3, ROWS), "u": np.arange(ROWS, dtype="uint8")}
    ),
    "integers": lambda: pd.DataFrame({"i": RNG.integers(-4, 4, ROWS), "j": RNG.integers(0, 2, ROWS, dtype="int32")}),
    "single floats": lambda: pd.DataFrame({"s": RNG.random(ROWS).astype("float32").round(2)}),
    "truth values": lambda: pd.DataFrame({"b": RNG.random(ROWS) < 0.5}),
    "texts beside numbers": lambda: pd.DataFrame(
        {"t": _texts(), "f": [-0.0, 1.5, np.nan, 0.0, 3.0, 1.5] * 2, "b": RNG.random(ROWS) < 0.5,
         "i": RNG.integers(0, 4, ROWS)}
    ),
    "dates": lambda: pd.DataFrame({"naive": _dates(), "zoned": _dates("Europe/Paris"), "v": RNG.random(ROWS)}),
    "dates beside texts": lambda: pd.DataFrame(
        {"zoned": _dates("UTC"), "objects": [dt.date(2023, 1, 1 + k % 4) for k in range(ROWS)], "t": _texts()}
    ),
    "nullable numbers": lambda: pd.DataFrame(
        {"n": pd.array([1, None, 3, 4, 5, 3] * 2, dtype="Int64"), "g": pd.array([0.5, 1.5, None] * 4, dtype="Float64"),
         "f": RNG.random(ROWS)}
    ),
    "categories and nullable truths": lambda: pd.DataFrame(
        {"c": pd.Categorical(RNG.choice(["x", "y", "z"], ROWS)), "nb": pd.array([True, None, False] * 4, dtype="boolean"),
         "s": pd.array(list(_texts()), dtype="string")}
    ),
    "large integers": lambda: pd.DataFrame({"id": [2**60, 2**60 + 1, 5, 2**60 + 1] * 3}),
    "sparse numbers": lambda: pd.DataFrame(
        {"s": pd.arrays.SparseArray([0.0, 1.5, 0.0, 2.0, np.nan, 1.5] * 2), "f": RNG.random(ROWS)}
    ),
    "mixed objects": lambda: pd.DataFrame({"m": [1, 2.5, True, 1.0, 7, None] * 2, "t": _texts()}),
}


def _calls(x, columns, skipped=()):
    tree = RecordingTree(x, x, categorical=columns, continuous=["none"])
    tree.find_best_split(TreeNode(np.ones(len(x), dtype=bool)))
    return tree, [(columns.index(str(feature)), type(value), repr(value)) for feature, value, _ in tree.calls
                  if str(feature) not in skipped]


def _date_columns(frame):
    """Columns of date-times, which the tree splits as dates rather than as their numbers."""
    return {str(c) for c in frame.columns
            if pd.api.types.is_datetime64_any_dtype(frame[c]) or isinstance(frame[c].dropna().iloc[0], dt.date)}


@pytest.mark.parametrize("kind", FRAMES)
class TestFrameColumnKinds:
    def test_candidates_match_the_frames_array(self, kind):
        frame = FRAMES[kind]()
        columns = [str(c) for c in frame.columns]
        dates = _date_columns(frame)
        tree, calls = _calls(frame, columns, dates)
        # The same values handed over as the frame's array (dates as their numbers): columns
        # of Python objects, numbered as Python compares them.
        array = np.asarray(tree.x)
        assert array.shape == frame.shape
        objects = pd.DataFrame(array, columns=columns, dtype=object if array.dtype == object else None)
        _, from_array = _calls(objects, columns, dates)
        assert calls == from_array
        assert calls

    def test_category_order_follows_python_sorting(self, kind):
        frame = FRAMES[kind]()
        columns = [str(c) for c in frame.columns]
        tree, calls = _calls(frame, columns)
        array = np.asarray(tree.x)
        for j, column in enumerate(columns):
            if column in _date_columns(frame):
                continue
            present = [v for v in array[:, j].tolist() if not pd.isna(v)]
            if len({type(v) for v in present}) > 1 and any(isinstance(v, str) for v in present):
                continue
            expected = sorted(dict.fromkeys(present))
            assert [eval(r, {"nan": np.nan, "np": np}) for k, _, r in calls if k == j] == expected, column

    def test_native_tree_grows_as_the_python_tree(self, kind):
        frame = pd.concat([FRAMES[kind]()] * 5, ignore_index=True)
        rng = np.random.default_rng(11)
        y = pd.DataFrame({"target": (rng.random(len(frame)) < 0.4).astype(int)})
        settings = dict(categorical=[str(c) for c in frame.columns], continuous=["none"], min_samples=6, max_depth=3,
                        threshold=0.0)
        native = _RateGapDecisionTree(frame, y, **settings)
        python = PyRateGapTree(frame, y, **settings)
        native.build_decision_tree()
        python.build_decision_tree()
        assert [n.segment_name for n in native.nodes] == [n.segment_name for n in python.nodes]
        assert [n.x_int_mask.tolist() for n in native.nodes] == [n.x_int_mask.tolist() for n in python.nodes]


def _literal_hellinger(a, b):
    from pellar_navlet.core.pipelines.eda_pipeline import hellinger_distance

    return hellinger_distance(a, b)


@pytest.mark.parametrize("target", ["texts with NaN", "texts with None", "numbers with NaN", "truth values", "integers"])
def test_hellinger_targets_count_missing_values_as_one_more_value(target):
    from pellar_navlet.core.algorithms.eda_decisiontree import PellarEDADecisionTree
    from pellar_navlet.core.pipelines.eda_pipeline import hellinger_distance

    rng = np.random.default_rng(5)
    n = 240
    x = pd.DataFrame({"age": rng.integers(18, 90, n).astype(float), "city": rng.choice(["Rome", "Oslo"], n)})
    plant = ((x.age > 60) & (x.city == "Oslo")).to_numpy()
    hit = rng.random(n) < np.where(plant, 0.9, 0.2)
    keep = rng.random(n) > 0.1
    y = {
        "texts with NaN": pd.Series(np.where(hit, "yes", "no"), dtype=object).where(keep),
        "texts with None": pd.Series(np.where(hit, "yes", None), dtype=object),
        "numbers with NaN": pd.Series(np.where(hit, 1.0, -0.0)).where(keep),
        "truth values": pd.Series(hit),
        "integers": np.where(hit, 2, 7),
    }[target]

    def grow(metric):
        np.random.seed(3)
        root = PellarEDADecisionTree(x, y, min_samples=25, categorical=["city"], continuous=["age"],
                                     distance_metric=metric)
        return root.get_demographic_summary()[["segment", "sample_size", "distance", "pvalue"]]

    native = grow(hellinger_distance)
    assert len(native) >= 1
    pd.testing.assert_frame_equal(native, grow(_literal_hellinger))
