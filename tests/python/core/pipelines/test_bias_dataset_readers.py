"""The bias steps read the library's own bias datasets natively and any dataset whose class
replaced a reader through that reader: both roads give the same segments, repaired datasets
and fits on an ordinary frame of texts, nullable integers with gaps and categories."""

import logging
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import (
    FitRepairedModelStep,
    RepairResamplePipeline,
    ResampleCustomSegmentsStep,
    ResampleUnbiasedSegmentsStep,
)
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import GetGroupLabelStep, GetTreeSegmentLabelStep
from pellar_navlet.core.store import Store

PARAMS = BiasParams(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                    negative_outcome_label=0)
FEATURES = ["city", "children", "grade", "income"]
COL = {"features_col": FEATURES, "cat_col": ["city", "grade"], "cont_col": ["children", "income"]}


class ReadThroughReaders(BiasPandasDataset):
    """Replaces two readers with the same values: the steps must take the replaced road."""

    @property
    def features_training(self):
        return BiasPandasDataset.features_training.__get__(self)

    @property
    def protected_validation(self):
        return BiasPandasDataset.protected_validation.__get__(self)


class RenamedTarget(BiasPandasDataset):
    """Replaces a reader with another value: the steps must see the replacement."""

    @property
    def target_name(self):
        return "renamed"


def parts(rows=240, seed=3, text_gaps=True):
    rng = np.random.default_rng(seed)
    city = pd.Series(rng.choice(["Lyon", "Paris", "Nice"], rows), dtype=object)
    if text_gaps:
        city[rng.random(rows) < 0.1] = None
    children = pd.array(rng.integers(0, 4, rows), dtype="Int64")
    children[rng.random(rows) < 0.15] = pd.NA
    frame = pd.DataFrame({
        "city": city,
        "children": children,
        "grade": pd.Categorical(rng.choice(["a", "b", "c"], rows), categories=["c", "b", "a"]),
        "income": rng.normal(50.0, 10.0, rows),
    })
    # Nice's rows are all of the unprivileged group: a level that differs beyond chance.
    sex = pd.Series(np.where(city.to_numpy() == "Nice", "F", rng.choice(["M", "F"], rows)))
    target = pd.Series((frame["income"] > np.where(sex == "F", 55.0, 45.0)).astype(int), name="approved")
    cut = [0, rows // 2, 3 * rows // 4, rows]
    out = {}
    for key, begin, end in zip(("train", "valid", "test"), cut, cut[1:]):
        out[f"x_{key}"] = frame.iloc[begin:end].reset_index(drop=True)
        out[f"y_{key}"] = target.iloc[begin:end].reset_index(drop=True)
        out[f"protected_{key}"] = sex.iloc[begin:end].reset_index(drop=True)
    return out


def dataset(kind, **options):
    return kind(**parts(**options), col=COL, target_name="approved", protected_name="sex", name="mixed")


def run(steps, data, pipeline=Pipeline, params=PARAMS, **entries):
    store = Store()
    store.dataset = data
    store.bias_params = params
    for key, value in entries.items():
        setattr(store, key, value)
    runner = pipeline(steps=steps, store=store)
    runner.random_seed = 11
    runner.run()
    return store


def same_masks(left, right):
    assert list(left) == list(right)
    for key in left:
        np.testing.assert_array_equal(np.asarray(left[key]), np.asarray(right[key]))


class TestBothRoads:
    @pytest.mark.parametrize("group_def", [["feature_level"], ["unsupervised", "feature_level"]])
    def test_group_labels_of_texts_nullable_integers_and_categories(self, group_def):
        # The levels of a feature are sorted, so its texts have no gaps here.
        native = run([GetGroupLabelStep(nr_groups=3, group_def=group_def)], dataset(BiasPandasDataset, text_gaps=False))
        replaced = run([GetGroupLabelStep(nr_groups=3, group_def=group_def)],
                       dataset(ReadThroughReaders, text_gaps=False))
        assert native.all_segment_labels == replaced.all_segment_labels
        assert native.segment_business_rules == replaced.segment_business_rules
        assert any("city" in rule for rule in native.segment_business_rules.values())
        same_masks(native.segment_masks, replaced.segment_masks)

    def test_tree_segments(self):
        settings = dict(proxy_threshold=0.1, skew_threshold=0.1, correlation_threshold=0.1, group_threshold=10,
                        max_tree_depth=2)
        native = run([GetTreeSegmentLabelStep(**settings)], dataset(BiasPandasDataset), encoder={})
        replaced = run([GetTreeSegmentLabelStep(**settings)], dataset(ReadThroughReaders), encoder={})
        assert native.segment_business_rules == replaced.segment_business_rules
        same_masks(native.segment_masks, replaced.segment_masks)

    @pytest.mark.parametrize("make", [
        lambda data: ResampleCustomSegmentsStep(
            ratio_resample=1, segment_masks={"north": data.features_training["grade"].to_numpy() == "a"}),
        lambda data: ResampleUnbiasedSegmentsStep(ratio_resample=0.5),
    ])
    def test_repaired_datasets(self, make):
        stores = []
        for kind in (BiasPandasDataset, ReadThroughReaders):
            data = dataset(kind)
            grade = data.features_training["grade"].to_numpy()
            masks = {0: grade == "a", 1: grade == "b", 2: grade == "c"}
            stores.append(run([make(data)], data, RepairResamplePipeline, segment_masks=masks,
                              all_segment_labels=[0, 1, 2], biased_segment_labels=[1]))
        (native,), (replaced,) = (store.repaired_datasets for store in stores)
        for name in ("features_training", "target_training", "protected_training", "features_validation",
                     "protected_validation", "features_testing", "target_testing"):
            left, right = getattr(native, name), getattr(replaced, name)
            (pd.testing.assert_frame_equal if isinstance(left, pd.DataFrame) else pd.testing.assert_series_equal)(
                left, right)
        assert native.features_training["children"].isna().any()
        assert native.features_training["city"].isna().any()
        assert native.target_name == replaced.target_name
        assert native.target_training.name == replaced.target_training.name == "approved"
        assert len(native.history) == len(replaced.history)


def test_bias_parameters_of_another_kind_are_read_by_their_names():
    stand_in = types.SimpleNamespace(protected="sex", privileged="M", unprivileged="F", positive_outcome_label=1,
                                     negative_outcome_label=0)
    stores = []
    for params in (PARAMS, stand_in):
        data = dataset(BiasPandasDataset)
        masks = {"a": data.features_training["grade"].to_numpy() == "a"}
        stores.append(run([ResampleCustomSegmentsStep(ratio_resample=1, segment_masks=masks)], data,
                          RepairResamplePipeline, params=params))
    native, other = stores
    for left, right in zip(native.resampling_indx["a"], other.resampling_indx["a"]):
        np.testing.assert_array_equal(left, right)
    pd.testing.assert_frame_equal(native.repaired_datasets[0].features_training,
                                  other.repaired_datasets[0].features_training)


def test_a_replaced_reader_is_what_the_repair_reads():
    data = dataset(RenamedTarget)
    masks = {"all": np.ones(data.number_of_training_samples, dtype=bool)}
    store = run([ResampleCustomSegmentsStep(ratio_resample=1, segment_masks=masks)], data, RepairResamplePipeline)
    (repaired,) = store.repaired_datasets
    assert repaired.target_training.name == "renamed"


class ModelPipeline(Pipeline):
    def get_model(self):
        return self.model


class NeverFitted(Model):
    @property
    def model_fitted(self):
        return None

    @model_fitted.setter
    def model_fitted(self, value):
        pass

    def __copy__(self):
        return NeverFitted(model_architecture=LogisticRegression())


@pytest.mark.parametrize("kind, message", [(Model, "Refitting model"), (NeverFitted, "Fitting model")])
def test_a_replaced_fitted_member_decides_the_refit(kind, message, caplog):
    numeric = dataset(BiasPandasDataset)
    frame = numeric.features_training[["income"]]
    model = kind(model_architecture=LogisticRegression())
    model.fit(frame, numeric.target_training)
    repaired = BiasPandasDataset(x_train=frame, y_train=numeric.target_training,
                                 protected_train=numeric.protected_training,
                                 x_valid=numeric.features_validation[["income"]],
                                 y_valid=numeric.target_validation, protected_valid=numeric.protected_validation,
                                 x_test=numeric.features_testing[["income"]], y_test=numeric.target_testing,
                                 protected_test=numeric.protected_testing,
                                 col={"features_col": ["income"], "cat_col": [], "cont_col": ["income"]},
                                 target_name="approved", protected_name="sex", name="numeric")
    pipeline = ModelPipeline(steps=[FitRepairedModelStep(refit=True)], store=Store())
    pipeline.store.repaired_datasets = [repaired]
    pipeline.model = model
    with caplog.at_level(logging.INFO):
        pipeline.run()
    assert message in caplog.messages
    assert pipeline.model is not model


@pytest.mark.parametrize("listed, flagged, taken", [
    ([3, 1, 3, 0, 2], [1], [3, 0, 2]),
    (["3", "1", "3", "0", "2"], ["1"], ["3", "0", "2"]),
    ([3, 1, 3, 0, 2], (1, 2), [3, 0]),
    ([3, 1, 3, 0, 2], np.array([1]), [3, 0, 2]),
    ([True, 1, 2], [1], [2]),
    ([2 ** 70, 1, 2 ** 70], [1], [2 ** 70]),
], ids=["integers", "texts", "a tuple flagged", "an array flagged", "a truth value equal to 1", "big integers"])
def test_the_unflagged_segments_a_repair_takes(listed, flagged, taken):
    data = dataset(BiasPandasDataset)
    rows = data.number_of_training_samples
    masks = {label: np.zeros(rows, dtype=bool) for label in listed}
    step = ResampleUnbiasedSegmentsStep(ratio_resample=1)
    run([step], data, RepairResamplePipeline, segment_masks=masks, all_segment_labels=listed,
        biased_segment_labels=flagged)
    assert step.feature_list == taken
    assert [type(label) for label in step.feature_list] == [type(label) for label in taken]
