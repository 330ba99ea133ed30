"""Bias repair of a table with pandas' own column types: the repaired dataset keeps each
column's dtype, so the user's scikit-learn pipeline, which imputes a nullable integer column
and encodes a Categorical, is refitted on it as it was fitted on the table."""

import json
import os
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.metrics.accuracy import accuracy
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources, RepairResamplePipeline

PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def customers(rows=3000, seed=4):
    """A churn table with a nullable integer, a date, a text with gaps, a nullable flag and a
    Categorical."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "age": pd.array(rng.integers(18, 80, rows), dtype="Int64"),
        "income": rng.normal(3000, 600, rows).round(2),
        "signup": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 700, rows), unit="D"),
        "city": rng.choice(["Lyon", "Paris", "Nice"], rows).astype(object),
        "member": pd.array(rng.random(rows) < 0.4, dtype="boolean"),
        "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], rows), categories=["basic", "plus", "gold"]),
        "sex": rng.choice(["F", "M"], rows).astype(object),
    })
    frame.loc[rng.random(rows) < 0.05, "age"] = pd.NA
    frame.loc[rng.random(rows) < 0.05, "member"] = pd.NA
    frame.loc[rng.random(rows) < 0.05, "city"] = None
    score = (frame.income.to_numpy() - 3000) / 600 + np.where(frame.plan == "gold", 0.8, 0.0)
    frame["churned"] = (score + rng.normal(0, 0.7, rows) > 0.3).astype(int)
    # The unprivileged group's positive labels are withdrawn in half of its rows.
    withdrawn = (frame.sex == "F").to_numpy() & (frame.churned == 1).to_numpy() & (rng.random(rows) < 0.5)
    frame.loc[withdrawn, "churned"] = 0
    return frame


def users_model():
    texts = make_pipeline(SimpleImputer(strategy="constant", fill_value="missing"),
                          OneHotEncoder(handle_unknown="ignore"))
    numbers = make_pipeline(SimpleImputer(), StandardScaler())
    return make_pipeline(ColumnTransformer([("numbers", numbers, ["age", "income"]), ("texts", texts, ["city", "plan"])]),
                         LogisticRegression(max_iter=500))


def row_texts(frame):
    return set(map(tuple, frame.astype(str).to_numpy().tolist()))


def repaired_run(rows, metrics, nr_groups, table=None, **kinds):
    """The user's baseline and the debias run of a customers table of `rows` rows (or of
    `table`), its kinds named by `kinds`."""
    table = customers(rows) if table is None else table
    dataset = BiasDatasetBuilder.dataset(features=table, label="churned", bias_params=PARAMS,
                                         register_creation=False, **kinds)
    baseline = DataPipeline(dataset=dataset, bias_params=PARAMS, model=Model(model_architecture=users_model()),
                            metrics=metrics)
    baseline.run()
    identify = IdentifyBiasSources(nr_groups=nr_groups, group_def=["unsupervised"], min_cluster_size=20)
    debias = DebiasPipeline(data_pipeline=baseline, metrics=metrics, identify_pipeline=identify,
                            repair_pipeline=RepairResamplePipeline())
    debias.run()
    return dataset, baseline, debias


def test_the_repaired_dataset_keeps_the_column_types_and_the_model_is_refitted_on_it():
    dataset, baseline, debias = repaired_run(3000, [accuracy, equal_opportunity], 4)
    source = dataset.features_training
    repaired = debias.get_repaired_dataset()
    features = repaired.features_training
    assert list(features.columns) == list(source.columns)
    assert features.dtypes.to_dict() == source.dtypes.to_dict()
    assert isinstance(features.index, pd.RangeIndex) and len(features) == len(repaired.target_training)
    # Every drawn row is one of the source rows, missing cells included.
    assert row_texts(features) <= row_texts(source)
    assert features["age"].isna().any() and features["member"].isna().any()
    # The refitted copy predicts the validation rows as a fit of the user's pipeline on the
    # repaired rows does.
    refit = users_model().fit(features, repaired.target_training)
    valid = repaired.features_validation
    np.testing.assert_array_equal(np.asarray(debias.model.predict(valid)), refit.predict(valid))
    assert debias.model is not baseline.model


def whole_rows(dataset, split):
    return pd.concat([getattr(dataset, f"{part}_{split}") for part in ("features", "date_features", "id_features")],
                     axis=1)


def test_the_repaired_dataset_keeps_the_date_and_id_features_of_the_dataset():
    table = customers(2000)
    table.insert(0, "customer", np.arange(len(table)) * 7 + 100)
    dataset, _, debias = repaired_run(0, [accuracy], 2, table=table, date_col=["signup"], id_col=["customer"])
    repaired = debias.get_repaired_dataset()
    assert repaired.date_feature_names == ("signup",) and repaired.id_feature_names == ("customer",)
    assert repaired.feature_names == dataset.feature_names
    drawn, source = whole_rows(repaired, "training"), whole_rows(dataset, "training")
    assert drawn.dtypes.to_dict() == source.dtypes.to_dict()
    # Each drawn row keeps its own date and id: the whole rows are rows of the source split.
    assert len(drawn) > 0 and row_texts(drawn) <= row_texts(source)
    pd.testing.assert_frame_equal(whole_rows(repaired, "validation"), whole_rows(dataset, "validation"))
    pd.testing.assert_frame_equal(whole_rows(repaired, "testing"), whole_rows(dataset, "testing"))


RUN_AND_PRINT_KPIS = """
import json, sys, warnings
warnings.simplefilter("ignore")
sys.path.insert(0, sys.argv[1])
import test_repair_column_types as case
print(json.dumps(case.debias_kpis()["types_pipeline_run"]))
"""


def debias_kpis():
    _, _, debias = repaired_run(1500, [accuracy], 2)
    kpis = debias.get_kpis()
    assert kpis["types_pipeline_run"] == list(dict.fromkeys(debias.store.tags))
    return kpis


def test_the_kinds_of_pipeline_run_are_listed_in_the_order_they_ran_in_every_process():
    # A set of texts is ordered by the process's string hashes: two runs of one seed must list
    # the same kinds in the same order.
    # The three processes run side by side.
    here = str(Path(__file__).parent)
    children = [subprocess.Popen([sys.executable, "-c", RUN_AND_PRINT_KPIS, here], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, env={**os.environ, "PYTHONHASHSEED": hash_seed})
                for hash_seed in ("1", "2", "3")]
    listed = []
    try:
        for child in children:
            out, err = child.communicate(timeout=300)
            assert child.returncode == 0, err
            listed.append(json.loads(out.strip().splitlines()[-1]))
    finally:
        for child in children:
            child.kill()
            child.communicate()
    assert listed[0] == listed[1] == listed[2]
    assert listed[0][0] == "data pipeline" and "debias pipeline" in listed[0] and len(set(listed[0])) == len(listed[0])
