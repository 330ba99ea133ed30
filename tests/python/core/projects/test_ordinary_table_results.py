"""Every scan of a snapshot, run with its defaults on one small ordinary table (a few empty
cells, a text column, integer counts), answers frames that are data: measures and metrics by
name, their columns kept when they have no rows, saved to parquet and read back equal; a
second process reads every stored scan back with its type and the issue count it answered.
Then a data scientist's usual mistakes, each refused with a sentence or read as meant."""

import io
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.biasparams import BiasParams
from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model
from pellar_navlet.core.projects import open as open_project

from project_records import rows
from text_columns import is_text

SEGMENT_COLUMNS = ["name", "business_rule", "mask", "tags", "is_global", "number_of_samples",
                   "total_number_of_samples", "raw_business_rule", "parent_segment_business_rule"]
ISSUE_COLUMNS = ["name", "feature", "segment", "measure", "measure_value", "metric", "metric_value", "threshold",
                 "value", "record", "error_overview", "impact_analysis", "recommended_actions", "potential_causes"]
AGGREGATE_COLUMNS = ["name", "metric", "measure", "features", "segments", "total_issues_tested", "issues_found",
                     "threshold"]

BIAS = BiasParams(protected="gender", privileged=[1], unprivileged=[0], positive_outcome_label=1,
                  negative_outcome_label=0)
SUITE = [{"expect_column_values_to_be_between": {"column": "tenure", "min_value": 0, "max_value": 15}}]

# (snapshot, operation, arguments beyond the defaults, stored scan type). "churn" holds the
# table, a later table to compare with and a fitted model; "fairness" the table's numbers
# with bias parameters.
OPERATIONS = [
    ("churn", "scan_accuracy_metrics", {}, "ACCURACY METRICS"),
    ("churn", "scan_accuracy_metrics_rca", {}, "ACCURACY METRICS RCA"),
    ("fairness", "scan_bias_metrics", {"thresholds": {"equal_opportunity": (-0.1, 0.1)}}, "ACCURACY METRICS"),
    ("fairness", "scan_bias_metrics_rca", {"thresholds": {"equal_opportunity": (-0.1, 0.1)}}, "BIAS METRICS RCA"),
    ("fairness", "scan_bias_sources", {}, "BIAS SOURCES"),
    ("churn", "scan_drift_metrics", {}, "DRIFT METRICS"),
    ("churn", "scan_drift_metrics_rca", {}, "DRIFT METRICS RCA"),
    ("churn", "scan_target_drift_metrics", {}, "DRIFT METRICS"),
    ("churn", "scan_target_drift_metrics_rca", {}, "DRIFT METRICS RCA"),
    ("churn", "scan_concept_drift_metrics", {}, "CONCEPT DRIFT METRICS"),
    ("churn", "scan_concept_drift_metrics_rca", {}, "CONCEPT DRIFT METRICS RCA"),
    ("fairness", "scan_leakage", {}, "LEAKAGE SOURCES"),
    ("churn", "scan_target_leakage", {}, "LEAKAGE SOURCES"),
    ("fairness", "scan_demographic_leakage", {}, "LEAKAGE SOURCES"),
    ("churn", "scan_target_leakage_comparison", {}, "LEAKAGE SOURCES"),
    ("churn", "scan_data_issues", {}, "DATA ISSUES"),
    ("churn", "scan_expectations", {"json_suite": SUITE}, "DATA ISSUES"),
    ("churn", "scan_data_changes", {"snapshot": "later"}, "DATA ISSUES"),
    ("churn", "scan_fingerprints", {"other": "later"}, "DATA ISSUES"),
    ("churn", "scan_sparsity", {}, "SPARSITY"),
    ("churn", "scan_outliers", {}, "OUTLIER"),
    ("churn", "scan_missing_data", {}, "MISSING DATA"),
    ("churn", "unknown_missing_categories_scan", {}, "MISSING DATA"),
    ("churn", "scan_distribution_change", {}, "DISTRIBUTION_CHANGE"),
    ("churn", "scan_categorical_data_metrics", {}, "DATA ISSUES"),
    ("churn", "scan_mixed_datatypes", {}, "MIXED_DATATYPES"),
    ("churn", "scan_duplicate_rows", {}, "DUPLICATE_ROWS"),
]


READ_BACK = """
import json
from pellar_navlet.core.projects import open as open_project
project = open_project("ordinary", create_if_missing=False)
print(json.dumps({snapshot.name: [[s.name, s.type, s.status.value, len(s.issues)] for s in snapshot.get_all_scans()]
                  for snapshot in project.snapshots.get_all()}))
"""


def churn_table(rows=500, seed=0, later=False, region=False, gaps=False, ordinary=False):
    """Customers: a tenure, charges, integer support calls and a 0/1 gender (with a text
    region and a few empty tenures where asked); churn follows tenure and charges. A later
    table has longer tenures. An ordinary table has all of these besides a signup date, the
    calls as a nullable integer column with gaps and a region with an empty cell."""
    rng = np.random.default_rng(seed)
    table = pd.DataFrame({
        "tenure": rng.normal(12.0 if later else 10.0, 3.0, rows).round(1),
        "charges": rng.normal(50.0, 10.0, rows).round(2),
        "calls": rng.poisson(1.0, rows),
        "gender": rng.choice([0, 1], rows),
    })
    table["churned"] = ((table.tenure < 9.0) | (table.charges > 62.0)).astype(int)
    if region:
        table.insert(3, "region", rng.choice(["east", "west", "north"], rows))
    if gaps or ordinary:
        table.loc[rng.choice(rows, rows // 100, replace=False), "tenure"] = np.nan
    if ordinary:
        table.insert(3, "region", rng.choice(["east", "west", "north"], rows).astype(object))
        table.loc[rng.choice(rows, 2, replace=False), "region"] = None
        table.insert(4, "signup", pd.Timestamp("2022-01-01") + pd.to_timedelta(rng.integers(0, 700, rows), unit="D"))
        table["calls"] = table["calls"].astype("Int64")
        table.loc[rng.choice(rows, rows // 50, replace=False), "calls"] = pd.NA
    return table


def fitted(features, label):
    texts = [c for c in features.columns if is_text(features[c])]
    dates = [c for c in features.columns if str(features[c].dtype).startswith("datetime")]
    numbers = [c for c in features.columns if c not in texts and c not in dates]
    # A user's own pipeline: it selects its columns by name, fills the gaps and encodes the texts.
    classifier = make_pipeline(
        ColumnTransformer([("numbers", SimpleImputer(), numbers),
                           ("texts", make_pipeline(SimpleImputer(strategy="constant", fill_value="none"),
                                                   OneHotEncoder(handle_unknown="ignore")), texts)]),
        RandomForestClassifier(n_estimators=20, random_state=0))
    classifier.fit(features.astype({c: float for c in numbers}), label)
    return Model(model_architecture=classifier, model_fitted=classifier)


@pytest.fixture(params=["plain", "ordinary"])
def snapshots(library_file, request):
    project = open_project("ordinary")
    ordinary = request.param == "ordinary"
    table, later = churn_table(ordinary=ordinary), churn_table(seed=1, later=True, ordinary=ordinary)
    dataset = SimpleDatasetBuilder.dataset(features=table, label="churned", name="2023")
    model = fitted(dataset.features_training, dataset.target_training)
    numbers = table
    blind = fitted(numbers.drop(columns=["gender", "churned"]), numbers["churned"])
    made = {
        "later": project.snapshots.create(
            name="later", model=None, dataset=SimpleDatasetBuilder.dataset(features=later, label="churned")),
        "fairness": project.snapshots.create(
            name="fairness", model=blind, bias_params=BIAS,
            dataset=BiasDatasetBuilder.dataset(features=numbers, label="churned", bias_params=BIAS)),
    }
    made["churn"] = project.snapshots.create(
        name="churn", dataset=dataset, model=model,
        comparison_dataset=SimpleDatasetBuilder.dataset(features=later, label="churned", name="2024"))
    made["ordinary"] = ordinary
    return made


def plain(cell):
    """A cell as parquet keeps it: sets, tuples and arrays as lists, NumPy scalars as Python ones."""
    if isinstance(cell, (set, frozenset)):
        return sorted(plain(v) for v in cell)
    if isinstance(cell, (list, tuple, np.ndarray)):
        return [plain(v) for v in cell]
    if isinstance(cell, dict):
        return {k: plain(v) for k, v in cell.items() if v is not None}
    if isinstance(cell, np.generic):
        cell = cell.item()
    if isinstance(cell, float) and np.isnan(cell):
        return None
    return cell


def assert_round_trips(frame):
    buffer = io.BytesIO()
    frame.to_parquet(buffer)
    back = pd.read_parquet(io.BytesIO(buffer.getvalue()))
    assert list(back.columns) == list(frame.columns) and len(back) == len(frame)
    for column in frame.columns:
        if not is_text(frame[column]):
            pd.testing.assert_series_equal(back[column], frame[column], check_index_type=False)
        else:
            for read, written in zip(back[column], frame[column]):
                # a set is written as a list of its members, in no particular order
                unordered = isinstance(written, (set, frozenset))
                assert (sorted(plain(read)) if unordered else plain(read)) == plain(written), column


def run(snapshots, snapshot, operation, arguments):
    named = {key: snapshots[value] if key in ("snapshot", "other") else value for key, value in arguments.items()}
    return getattr(snapshots[snapshot], operation)(**named)


def test_every_operation_answers_frames_of_data_stored_as_answered(library_file, snapshots):
    answered = {}
    for snapshot, operation, arguments, _ in OPERATIONS:
        segments, issues, aggregates = run(snapshots, snapshot, operation, arguments)
        for frame, columns in ((segments, SEGMENT_COLUMNS), (issues, ISSUE_COLUMNS), (aggregates, AGGREGATE_COLUMNS)):
            assert list(frame.columns) == columns, operation
            assert_round_trips(frame)
        for frame in (issues, aggregates):
            for column in ("measure", "metric"):
                assert all(v is None or isinstance(v, str) for v in frame[column]), (operation, column)
        # The segment "all" counts the rows it stands for.
        whole = segments[segments["name"] == "all"]
        assert (whole["number_of_samples"] > 0).all(), operation
        answered.setdefault(snapshot, []).append((operation, len(issues)))
    # Each kind of result appears: measures and metrics by name, and empty issue frames.
    assert {len(n) for n in answered["churn"]} and any(count == 0 for _, count in answered["churn"])

    env = {**os.environ, "PELLAR_NAVLET_DSN": f"sqlite:///{library_file}"}
    done = subprocess.run([sys.executable, "-c", READ_BACK], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    stored = json.loads(done.stdout)
    types = {}
    for snapshot, operation, _, scan_type in OPERATIONS:
        types.setdefault(snapshot, []).append(scan_type)
    for snapshot, runs in answered.items():
        # a snapshot's scans are numbered in the order they started
        assert [(name, t, status) for name, t, status, _ in stored[snapshot]] == [
            (f"Scan {i}", t, "completed") for i, t in enumerate(types[snapshot], start=1)]
        assert [count for _, _, _, count in stored[snapshot]] == [count for _, count in runs], snapshot
    assert len(rows(library_file, "issue")) == sum(count for runs in answered.values() for _, count in runs)


def test_measure_and_metric_names_fill_the_frames(snapshots):
    _, issues, aggregates = snapshots["churn"].scan_drift_metrics(features=["tenure", "charges"])
    assert set(aggregates["measure"]) == {"psi", "jensen_shannon", "kolmogorov_smirnov"}
    assert set(issues["measure"]) <= {"psi", "jensen_shannon", "kolmogorov_smirnov"} and len(issues) > 0
    _, _, aggregates = snapshots["churn"].scan_accuracy_metrics()
    assert len(aggregates) > 0 and aggregates["metric"].map(lambda v: isinstance(v, str)).all()
    assert "accuracy" in set(aggregates["metric"])
    segments, issues, _ = snapshots["churn"].scan_outliers(features=["charges"])
    assert segments.loc[0, ["is_global", "number_of_samples", "total_number_of_samples"]].tolist() == [True, 500, 500]
    assert issues.empty and issues["feature"].tolist() == [] and str(issues["measure_value"].dtype) == "float64"


# --- mistakes


def frame_of(array):
    return pd.DataFrame(array, columns=[f"x{i}" for i in range(array.shape[1])])


# (operation, arguments, exception type, the exact message)
REFUSED = [
    ("scan_drift_metrics", {"drift_measures": ["psii"]}, ValueError,
     "Unknown drift measure 'psii' for scan_drift_metrics; the drift measures that exist are: 'jensen_shannon', "
     "'kolmogorov_smirnov', 'psi'. Name them in drift_measures, or leave drift_measures out to use them all."),
    ("scan_concept_drift_metrics", {"concept_drift_measures": "kl"}, ValueError,
     "Unknown concept drift measure 'kl' for scan_concept_drift_metrics; the concept drift measures that exist are: "
     "'earth_mover_distance', 'jensen_shannon_distance', 'kl_divergence'. Name them in concept_drift_measures, or "
     "leave concept_drift_measures out to use them all."),
    ("scan_missing_data", {"threshold": 20}, ValueError,
     "threshold for scan_missing_data is a share of a column's rows, a number from 0 to 1 such as 0.9 for 90%; got 20."),
    ("scan_sparsity", {"threshold": 1.5}, ValueError,
     "threshold for scan_sparsity is a share of a column's rows, a number from 0 to 1 such as 0.9 for 90%; got 1.5."),
    ("scan_outliers", {"treshold": 2.0}, TypeError,
     "scan_outliers() got an unexpected keyword argument 'treshold'; the options that exist are: 'features', "
     "'threshold'."),
    ("scan_accuracy_metrics", {"treshold": 2.0}, TypeError,
     "scan_accuracy_metrics() got an unexpected keyword argument 'treshold'; the options that exist are: "
     "'ignore_lower_threshold', 'ignore_upper_threshold', 'issue_storage_limit', 'metric_filter', "
     "'negative_outcome_label', 'positive_outcome_label', 'thresholds'."),
    ("scan_drift_metrics", {"feature": ["tenure"]}, TypeError,
     "scan_drift_metrics() got an unexpected keyword argument 'feature'; the options that exist are: 'drift_measures', "
     "'features', 'ignore_lower_threshold', 'ignore_upper_threshold', 'issue_storage_limit', 'thresholds'."),
]


@pytest.mark.parametrize("operation, arguments, error, message", REFUSED)
def test_a_mistaken_scan_call_is_refused_before_any_scan_is_stored(library_file, snapshots, operation, arguments,
                                                                   error, message):
    with pytest.raises(error) as refused:
        getattr(snapshots["churn"], operation)(**arguments)
    assert str(refused.value) == message
    assert rows(library_file, "scan") == []


# (operation, one name as text, the same name as a list)
ONE_NAME = [
    ("scan_drift_metrics", {"features": "tenure"}, {"features": ["tenure"]}),
    ("scan_drift_metrics", {"drift_measures": "psi"}, {"drift_measures": ["psi"]}),
    ("scan_outliers", {"features": "charges", "threshold": 2.0}, {"features": ["charges"], "threshold": 2.0}),
    ("scan_duplicate_rows", {"features": "calls"}, {"features": ["calls"]}),
    ("scan_missing_data", {"features": "tenure", "threshold": 0.001}, {"features": ["tenure"], "threshold": 0.001}),
    ("scan_distribution_change", {"metric_filter": "kolmogorov_smirnov"}, {"metric_filter": ["kolmogorov_smirnov"]}),
]


@pytest.mark.parametrize("operation, text, listed", ONE_NAME)
def test_one_name_given_as_text_is_read_as_a_list_of_that_name(snapshots, operation, text, listed):
    churn = snapshots["churn"]
    as_text = getattr(churn, operation)(**text)
    as_list = getattr(churn, operation)(**listed)
    for found, expected in zip(as_text[1:], as_list[1:]):
        pd.testing.assert_frame_equal(found.drop(columns=["measure"], errors="ignore"),
                                      expected.drop(columns=["measure"], errors="ignore"))
    assert as_text[2]["features"].map(len).sum() == as_list[2]["features"].map(len).sum()


def test_builder_column_roles_given_as_one_text_are_lists_of_that_name():
    table = churn_table(region=True, gaps=True).assign(customer_id=lambda t: [f"c{i}" for i in range(len(t))], signup=pd.Timestamp("2024-01-01"))
    by_text = SimpleDatasetBuilder.dataset(features=table, label="churned", id_col="customer_id", cat_col="region",
                                           date_col="signup")
    by_list = SimpleDatasetBuilder.dataset(features=table, label="churned", id_col=["customer_id"],
                                           cat_col=["region"], date_col=["signup"])
    assert list(by_text.all_feature_names) == list(by_list.all_feature_names)
    assert list(by_text.id_features.columns) == ["customer_id"] and list(by_text.date_features.columns) == ["signup"]
    assert list(by_text.categorical_features) == ["region"]
    pd.testing.assert_frame_equal(by_text.features_training, by_list.features_training)


SPLITS = "train_valid_test_splits must be the fractions of the rows for training, validation and testing, each from " \
         "0 to 1 and summing to 1, such as (0.8, 0.2, 0.0); got "


@pytest.mark.parametrize("splits, message", [
    ((0.8, 0.2, 0.2), SPLITS + "(0.8, 0.2, 0.2), which sums to 1.2."),
    ((0.5, 0.2, 0.2), SPLITS + "(0.5, 0.2, 0.2), which sums to 0.9."),
    ((1.2, -0.2, 0.0), SPLITS + "(1.2, -0.2, 0.0)."),
    ((0.8, "0.2", 0.0), SPLITS + "(0.8, '0.2', 0.0)."),
])
def test_split_fractions_are_checked(splits, message):
    with pytest.raises(ValueError) as refused:
        SimpleDatasetBuilder.dataset(features=churn_table(), label="churned", train_valid_test_splits=splits)
    assert str(refused.value) == message
    with pytest.raises(ValueError):
        BiasDatasetBuilder.dataset(features=churn_table(), label="churned", bias_params=BIAS,
                                   train_valid_test_splits=splits)


def test_a_numpy_array_becomes_a_frame_with_made_column_names():
    table = churn_table()
    array = table.to_numpy()
    from_array = SimpleDatasetBuilder.dataset(features=array, label=4)
    from_frame = SimpleDatasetBuilder.dataset(features=frame_of(array), label="x4")
    assert list(from_array.all_feature_names) == ["x0", "x1", "x2", "x3"] and from_array.target_name == "x4"
    pd.testing.assert_frame_equal(from_array.features_training, from_frame.features_training)
    bias = BiasDatasetBuilder.dataset(features=array, label="x4", bias_params=BiasParams(
        protected="x3", privileged=[1.0], unprivileged=[0.0], positive_outcome_label=1, negative_outcome_label=0))
    assert list(bias.all_feature_names) == ["x0", "x1", "x2"]
    split = SimpleDatasetBuilder.datasets(training_features=array[:400], validation_features=array[400:], label=4)
    assert split.number_of_training_samples == 400 and split.number_of_validation_samples == 100
    with pytest.raises(ValueError) as refused:
        SimpleDatasetBuilder.dataset(features=array[:, 0], label=None)
    assert str(refused.value) == ("features is a NumPy array of 1 dimension(s); give a two-dimensional array (one row "
                                  "per sample, one column per feature) or a pandas DataFrame.")
    with pytest.raises(ValueError) as refused:
        SimpleDatasetBuilder.dataset(features=table.to_dict("list"), label="churned")
    assert str(refused.value) == ("features must be a table: a pandas DataFrame, a Polars DataFrame or a "
                                  "two-dimensional NumPy array; got a builtins.dict.")


def test_a_polars_frame_becomes_its_pandas_frame():
    polars = pytest.importorskip("polars")
    table = churn_table(region=True, gaps=True)
    from_polars = SimpleDatasetBuilder.dataset(features=polars.from_pandas(table), label="churned")
    from_pandas = SimpleDatasetBuilder.dataset(features=table, label="churned")
    assert list(from_polars.all_feature_names) == list(from_pandas.all_feature_names)
    pd.testing.assert_frame_equal(from_polars.features_training.reset_index(drop=True),
                                  from_pandas.features_training.reset_index(drop=True), check_dtype=False)
    with pytest.raises(ValueError) as refused:
        SimpleDatasetBuilder.dataset(features=polars.from_pandas(table).lazy(), label="churned")
    assert str(refused.value) == ("features is a Polars LazyFrame; give a Polars DataFrame (call .collect() on a "
                                  "LazyFrame) or a pandas DataFrame.")


class FrameOfPolarsWithoutPyarrow:
    """A Polars frame where pyarrow, which its conversion to pandas needs, is not installed."""

    def to_pandas(self):
        raise ModuleNotFoundError("No module named 'pyarrow'")


FrameOfPolarsWithoutPyarrow.__module__ = "polars.dataframe.frame"


def test_a_polars_frame_that_cannot_become_pandas_is_refused_with_a_sentence():
    with pytest.raises(ValueError) as refused:
        SimpleDatasetBuilder.dataset(features=FrameOfPolarsWithoutPyarrow(), label="churned")
    assert str(refused.value) == ("features is a Polars DataFrame, which needs pyarrow to become a pandas frame (No "
                                  "module named 'pyarrow'); install pyarrow, or give features.to_pandas().")


def test_the_comparison_leakage_scan_stores_the_issues_it_answers(library_file):
    project = open_project("ordinary")
    base, current = churn_table(), churn_table(seed=1)
    rng = np.random.default_rng(5)
    # the base table carries a copy of its label; the current one does not
    base["leak"] = base["churned"] + rng.normal(0.0, 0.05, len(base))
    current["leak"] = rng.normal(0.5, 0.5, len(current))
    snapshot = project.snapshots.create(
        name="leak", model=None, dataset=SimpleDatasetBuilder.dataset(features=base, label="churned"),
        comparison_dataset=SimpleDatasetBuilder.dataset(features=current, label="churned"))
    _, issues, aggregates = snapshot.scan_target_leakage_comparison()
    assert list(issues["feature"]) == ["leak"] and list(issues["name"]) == ["target_leakage_comparison_issue"]
    assert aggregates.loc[0, "issues_found"] == 1
    stored = rows(library_file, "issue")
    assert [(i["issue"], i["feature"]) for i in stored] == [("target_leakage_comparison_issue", "leak")]
    [scan] = snapshot.get_all_scans()
    assert scan.type == "LEAKAGE SOURCES" and len(scan.issues) == len(issues)
