"""The bias root-cause search on the neighbourhood consistency (`individual_fairness`) of a model
blind to the protected attribute, on a table where that attribute is drawn apart from everything:
every gap between the groups' consistency is chance, and small segments of a hundred rows show
gaps past 0.1 by chance alone. Planted, the model answers the unprivileged of one region by a coin
toss: their neighbours' answers no longer agree, and that region is found, beyond chance of the
bound at its rows of the two groups (each row's consistency in [0, 1], so a variance of at most
1/4), as the whole-table bias scan tests the gap."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.linear_model import LogisticRegression

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

PARAMS = BiasParams(protected="sex", privileged=["M"], unprivileged=["F"], positive_outcome_label=1,
                    negative_outcome_label=0)


def customers(rows=8000, seed=3):
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({"income": rng.normal(3000, 700, rows).round(2), "age": rng.integers(18, 85, rows),
                          "region": rng.choice(["North", "South", "East", "West"], rows).astype(object),
                          "sex": rng.choice(["F", "M"], rows).astype(object)})
    frame["approved"] = ((frame.income - 3000) / 700 + rng.normal(0, 0.8, rows) > 0.2).astype(int)
    return frame


class Blind:
    """A logistic regression of income and age; planted, a coin toss for the women of the East
    (`diluted`: only for those with an income under 2,650, about 30 % of them)."""

    def __init__(self, planted, diluted=False):
        self.planted = planted
        self.diluted = diluted
        self.model = LogisticRegression()

    def fit(self, x, y):
        self.model.fit(x[["income", "age"]], y)
        return self

    def predict(self, x):
        answers = self.model.predict(x[["income", "age"]])
        if self.planted:
            rows = ((x["region"] == "East") & (x["sex"] == "F") & (x["income"] < (2650 if self.diluted else np.inf)))
            rows = rows.to_numpy()
            answers[rows] = np.random.default_rng(0).integers(0, 2, rows.sum())
        return answers


@pytest.fixture(scope="module")
def project():
    return open_project("consistency rca chance")


@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_a_consistency_segment_is_found_only_beyond_chance_of_the_bound(project, planted):
    frame = customers()
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS, cat_col=["region", "sex"],
                                         remove_protected_from_features=False)
    model = Blind(planted).fit(dataset.features_training, dataset.target_training)
    snapshot = project.snapshots.create(name=f"planted={planted}", dataset=dataset, bias_params=PARAMS,
                                        model=Model(model_architecture=model, model_fitted=model))
    segments, issues, aggregates = snapshot.scan_bias_metrics_rca(thresholds={"individual_fairness": (0.0, 0.1)},
                                                                  metric_filter=["individual_fairness"])
    assert aggregates.total_issues_tested.iloc[0] == len(segments)
    if not planted:
        assert issues.empty, issues[["segment", "metric_value"]]
        return
    assert len(issues) >= 1
    masks = segments.set_index("name")["mask"]
    validation = dataset.features_validation
    east = (validation["region"] == "East").to_numpy()
    women = np.asarray(dataset.protected_validation) == "F"
    level = 0.05 / len(segments)
    for row in issues.itertuples():
        rows = np.asarray(masks[row.segment], dtype=bool)
        assert (rows & east).sum() >= 0.9 * rows.sum()
        first, second = (rows & ~women).sum(), (rows & women).sum()
        z = (row.metric_value - 0.1) / np.sqrt(0.25 / first + 0.25 / second)
        assert stats.norm.sf(z) < level


def test_a_plant_that_its_region_dilutes_within_chance_of_the_bound_is_found():
    """Over all of the East the gap crosses 0.1 within chance of it (no finding), and the search
    splits it further, down to its poorer part, whose gap is beyond chance of the bound."""
    frame = customers(20_000)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS, cat_col=["region", "sex"],
                                         remove_protected_from_features=False)
    model = Blind(True, diluted=True).fit(dataset.features_training, dataset.target_training)
    snapshot = open_project("consistency rca diluted").snapshots.create(
        name="diluted", dataset=dataset, bias_params=PARAMS, model=Model(model_architecture=model, model_fitted=model))
    segments, issues, _ = snapshot.scan_bias_metrics_rca(thresholds={"individual_fairness": (0.0, 0.1)},
                                                         metric_filter=["individual_fairness"])
    validation = dataset.features_validation
    east = (validation["region"] == "East").to_numpy()
    poorer = (validation["income"] < 2650).to_numpy()
    assert len(issues) >= 1, segments.business_rule.tolist()
    masks = segments.set_index("name")["mask"]
    for name in issues.segment:
        rows = np.asarray(masks[name], dtype=bool)
        assert (rows & east & poorer).sum() >= 0.8 * rows.sum(), segments.set_index("name").business_rule[name]
