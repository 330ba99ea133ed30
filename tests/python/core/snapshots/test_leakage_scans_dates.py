"""The leakage scans over an ordinary table whose builder lists a sign-up date as categorical:
texts with gaps, an Int64 with gaps, a categorical, floats and a date over 700 days with NaT
(as datetime64 or as Python dates). A date is measured by its instants against the target or
the protected attribute, not by its distinct dates: each date would be its own category, and
the first pair of a rank-biserial (or a Cramer's V over hundreds of dates) reaches 1 by chance.
Clean controls report nothing; dates that follow the label or the group are found with the
value scipy gives on the instants of the complete pairs; a numeric copy is still found."""

import numpy as np
import pandas as pd
import pytest
from scipy import stats
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OrdinalEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

ROWS = 1_500
PARAMS = BiasParams(protected="sex", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
TEXTS = ["city", "plan"]


def customers(seed, plant=None, dates="datetime64"):
    rng = np.random.default_rng(seed)
    sex = rng.choice([0, 1], ROWS)
    city = rng.choice(["north", "south", "east", "west"], ROWS).astype(object)
    city[rng.random(ROWS) < 0.1] = None
    visits = pd.array(rng.integers(0, 20, ROWS), dtype="Int64")
    visits[rng.random(ROWS) < 0.1] = pd.NA
    income = rng.normal(50, 15, ROWS).round(2)
    churned = ((income + rng.normal(0, 8, ROWS)) > 50).astype(int)
    days = rng.integers(0, 700, ROWS)
    if plant == "dates follow the label":
        days = rng.integers(0, 100, ROWS) + 600 * churned
    if plant == "dates follow the group":
        days = rng.integers(0, 100, ROWS) + 80 * sex
    signup = pd.Series(pd.Timestamp("2022-01-01") + pd.to_timedelta(days, unit="D"))
    signup[rng.random(ROWS) < 0.05] = pd.NaT
    if dates == "objects":
        signup = pd.Series([None if pd.isna(t) else t.date() for t in signup], dtype=object)
    frame = pd.DataFrame({"city": city, "visits": visits, "plan": pd.Categorical(rng.choice(["a", "b", "c"], ROWS)),
                          "income": income, "signup": signup, "sex": sex, "churned": churned})
    if plant == "numeric copy":
        frame["score"] = churned + rng.normal(0, 0.01, ROWS)
    dataset = BiasDatasetBuilder.dataset(features=frame, label="churned", bias_params=PARAMS)
    assert "signup" in dataset.categorical_features
    return dataset


def fitted(dataset):
    features = dataset.features_training
    numbers = [c for c in features.columns if c not in TEXTS + ["signup"]]
    texts = make_pipeline(SimpleImputer(strategy="constant", fill_value="none"),
                          OrdinalEncoder(handle_unknown="use_encoded_value", unknown_value=-1))
    model = make_pipeline(ColumnTransformer([("texts", texts, TEXTS), ("numbers", SimpleImputer(), numbers)]),
                          RandomForestClassifier(n_estimators=10, min_samples_leaf=20, random_state=0, n_jobs=1))
    model.fit(features.astype({c: float for c in numbers}), dataset.target_training)
    return Model(model_architecture=model, model_fitted=model)


def instants_and_rows(dates):
    stamps = pd.to_datetime(pd.Series(dates).reset_index(drop=True))
    present = stamps.notna().to_numpy()
    return stamps.to_numpy("datetime64[ns]").astype("int64").astype(float), present


@pytest.fixture(scope="module")
def project(tmp_path_factory):
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{tmp_path_factory.mktemp('library') / 'library.db'}")
    factory = module.get_session()
    yield open_project("customers")
    factory.close()
    module._use_dsn(previous)


def snapshot_of(project, dataset, name, model=None):
    return project.snapshots.create(name=name, dataset=dataset, bias_params=PARAMS, model=model)


def found(result):
    _, issues, _ = result
    return dict(zip(issues.feature, issues.measure_value))


CLEAN = [(seed, dates) for seed in (0, 1, 2, 3) for dates in ("datetime64", "objects")]


class TestSnapshotLeakageScansOnDates:
    @pytest.mark.parametrize("seed, dates", CLEAN)
    def test_a_clean_table_reports_nothing(self, project, seed, dates):
        snapshot = snapshot_of(project, customers(seed, dates=dates), f"clean {seed} {dates}")
        assert found(snapshot.scan_target_leakage()) == {}
        assert found(snapshot.scan_demographic_leakage()) == {}

    @pytest.mark.parametrize("dates", ["datetime64", "objects"])
    def test_dates_that_follow_the_label_are_found_with_scipys_point_biserial(self, project, dates):
        dataset = customers(5, "dates follow the label", dates)
        leaks = found(snapshot_of(project, dataset, f"label {dates}").scan_target_leakage())
        assert set(leaks) == {"signup"}
        instants, present = instants_and_rows(dataset.feature_training("signup"))
        target = dataset.target_training.to_numpy()
        want = stats.pointbiserialr(target[present], instants[present]).statistic
        assert leaks["signup"] == pytest.approx(want, rel=1e-9)

    @pytest.mark.parametrize("dates", ["datetime64", "objects"])
    def test_dates_that_follow_the_group_are_found_with_scipys_rank_biserial(self, project, dates):
        """The protected attribute is categorical and (as the builder keeps it out of the
        features) not known to be binary: the group's dates are measured by the rank-biserial
        correlation of the instants, from scipy's Mann-Whitney U."""
        dataset = customers(6, "dates follow the group", dates)
        leaks = found(snapshot_of(project, dataset, f"group {dates}").scan_demographic_leakage())
        assert set(leaks) == {"signup"}
        instants, present = instants_and_rows(dataset.feature_training("signup"))
        protected = np.asarray(dataset.protected_training)[present]
        later, earlier = instants[present][protected == 1], instants[present][protected == 0]
        u = stats.mannwhitneyu(later, earlier).statistic
        want = 2 * u / (len(later) * len(earlier)) - 1
        assert 0.9 < want < 1
        assert abs(leaks["signup"]) == pytest.approx(want, rel=1e-9)

    def test_a_numeric_copy_of_the_label_is_still_found(self, project):
        leaks = found(snapshot_of(project, customers(7, "numeric copy"), "copy").scan_target_leakage())
        assert set(leaks) == {"score"}
        assert leaks["score"] > 0.99

    def test_the_same_seed_gives_the_same_answer(self, project):
        first, second = (found(snapshot_of(project, customers(5, "dates follow the label"), f"again {k}")
                               .scan_target_leakage()) for k in range(2))
        assert first == second


class TestLeakagePipelineScanOnDates:
    @pytest.mark.parametrize("seed", [0, 1])
    def test_a_clean_table_reports_nothing(self, project, seed):
        dataset = customers(seed)
        assert found(snapshot_of(project, dataset, f"pipeline clean {seed}", fitted(dataset)).scan_leakage()) == {}

    @pytest.mark.parametrize("dates", ["datetime64", "objects"])
    def test_dates_that_follow_the_label_are_found_with_scipys_pearson(self, project, dates):
        dataset = customers(5, "dates follow the label", dates)
        _, issues, _ = snapshot_of(project, dataset, f"pipeline label {dates}", fitted(dataset)).scan_leakage()
        target_issues = issues[issues.name == "target_leakage_issue"]
        assert list(target_issues.feature) == ["signup"]
        instants, present = instants_and_rows(dataset.feature_training("signup"))
        target = dataset.target_training.to_numpy().astype(float)
        want = stats.pearsonr(instants[present], target[present]).statistic
        assert target_issues.measure_value.iloc[0] == pytest.approx(want, rel=1e-9)

    def test_a_numeric_copy_of_the_label_is_still_found(self, project):
        dataset = customers(7, "numeric copy")
        _, issues, _ = snapshot_of(project, dataset, "pipeline copy", fitted(dataset)).scan_leakage()
        assert set(issues[issues.name == "target_leakage_issue"].feature) == {"score"}

    def test_the_default_model_names_the_feature_of_texts_it_cannot_be_trained_on(self, project):
        snapshot = snapshot_of(project, customers(0), "no model")
        with pytest.raises(ValueError, match='the feature "city" holds texts: encode it first, or give a model'):
            snapshot.scan_leakage()
