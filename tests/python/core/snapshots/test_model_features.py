"""The scans that hand features to scikit-learn, run with their defaults on an ordinary churn
table (a hundredth of two numeric columns empty, two text columns, one empty text cell, a
signup date, a yes/no label) and on a clean control of the same shape: no scan fails, the ones
that prepare features for neighbours or k-means say what they filled, coded and turned into
numbers, the user's Pipeline is handed its frame, and neither table gives a finding."""

import logging
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.impute import SimpleImputer
from sklearn.linear_model import LogisticRegression
from sklearn.neighbors import NearestNeighbors
from sklearn.pipeline import Pipeline, make_pipeline
from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder, StandardScaler

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.metrics.bias import individual_fairness
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.pipelines.fingerprint.fingerprint import (
    FeatureType,
    generate_feature_metrics,
    identify_featuretype,
)
from pellar_navlet.core.projects import open as open_project
from text_columns import is_text

ROWS = 20_000
NUMBERS = ["income", "age"]
TEXTS = ["region", "plan"]
PARAMS = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label="yes",
                    negative_outcome_label="no")


def churn_table(seed, ordinary):
    """Churn, gender and every feature are independent, so no scan has anything to find; the
    ordinary table has its gaps and one empty text cell, the control none."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({
        "income": rng.normal(50.0, 10.0, ROWS).round(2),
        "age": rng.integers(20, 70, ROWS).astype(float),
        "gender": rng.choice([0, 1], ROWS),
        "region": rng.choice(["east", "west", "north"], ROWS).astype(object),
        "plan": rng.choice(["basic", "pro"], ROWS).astype(object),
        "signup": pd.Timestamp("2024-01-01") + pd.to_timedelta(rng.integers(0, 365, ROWS), unit="D"),
        "churn": rng.choice(["yes", "no"], ROWS, p=[0.3, 0.7]),
    })
    if ordinary:
        for column in NUMBERS:
            frame.loc[rng.choice(ROWS, ROWS // 100, replace=False), column] = np.nan
        frame.loc[[3, 11], "region"] = None
    return frame


class FrameOnly(Pipeline):
    """A user's pipeline that notes what each call to predict was given."""

    seen = []

    def predict(self, X, **params):
        FrameOnly.seen.append((type(X), list(getattr(X, "columns", []))))
        return super().predict(X, **params)


def fitted_model(frame, features):
    prepare = ColumnTransformer([("numbers", SimpleImputer(), NUMBERS),
                                 ("texts", OneHotEncoder(handle_unknown="ignore"), TEXTS)])
    classifier = FrameOnly([("prepare", prepare), ("classify", LogisticRegression(max_iter=500))])
    classifier.fit(frame[features], frame["churn"])
    return Model(model_architecture=classifier, model_fitted=classifier)


@pytest.fixture(scope="module")
def tables():
    return {kind: (churn_table(0, kind == "ordinary"), churn_table(1, kind == "ordinary"))
            for kind in ("ordinary", "control")}


def snapshot_of(project, kind, which, base, current):
    """The "bias" snapshot (the model does without the protected column the dataset keeps
    apart) or the "plain" one over all features."""
    features = [c for c in base.columns if c != "churn"]
    if which == "bias":
        return project.snapshots.create(
            name=f"{kind}-bias", model=fitted_model(base, [c for c in features if c != "gender"]), bias_params=PARAMS,
            dataset=BiasDatasetBuilder.dataset(features=base, label="churn", bias_params=PARAMS),
            comparison_dataset=BiasDatasetBuilder.dataset(features=current, label="churn", bias_params=PARAMS))
    return project.snapshots.create(
        name=f"{kind}-plain", model=fitted_model(base, features),
        dataset=SimpleDatasetBuilder.dataset(features=base, label="churn"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=current, label="churn"))


FILLED = r"the empty cells of 'income' \(\d+ cells\), 'age' \(\d+ cells\) are filled with the column's mean"
# The sorted codes of the three regions would set "east" nearer "north" than "west": the
# neighbours take them as one indicator per region, k-means leaves them out.
CODED = r"'plan' is encoded as codes of its sorted values"
INDICATED = r"'region' enters as one indicator per value"
LEFT_OUT = r"'region' \(its values are texts, which have no order: encode them as numbers to let it take part\) is left out"
DATED = r"'signup' enters as numbers of nanoseconds since 1970\."
KMEANS = "k-means clustering of the segments: "
CLUSTERED = rf"{CODED}; 'signup' enters as numbers of nanoseconds since 1970; {LEFT_OUT}\."

# operation, snapshot, options, warnings on the ordinary table (regular expressions, each
# matched by one warning), the same on the control.
CASES = [
    # The neighbourhood metrics read the features: the date feature is not among them.
    ("scan_bias_metrics", "bias", {"thresholds": None},
     [rf"^Bias metric '{m}' compares rows by their numbers: {FILLED}; {CODED}; {INDICATED}\.$"
      for m in ("individual_fairness", "individual_fairness_cf")],
     [rf"^Bias metric '{m}' compares rows by their numbers: {CODED}; {INDICATED}\.$"
      for m in ("individual_fairness", "individual_fairness_cf")]),
    ("scan_leakage", "bias", {}, [rf"^{KMEANS}{FILLED}; {CLUSTERED}$"], [rf"^{KMEANS}{CLUSTERED}$"]),
    ("scan_bias_sources", "bias", {},
     [rf"^{KMEANS}{FILLED}; {CLUSTERED}$",
      r"^ProfilerStep describes each feature by its mean; 'plan', 'region', 'signup' are not numeric and left out "
      r"of the profile\.$"],
     [rf"^{KMEANS}{CLUSTERED}$"]),
    # Both datasets are clustered.
    ("scan_target_leakage_comparison", "plain", {},
     [rf"^{KMEANS}{FILLED}; {CLUSTERED}$"] * 2, [rf"^{KMEANS}{CLUSTERED}$"] * 2),
    ("scan_concept_drift_metrics", "plain", {}, [], []),
    ("scan_accuracy_metrics_rca", "plain", {}, [], []),
]


@pytest.mark.parametrize("operation, which, options, ordinary_warnings, control_warnings", CASES,
                         ids=[case[0] for case in CASES])
def test_scans_handing_features_to_scikit_learn_run_on_ordinary_tables(library_file, tables, caplog, operation,
                                                                         which, options, ordinary_warnings,
                                                                         control_warnings):
    project = open_project("churn")
    for kind, expected in (("ordinary", ordinary_warnings), ("control", control_warnings)):
        snapshot = snapshot_of(project, kind, which, *tables[kind])
        caplog.clear()
        FrameOnly.seen.clear()
        with caplog.at_level(logging.WARNING):
            segments, issues, aggregates = getattr(snapshot, operation)(**options)
        warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
        for pattern in expected:
            matching = [w for w in warnings if re.search(pattern, w)]
            assert matching, (kind, pattern, warnings)
            warnings.remove(matching[0])
        assert not [w for w in warnings if "compares rows" in w or "k-means" in w], (kind, warnings)
        assert issues.empty, (kind, issues)
        assert len(segments) >= 1 and len(aggregates) >= 1
        # The user's pipeline selects its columns by name: it is always handed a frame.
        assert all(seen == (pd.DataFrame, FrameOnly.seen[0][1]) for seen in FrameOnly.seen)
        if operation == "scan_accuracy_metrics_rca":
            # The model is handed the dataset's features; the date feature is no model input.
            assert FrameOnly.seen and FrameOnly.seen[0][1] == list(snapshot.dataset.feature_names)
            assert "signup" not in FrameOnly.seen[0][1]


FINGERPRINT_METRICS = ["count", "min", "max", "mean", "median", "missing", "sum", "unique", "std"]


def pandas_fingerprint(numbers):
    return {"count": numbers.size, "min": numbers.min(), "max": numbers.max(), "mean": numbers.mean(),
            "median": numbers.median(), "missing": numbers.isna().sum(), "sum": numbers.sum(),
            "unique": numbers.nunique(), "std": numbers.std()}


def test_fingerprints_summarise_a_date_as_the_numbers_of_its_nanoseconds(library_file, tables):
    base = tables["ordinary"][0].assign(signup=lambda f: f.signup.where(f.index % 50 != 0))
    numbers = base.signup.astype("datetime64[ns]").astype("int64").where(base.signup.notna()).astype(float)
    whole = generate_feature_metrics(identify_featuretype(base.signup), base.signup, None)
    assert list(whole) == FINGERPRINT_METRICS
    assert whole == pytest.approx(pandas_fingerprint(numbers), rel=1e-12)
    by_plan = generate_feature_metrics(FeatureType.CONTINUOUS, base.groupby("plan")["signup"], None)
    expected = numbers.groupby(base.plan)
    for metric in ("min", "max", "mean", "sum", "std"):
        pd.testing.assert_series_equal(by_plan[metric], getattr(expected, metric)(), check_names=False, rtol=1e-12)

    # The scan between two snapshots tests every statistic of the date.
    project = open_project("churn")
    first, second = (project.snapshots.create(name=name, model=None,
                                              dataset=SimpleDatasetBuilder.dataset(features=base, label="churn"))
                     for name in ("first", "second"))
    _, issues, aggregates = second.scan_fingerprints(first)
    tested = aggregates[aggregates.features.map(lambda f: "signup" in f)]
    assert sorted(tested.metric) == sorted(FINGERPRINT_METRICS) and issues.empty


def reference_individual_fairness(frame, predicted):
    """scikit-learn's own steps over the same cells, column by column: mean-imputed numbers,
    ordinal codes of a text of at most two codes (an empty cell as one more code), one indicator
    per value of a text of more (an empty cell as one more value), dates as nanoseconds; then
    standard scaling and the 10 nearest rows."""
    parts = []
    for column in frame.columns:
        cells = frame[column]
        if is_text(cells):
            texts = cells.fillna("\uffff").to_frame()  # sorts after every text: the one more code
            encoder = OrdinalEncoder() if texts[column].nunique() <= 2 else OneHotEncoder(sparse_output=False)
            parts.append(encoder.fit_transform(texts))
        elif np.issubdtype(cells.dtype, np.datetime64):
            parts.append(cells.astype("int64").to_numpy(dtype=float)[:, None])
        else:
            parts.append(SimpleImputer().fit_transform(cells.to_frame()))
    matrix = StandardScaler().fit_transform(np.column_stack(parts))
    neighbours = NearestNeighbors(n_neighbors=10, algorithm="ball_tree").fit(matrix).kneighbors(matrix,
                                                                                               return_distance=False)
    values = (predicted == "yes").astype(float)
    return 1.0 - np.mean(np.abs(values - values[neighbours].mean(axis=1)))


@pytest.mark.parametrize("rows", [50, 400])
def test_individual_fairness_equals_scikit_learn_on_the_prepared_cells(tables, rows):
    frame = tables["ordinary"][0].drop(columns=["gender", "churn"]).iloc[:rows]
    frame = frame.assign(income=frame.income.where(np.arange(rows) % 7 != 0))
    frame.loc[frame.index[[1, 5]], "plan"] = None
    # The two plans and a gap are three values, each with its indicator as each region has;
    # one text and a gap are two codes.
    frame = frame.assign(paid=np.where(frame.plan == "pro", "paid", None))
    predicted = np.where(frame.income.fillna(50) > 50, "yes", "no")
    found = individual_fairness(frame, predicted, positive_outcome_label="yes").value
    assert found == pytest.approx(reference_individual_fairness(frame, predicted), abs=1e-12)
