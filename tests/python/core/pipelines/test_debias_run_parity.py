"""A bias repair with the pipeline's defaults gives the answers it gave before its segments were
predicted from one prediction of the split: the segments, their metrics, the issues, the KPIs,
the repaired rows and the refitted model's predictions, recorded in data/debias_run_before.json."""

import hashlib
import json
import math
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.datasets.pandas import BiasPandasDataset
from pellar_navlet.core.metrics.accuracy import accuracy, true_pos_rate
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline
from pellar_navlet.core.pipelines.pipeline import Pipeline
from pellar_navlet.core.pipelines.steps import FitSegmentStep
from pellar_navlet.core.store import Store
from test_repair_column_types import users_model

RECORDED = Path(__file__).parent / "data" / "debias_run_before.json"
PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def customers(rows, planted, seed=3):
    """Texts with missing cells, a date, a nullable integer with gaps, a Categorical and a zip code
    of 100 values; planted: the unprivileged group's positive labels withdrawn in one city."""
    rng = np.random.default_rng(seed)
    zipcodes = np.array([f"{75000 + i:05d}" for i in range(100)], dtype=object)
    frame = pd.DataFrame({
        "age": pd.array(rng.integers(18, 80, rows), dtype="Int64"),
        "income": rng.normal(3000, 600, rows).round(2),
        "signup": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 700, rows), unit="D"),
        "city": rng.choice(["Lyon", "Paris", "Nice"], rows).astype(object),
        "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], rows), categories=["basic", "plus", "gold"]),
        "zipcode": zipcodes[rng.integers(0, 100, rows)],
        "sex": rng.choice(["F", "M"], rows).astype(object),
    })
    frame.loc[rng.random(rows) < 0.05, "age"] = pd.NA
    frame.loc[rng.random(rows) < 0.05, "city"] = None
    score = (frame.income.to_numpy() - 3000) / 600 + np.where(frame.plan == "gold", 0.8, 0.0)
    frame["churned"] = (score + rng.normal(0, 0.7, rows) > 0.3).astype(int)
    if planted:
        withdrawn = ((frame.city == "Lyon").to_numpy() & (frame.sex == "F").to_numpy()
                     & (frame.churned == 1).to_numpy() & (rng.random(rows) < 0.7))
        frame.loc[withdrawn, "churned"] = 0
    return frame


def plain(value):
    """A JSON form of a stored answer, floats rounded so that the text compares across builds."""
    if isinstance(value, dict):
        return {str(key): plain(item) for key, item in sorted(value.items(), key=lambda pair: str(pair[0]))}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    if isinstance(value, np.ndarray):
        return plain(value.tolist())
    if isinstance(value, (np.generic,)):
        return plain(value.item())
    if isinstance(value, float):
        return "nan" if math.isnan(value) else round(value, 10)
    if isinstance(value, (bool, int, str)) or value is None:
        return value
    if isinstance(value, pd.DataFrame):
        return plain(json.loads(value.to_json(orient="split", double_precision=10)))
    return str(value)


def written(frame):
    """The cells of `frame` as the object texts pandas 2's `astype(str)` writes (pandas 3 keeps
    missing cells missing): a missing cell as its marker's text, a missing text of pandas'
    default text type as "None", as the object column of the same texts writes it."""
    columns = {}
    for name in frame.columns:
        column = frame[name]
        if isinstance(column.dtype, pd.StringDtype) and column.dtype.na_value is np.nan:
            column = pd.Series(column.to_numpy(dtype=object, na_value=None), index=frame.index, dtype=object)
        texts = column.astype(str).astype(object)
        missing = texts.isna().to_numpy()
        if missing.any():
            texts[missing] = [str(value) for value in column[missing]]
        columns[name] = texts
    return pd.DataFrame(columns, index=frame.index)


def digest(data):
    return hashlib.sha1(data).hexdigest()


def summary(found):
    """The KPIs as they are, every other answer by the digest of its JSON text."""
    found = plain(found)
    return {key: value if key == "kpis" else digest(json.dumps(value, sort_keys=True).encode())
            for key, value in found.items()}


def answers(rows, planted, identify):
    # The kinds the answers were recorded with: the signup date named categorical (unnamed, it is
    # a date feature, which the model is not given).
    dataset = BiasDatasetBuilder.dataset(features=customers(rows, planted), label="churned", bias_params=PARAMS,
                                         cat_col=["signup", "city", "plan"], register_creation=False)
    baseline = DataPipeline(dataset=dataset, bias_params=PARAMS, model=Model(model_architecture=users_model()),
                            metrics=[accuracy, equal_opportunity], record_to_db=False)
    baseline.run()
    debias = DebiasPipeline(data_pipeline=baseline, identify_pipeline=IdentifyBiasSources(**identify),
                            repair_pipeline=RepairResamplePipeline(), record_to_db=False)
    debias.run()
    store = debias.store
    repaired = debias.get_repaired_dataset()
    segment_data = {label: digest(json.dumps(plain([train, valid, np.asarray(pred)])).encode())
                    for label, (train, valid, pred) in store.segment_data.items()}
    return summary({
        "labels": sorted(map(str, debias.get_identify_segment_all_labels())),
        "masks": {label: digest(np.asarray(mask, dtype=bool).tobytes())
                  for label, mask in store.segment_masks.items()},
        "segment_data": segment_data,
        "failed": sorted(map(str, store.failed_fit_segment_labels)),
        "fit_metrics": store.segment_fit_metrics,
        "bias_metrics": store.segment_bias_metrics,
        "bias_metrics_segment": store.segment_bias_metrics_segment,
        "bias_metrics_protected": store.segment_bias_metrics_protected,
        "issues": store.issues_summary if hasattr(store, "issues_summary") else None,
        "kpis": debias.get_kpis(),
        "repaired_features": digest(pd.util.hash_pandas_object(written(repaired.features_training),
                                                               index=False).to_numpy().tobytes()),
        "repaired_target": digest(np.asarray(repaired.target_training, dtype=np.int64).tobytes()),
        "predictions": digest(np.asarray(debias.model.predict(repaired.features_validation), dtype=np.int64).tobytes()),
    })


CASES = {
    "planted, defaults": (2500, True, {}),
    "clean, defaults": (2500, False, {}),
    "planted, small segments": (2500, True, {"nr_groups": 4, "min_cluster_size": 50}),
    "clean, small segments": (2500, False, {"nr_groups": 4, "min_cluster_size": 50}),
}


@pytest.mark.parametrize("case", CASES)
def test_a_default_repair_answers_as_it_did_before(case):
    recorded = json.loads(RECORDED.read_text())[case]
    now = answers(*CASES[case])
    assert now.keys() == recorded.keys()
    for key in recorded:
        assert now[key] == recorded[key], key


if __name__ == "__main__" and sys.argv[1:] == ["--record"]:
    RECORDED.write_text(json.dumps({case: answers(*arguments) for case, arguments in CASES.items()}, indent=None))


class SegmentwiseModel:
    """A fitted threshold on `x` whose predictions take another form, or that refuses the
    whole split: the segment step then asks it per segment, as it always did."""

    def __init__(self, answer):
        self.answer = answer
        self.calls = []
        self.model_fitted = True

    def fit(self, x, y):
        return self

    def predict(self, x):
        self.calls.append(len(x))
        if self.answer == "refuses the whole split" and len(x) > 100:
            raise ValueError("too many rows at once")
        pred = (x["x"].to_numpy() > 0).astype(int)
        return pred.tolist() if self.answer == "a list" else pd.Series(pred) if self.answer == "a Series" else pred


@pytest.mark.parametrize("answer", ["an array", "a list", "a Series", "refuses the whole split"])
def test_segments_read_the_predictions_of_one_call_only_when_it_answers_with_an_array(answer):

    rng = np.random.default_rng(5)
    rows = 400
    x = pd.DataFrame({"x": rng.normal(size=rows)})
    y = pd.Series((x.x + rng.normal(size=rows) > 0).astype(int))
    sex = pd.Series(rng.choice(["F", "M"], rows).astype(object))
    empty = x.iloc[:0]
    store = Store()
    store.dataset = BiasPandasDataset(
        x_train=x, y_train=y, protected_train=sex, x_valid=empty, y_valid=pd.Series([], dtype=int),
        protected_valid=pd.Series([], dtype=object), x_test=empty, y_test=pd.Series([], dtype=int),
        protected_test=pd.Series([], dtype=object), col={"features_col": ["x"], "cat_col": [], "cont_col": ["x"]},
        target_name="y", name="d")
    store.bias_params = PARAMS
    # Three segments of many rows and one of a single row, whose validation part is empty.
    masks = {0: np.ones(rows, bool), 1: (x.x > 0).to_numpy(), 2: (np.arange(rows) % 3 == 0), 3: np.arange(rows) == 7}
    store.segment_masks = masks
    model = SegmentwiseModel(answer)
    pipeline = Pipeline(steps=[FitSegmentStep(model, bias_metric=true_pos_rate)], store=store)
    pipeline.random_seed = 4
    pipeline.run()
    # One call for the whole split; else that call and one per segment's validation rows.
    assert model.calls == ([rows] if answer == "an array" else [rows, 120, 55, 41])
    refused = answer == "refuses the whole split"
    # The single-row segment cannot be split; the refusing model fails the 120 rows of segment 0.
    assert store.failed_fit_segment_labels == ([0, 3] if refused else [3])
    measured = (1, 2) if refused else (0, 1, 2)
    assert sorted(store.segment_data) == list(measured)
    for label in measured:
        valid = np.flatnonzero(masks[label])[store.segment_data[label][1]]
        expected = (x.x.to_numpy()[valid] > 0).astype(int)
        assert list(np.asarray(store.segment_data[label][2])) == list(expected)
        tpr = {g: expected[(sex.to_numpy()[valid] == g) & (y.to_numpy()[valid] == 1)].mean() for g in ("M", "F")}
        assert store.segment_bias_metrics[label] == pytest.approx(tpr["M"] - tpr["F"])
