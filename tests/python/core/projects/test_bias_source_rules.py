"""The segments the automatic bias-source scan grows on a churn table with truth-value columns
(numpy `bool`, pandas `boolean`, `bool[pyarrow]`) write rules that select their rows: each
segment's business rule, read by `DataFrame.query` over the training rows, counts the rows the
segment holds, a truth value is written bare (`senior` == False), and a column a tree cut twice on
one side states its tightest bound once (`charges` > 54.1 and `charges` <= 55.7)."""

import re

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.linear_model import LogisticRegression
from sklearn.pipeline import make_pipeline

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

ROWS = 3000
PARAMS = BiasParams(protected="gender", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)
TRUTHS = {"bool": lambda v: v, "boolean": lambda v: pd.array(v, dtype="boolean"),
          "bool[pyarrow]": lambda v: pd.array(v, dtype=pd.ArrowDtype(pa.bool_()))}


def customers(truth):
    rng = np.random.default_rng(11)
    senior = rng.random(ROWS) < 0.4
    charges = rng.normal(60, 15, ROWS).round(2)
    gender = rng.choice(["F", "M"], ROWS)
    churned = (charges + rng.normal(0, 10, ROWS) > 65).astype(int)
    # the label of women who are not seniors loses most of its churners
    withdrawn = (gender == "F") & ~senior & (churned == 1) & (rng.random(ROWS) < 0.8)
    churned[withdrawn] = 0
    return pd.DataFrame({"senior": TRUTHS[truth](senior), "charges": charges,
                         "tenure": rng.integers(1, 72, ROWS), "gender": gender, "churned": churned})


@pytest.mark.parametrize("truth", list(TRUTHS))
def test_bias_source_segments_write_rules_that_select_their_rows(truth):
    frame = customers(truth)
    model = make_pipeline(ColumnTransformer([("numbers", "passthrough", ["charges", "tenure"])]),
                          LogisticRegression(max_iter=500)).fit(frame, frame["churned"])
    dataset = BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=PARAMS)
    snapshot = open_project("bias source rules").snapshots.create(
        name=truth, dataset=dataset, bias_params=PARAMS, model=Model(model_architecture=model, model_fitted=model))
    segments, issues, _ = snapshot.scan_bias_sources(auto=True)
    rules = [rule for rule in segments["business_rule"] if "senior" in rule]
    assert rules and not any('"True"' in rule or '"False"' in rule for rule in rules)
    training = dataset.features_training
    counted = [len(training.query(rule)) if rule != "all" else len(training) for rule in segments["business_rule"]]
    assert counted == segments["number_of_samples"].tolist()
    bounds = [re.findall(r"(`[^`]+`) (<=|>) ", rule) for rule in segments["business_rule"]]
    assert any(len({column for column, _ in found}) < len(found) for found in bounds)  # a range of one column
    assert all(len(set(found)) == len(found) for found in bounds)
    found = set(issues.loc[issues["name"] == "skewed_unpriv_sample", "segment"])
    assert any("`senior` == False" in segments.set_index("name").loc[name, "business_rule"] for name in found)
