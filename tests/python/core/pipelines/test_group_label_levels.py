"""The segments of a labelling's levels against NumPy: one segment per sorted distinct value,
its mask `values == level` (so a NaN level holds no rows), for the user's labels and for the
levels of categorical features."""

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import GetGroupLabelStep
from pellar_navlet.core.store import Store

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)


def store_of(frame, categorical):
    names = list(frame.columns)
    col = {"features_col": names, "cat_col": categorical, "cont_col": [n for n in names if n not in categorical]}
    empty = frame.iloc[:0]
    rows = len(frame)
    dataset = BiasPandasDataset(
        x_train=frame, y_train=pd.Series(np.arange(rows) % 2), protected_train=pd.Series(np.where(np.arange(rows) % 3, "M", "F")),
        x_valid=empty, y_valid=pd.Series([], dtype=int), protected_valid=pd.Series([], dtype=object),
        x_test=empty, y_test=pd.Series([], dtype=int), protected_test=pd.Series([], dtype=object),
        col=col, target_name="y", name="d")
    store = Store()
    store.dataset = dataset
    store.bias_params = PARAMS
    return store


def run(step, store):
    pipeline = Pipeline(steps=[step], store=store)
    pipeline.random_seed = 4
    pipeline.run()
    return [store.segment_masks[label] for label in store.all_segment_labels]


def expected_masks(values):
    values = np.asarray(values)
    return [values == level for level in np.unique(values)]


class TestLevelSegments:
    @pytest.mark.parametrize("labels", [
        [2.0, np.nan, 1.0, 2.0, np.nan, 1.0, 0.5],
        ["b", "a", "c", "a", "b", "b", "a"],
        [3, -1, 3, 7, 7, -1, 0],
        [True, False, False, True, True, False, True],
    ], ids=["floats with NaN", "texts", "integers", "booleans"])
    def test_user_labels(self, labels):
        store = store_of(pd.DataFrame({"x": np.arange(7.0)}), [])
        masks = run(GetGroupLabelStep(cluster_labels=labels, group_def=["unsupervised"]), store)
        expected = expected_masks(labels)
        assert len(masks) == len(expected)
        for mask, want in zip(masks, expected):
            assert mask.dtype == np.bool_ and mask.tolist() == want.tolist()

    def test_feature_levels_of_texts_categories_and_numbers(self):
        frame = pd.DataFrame({
            "colour": pd.Categorical(["red", "blue", "red", "green", "blue", "red"]),
            "word": ["yes", "no", "no", "yes", "maybe", "no"],
            "level": [1.0, np.nan, 2.0, 1.0, np.nan, 3.0],
            "score": np.linspace(0, 1, 6),
        })
        store = store_of(frame, ["colour", "word", "level"])
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        data = frame.to_numpy()
        expected = [mask for name in ("colour", "word", "level") for mask in expected_masks(data[:, frame.columns.get_loc(name)])]
        assert [mask.tolist() for mask in masks] == [mask.tolist() for mask in expected]
        rules = list(store.segment_business_rules.values())
        assert rules[:3] == ["`colour` == blue", "`colour` == green", "`colour` == red"]
        assert sum(not mask.any() for mask in masks) == 2  # the two NaN levels of `level` hold no rows

    @pytest.mark.parametrize("missing", [None, pd.NA], ids=["None", "pandas NA"])
    def test_missing_text_cells_form_no_level(self, missing):
        # Texts do not order against a missing cell: the levels are the present values, and no
        # level holds a missing cell.
        frame = pd.DataFrame({"word": ["yes", missing, "no", "yes", missing, "maybe"], "score": np.arange(6.0)})
        store = store_of(frame, ["word"])
        masks = run(GetGroupLabelStep(group_def=["feature_level"]), store)
        assert list(store.segment_business_rules.values()) == ["`word` == maybe", "`word` == no", "`word` == yes"]
        assert [mask.tolist() for mask in masks] == [
            [False, False, False, False, False, True],
            [False, False, True, False, False, False],
            [True, False, False, True, False, False],
        ]
