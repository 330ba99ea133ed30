"""The bias-source scan over an ordinary table with a date column that the builder lists as
categorical: 2,000 rows with `sex` protected, a text with gaps, an Int64 with gaps, a
categorical, floats and an account opening date over 700 days (as datetime64 or as Python
dates). A date is measured by its instants, not by its distinct dates: on a small segment
nearly every date is rare, so their association with `sex` nears 1 by chance alone. Clean
controls report nothing, a mirror of `sex` and dates of one group shifted a year later are each
found, and the same seed gives the same answer."""

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OrdinalEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.metrics.accuracy import accuracy
from pellar_navlet.core.metrics.bias import equal_opportunity
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines import DataPipeline, DebiasPipeline, IdentifyBiasSources
from pellar_navlet.core.projects import open as open_project

ROWS = 2_000
PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
TEXTS = ["city", "plan", "tier"]


def accounts_frame(rng):
    """The ordinary columns of the table, `sex` among them, before anything is planted."""
    sex = rng.choice([0, 1], ROWS)
    city = rng.choice(["north", "south", "east", "west"], ROWS).astype(object)
    city[rng.random(ROWS) < 0.1] = None
    visits = pd.array(rng.integers(0, 20, ROWS), dtype="Int64")
    visits[rng.random(ROWS) < 0.1] = pd.NA
    frame = pd.DataFrame({
        "city": city, "visits": visits, "plan": pd.Categorical(rng.choice(["basic", "plus", "gold"], ROWS)),
        "income": rng.normal(50, 15, ROWS).round(2), "debt": rng.gamma(2.0, 5.0, ROWS).round(2),
        "opened": pd.Timestamp("2021-01-01") + pd.to_timedelta(rng.integers(0, 700, ROWS), unit="D"), "sex": sex})
    return frame


def accounts(seed, plant=None, dates="datetime64"):
    rng = np.random.default_rng(seed)
    frame = accounts_frame(rng)
    sex, city = frame.sex.to_numpy(), frame.city.to_numpy()
    if plant == "dates":
        frame.loc[sex == 1, "opened"] += pd.Timedelta(days=365)
    if plant == "mirror":
        frame["mirror"] = np.where(rng.random(ROWS) < 0.1, rng.choice([0, 1], ROWS), sex)
    if plant == "tier":
        # A categorical copy of `sex` on the rows of the north (about a quarter), drawn elsewhere.
        drawn = rng.choice(["bronze", "silver"], ROWS)
        frame["tier"] = pd.Categorical(np.where(city == "north", np.where(sex == 1, "bronze", "silver"), drawn))
    if dates == "objects":
        frame["opened"] = pd.Series([t.date() for t in frame.opened], dtype=object)
    frame["approved"] = ((frame.income - frame.debt + rng.normal(0, 8, ROWS)) > 30).astype(int)
    return BiasDatasetBuilder.dataset(features=frame, label="approved", bias_params=PARAMS)


def fitted(dataset):
    features = dataset.features_training
    numbers = [c for c in features.columns if c not in TEXTS + ["opened"]]
    present = [c for c in TEXTS if c in features.columns]
    texts = make_pipeline(SimpleImputer(strategy="constant", fill_value="none"),
                          OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1))
    model = make_pipeline(ColumnTransformer([("texts", texts, present), ("numbers", SimpleImputer(), numbers)]),
                          RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=1))
    model.fit(features.astype({c: float for c in numbers}), dataset.target_training)
    return Model(model_architecture=model, model_fitted=model)


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{tmp_path_factory.mktemp('library') / 'library.db'}")
    factory = module.get_session()
    yield open_project("accounts")
    factory.close()
    module._use_dsn(previous)


def scanned(project, seed, plant, dates, auto):
    dataset = accounts(seed, plant, dates)
    snapshot = project.snapshots.create(name=f"{seed} {plant} {dates} {auto}", dataset=dataset, bias_params=PARAMS,
                                        model=fitted(dataset))
    return snapshot.scan_bias_sources(auto=auto)


CASES = [
    # plant, date kind, scan mode, the proxies to be found (None: no finding at all)
    (None, "datetime64", True, None),
    (None, "objects", True, None),
    (None, "datetime64", False, None),
    ("dates", "datetime64", True, {"opened"}),
    ("dates", "objects", True, {"opened"}),
    ("mirror", "datetime64", True, {"mirror"}),
    ("mirror", "objects", False, {"mirror"}),
]


@pytest.mark.parametrize("plant, dates, auto, proxies", CASES,
                         ids=[f"{c[0]}-{c[1]}-auto={c[2]}" for c in CASES])
@pytest.mark.parametrize("seed", [0, 1, 3])
def test_a_planted_proxy_is_found_and_a_clean_table_reports_nothing(project, seed, plant, dates, auto, proxies):
    _, issues, _ = scanned(project, seed, plant, dates, auto)
    if proxies is None:
        assert issues.empty, issues[["name", "feature", "segment", "measure_value"]].to_string()
        return
    assert set(issues[issues.name == "proxy_issue"].feature) == proxies


def test_the_same_seed_gives_the_same_answer(project):
    first, second = (scanned(project, 1, "dates", "datetime64", True) for _ in range(2))
    for a, b in zip(first[:2], second[:2]):
        pd.testing.assert_frame_equal(a.drop(columns=["mask"], errors="ignore"),
                                      b.drop(columns=["mask"], errors="ignore"))


def test_a_dates_association_on_a_clean_table_stays_at_chance_level():
    """On clusters of 30 to 120 rows the Cramer's V of 700 distinct dates is near 0.6 with no
    association at all; the date's instants against `sex` stay well below the threshold, and
    the date is measured as a number is."""
    dataset = accounts(0)
    metrics = [accuracy, equal_opportunity]
    baseline = DataPipeline(dataset=dataset, model=fitted(dataset), bias_params=PARAMS, metrics=metrics)
    baseline.run()
    identify = IdentifyBiasSources(train_model_segment=False, fit_metrics=metrics, nr_groups=20,
                                   group_def=["unsupervised"],
                                   min_cluster_size=dataset.number_of_training_samples * 0.02)
    DebiasPipeline(data_pipeline=baseline, metrics=metrics, identify_pipeline=identify).run()
    proxy = identify.store.proxy_dataframe_clean
    opened = proxy[proxy.feature_name == "opened"]
    assert len(opened) == 20
    assert (opened.correlation.abs() < 0.35).all(), opened.to_string()
    counted = {a.measure.__name__: a.total_issues_tested for a in identify.get_aggregate_issues()
               if a.name == "proxy_issue"}
    # Two categorical features and four numbers (the date among them), in 20 segments.
    assert counted == {"cramersv": 40, "pointbiserial": 80}
