"""The accuracy root-cause search on a churn model of ordinary columns (a nullable integer with
gaps, string and boolean dtypes with gaps, a Categorical, texts): a segment reads as an accuracy
below 0.5 only where that is more than chance at its rows. Around the model's decision boundary
its accuracy is near one half, and a narrow segment there measured 0.49 on 49 rows (24 right), well
within chance of 0.5; with the labels of one region flipped, that region is found, at the accuracy
scikit-learn measures on its rows."""

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.metrics import accuracy_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder, StandardScaler

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

ROWS = 8000
NUMBERS = ["age", "income", "calls"]
TEXTS = ["city", "plan", "note"]


def customers(planted):
    rng = np.random.default_rng(5)
    frame = pd.DataFrame({
        "signup": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 900, ROWS), unit="D"),
        "age": pd.array(rng.integers(18, 80, ROWS), dtype="Int64"),
        "income": rng.normal(3000, 700, ROWS).round(2),
        "city": pd.array(rng.choice(["Lyon", "Paris", "Nice", "Lille", "Brest"], ROWS), dtype="string"),
        "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], ROWS), categories=["basic", "plus", "gold"]),
        "member": pd.array(rng.random(ROWS) < 0.4, dtype="boolean"),
        "calls": rng.poisson(3, ROWS),
        "note": rng.choice(["ok", "late payment", "moved", "asked for discount"], ROWS).astype(object),
    })
    frame.loc[rng.random(ROWS) < 0.06, "age"] = pd.NA
    frame.loc[rng.random(ROWS) < 0.05, "city"] = pd.NA
    frame.loc[rng.random(ROWS) < 0.04, "member"] = pd.NA
    score = (frame.income - 3000) / 700 + np.where(frame.plan == "gold", 0.7, 0) + 0.15 * (frame.calls - 3)
    frame["churned"] = (score + rng.normal(0, 1.0, ROWS) > 0.4).astype(int)
    frame = frame.drop(columns="signup")
    frame["city"] = frame["city"].astype(object).where(frame["city"].notna(), None)
    frame["member"] = frame["member"].astype(object)
    if planted:
        region = (frame.city == "Nice").to_numpy() & (frame.plan == "gold").to_numpy()
        frame.loc[region, "churned"] = 1 - frame.loc[region, "churned"]
    return frame


def fitted(dataset):
    texts = make_pipeline(SimpleImputer(strategy="constant", fill_value="missing"),
                          OneHotEncoder(handle_unknown="ignore"))
    model = make_pipeline(ColumnTransformer([("numbers", make_pipeline(SimpleImputer(), StandardScaler()), NUMBERS), ("texts", texts, TEXTS)]),
                          LogisticRegression(max_iter=500))
    model.fit(dataset.features_training[NUMBERS + TEXTS], dataset.target_training)
    return Model(model_architecture=model, model_fitted=model)


@pytest.fixture(scope="module")
def project():
    return open_project("accuracy rca bounds")


@pytest.mark.parametrize("planted", [True, False])
def test_an_accuracy_segment_is_found_only_beyond_chance_of_the_bound(project, planted):
    dataset = SimpleDatasetBuilder.dataset(features=customers(planted), label="churned",
                                           cat_col=TEXTS + ["member"], cont_col=NUMBERS)
    model = fitted(dataset)
    snapshot = project.snapshots.create(name=f"planted={planted}", dataset=dataset, model=model)
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca()
    found = issues[issues.name == "accuracy_RCA_below_threshold"]
    if not planted:
        assert found.empty, found[["segment", "metric_value"]]
        return
    assert len(found) == 1
    segment = segments[segments.name.astype(str) == str(found.segment.iloc[0])].iloc[0]
    assert set(segment.business_rule.replace("  ", " ").split(" and ")) == {'`city` == "Nice"', '`plan` == "gold"'}
    validation = dataset.features_validation
    rows = (validation.city == "Nice").to_numpy() & (validation.plan == "gold").to_numpy()
    expected = accuracy_score(np.asarray(dataset.target_validation)[rows],
                              model.model_fitted.predict(validation[NUMBERS + TEXTS])[rows])
    assert found.metric_value.iloc[0] == pytest.approx(expected)
    assert expected < 0.3
