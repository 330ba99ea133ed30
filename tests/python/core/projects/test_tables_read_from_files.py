"""Every scan of a snapshot on tables as `pandas.read_csv` gives them: dates left as text (ISO and
day/month/year), numbers with gaps as float64, ids as int64, a text column of a few categories, a
free-text comment and a truth column; and the same files read with `dtype_backend="pyarrow"` and
through `convert_dtypes()` (Arrow texts, numbers and truth values; pandas' nullable ones).

Clean pair: one customer table split into two random halves, a base and a comparison (or the
other snapshot), with a model fitted on the base. Planted pair: the same halves with faults
planted: in the comparison, tenure shifted by a standard deviation, two plans the base never had
and the labels inverted on the two cheaper plans; in the base, a column 95% empty, extreme
amounts, duplicated rows, capitals in the plan, a copy of the label, a mirror of the protected
group, nine in ten of the unprivileged group's positive labels withdrawn (the bias scans), the
labels inverted on the cheaper plans (the stale model of the accuracy scans) and, in a copy,
nearly every cell empty (the sparsity scan). Each frame goes through a CSV text and is read back
as a user reads a file."""

import io
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.compose import ColumnTransformer
from sklearn.ensemble import RandomForestClassifier
from sklearn.impute import SimpleImputer
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import OneHotEncoder

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model

from project_records import check_read_back_in_another_process, snapshots_made_once
from scan_plants import CASES, PARAMS, run, shown

ROWS = 1200
WORDS = "late delivery great service called twice billing wrong happy slow app refund asked support fine".split()
PLANS = ["basic", "plus", "premium"]


def customers(rows=ROWS, seed=0):
    """A churn table as a shop's export holds it: tenure and charges (with gaps) and the plan
    decide churn; the other columns are noise until a fault is planted in them."""
    rng = np.random.default_rng(seed)
    signed = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D")
    seen = signed + pd.to_timedelta(rng.integers(1, 300, rows), unit="D")
    frame = pd.DataFrame({
        "customer_id": np.arange(1, rows + 1, dtype=np.int64),
        "signup": signed.strftime("%Y-%m-%d"),
        "last_seen": seen.strftime("%d/%m/%Y"),
        "tenure": rng.normal(10.0, 3.0, rows).round(1),
        "charges": rng.normal(50.0, 10.0, rows).round(2),
        "calls": rng.poisson(2.0, rows),
        "plan": rng.choice(PLANS, rows, p=[0.5, 0.3, 0.2]),
        "comment": [" ".join(rng.choice(WORDS, rng.integers(3, 8))) for _ in range(rows)],
        "paperless": rng.random(rows) < 0.6,
        "group": rng.choice([0, 1], rows),
        "amount": rng.normal(100.0, 5.0, rows).round(2),
        "notes": rng.normal(10.0, 1.0, rows).round(3),
        "copied_label": rng.choice(["no", "yes"], rows),
        "mirror": rng.choice(["a", "b"], rows),
    })
    score = (-(frame.tenure - 10.0) / 3.0 + (frame.charges - 50.0) / 10.0 + (frame.plan == "premium") * 0.8
             + rng.normal(0.0, 0.7, rows))
    frame["churned"] = (score > 0.3).astype(int)
    frame.loc[rng.random(rows) < 0.05, "tenure"] = np.nan
    frame.loc[rng.random(rows) < 0.03, "charges"] = np.nan
    return frame


def halves(frame, seed=2):
    order = np.random.default_rng(seed).permutation(len(frame))
    middle = len(frame) // 2
    return frame.iloc[order[:middle]].reset_index(drop=True), frame.iloc[order[middle:]].reset_index(drop=True)


def planted_base(frame):
    rng = np.random.default_rng(5)
    base = frame.copy()
    rows = len(base)
    base.loc[rng.random(rows) < 0.95, "notes"] = np.nan
    base.loc[rng.choice(rows, rows // 100, replace=False), "amount"] = 5000.0
    capitalised = rng.random(rows) < 0.1
    base.loc[capitalised, "plan"] = base.loc[capitalised, "plan"].str.upper()
    base["copied_label"] = base.churned.map({0: "no", 1: "yes"})
    base["mirror"] = np.where((base.group == 1) ^ (rng.random(rows) < 0.01), "a", "b")
    # Duplicates among the rows without gaps: a row with a missing cell is no duplicate.
    complete = np.flatnonzero(base.notna().all(axis=1).to_numpy())
    copies = rng.choice(complete, 2 * (rows // 200), replace=False)
    base.iloc[copies[1::2]] = base.iloc[copies[::2]].to_numpy()
    return base


def inverted(frame):
    """Labels inverted on the two cheaper plans (80% of the rows)."""
    stale = frame.copy()
    where = stale.plan.isin(["basic", "plus"])
    stale.loc[where, "churned"] = 1 - stale.loc[where, "churned"]
    return stale


def planted_comparison(frame):
    other = inverted(frame)
    other["tenure"] = other.tenure + other.tenure.std()
    rng = np.random.default_rng(6)
    new = rng.random(len(other)) < 0.1
    other.loc[new, "plan"] = rng.choice(["gold", "trial"], new.sum())
    return other


def withdrawn(frame):
    biased = frame.copy()
    chosen = (biased.group == 1) & (biased.churned == 1) & (np.random.default_rng(8).random(len(biased)) < 0.9)
    biased.loc[chosen, "churned"] = 0
    return biased


def sparse(frame):
    """Every cell but the label's and the group's 99% empty (zeros in the numbers)."""
    rng = np.random.default_rng(11)
    emptied = frame.copy()
    for column in emptied.columns.drop(["churned", "group"]):
        gone = rng.random(len(emptied)) < 0.99
        numbers = pd.api.types.is_numeric_dtype(emptied[column]) and not pd.api.types.is_bool_dtype(emptied[column])
        emptied[column] = emptied[column].where(~gone, 0 if numbers else None)
    return emptied


# The plants' columns of the customer table.
NAMES = {"label": "churned", "number": "tenure", "text": "plan"}

READERS = {
    "numpy": lambda text: pd.read_csv(io.StringIO(text)),
    "pyarrow": lambda text: pd.read_csv(io.StringIO(text), dtype_backend="pyarrow"),
    "nullable": lambda text: pd.read_csv(io.StringIO(text)).convert_dtypes(),
}


def through_csv(frame, reader):
    return READERS[reader](frame.to_csv(index=False))


def fitted(features, label, texts=("plan",)):
    classifier = make_pipeline(
        ColumnTransformer([("numbers", SimpleImputer(), ["tenure", "charges", "calls"]),
                           ("texts", make_pipeline(SimpleImputer(strategy="constant", fill_value="none"),
                                                   OneHotEncoder(handle_unknown="ignore")), list(texts))]),
        RandomForestClassifier(n_estimators=20, min_samples_leaf=10, random_state=0, n_jobs=2))
    classifier.fit(features, label)
    return Model(model_architecture=classifier, model_fitted=classifier)


def planted_snapshots(project, key, planted, whole, shape, label, fit, params, emptied=sparse):
    """The five snapshots of the plants over `whole`, each table given as `shape(frame)` with its
    label named `label`; `fit(features, label, texts)` makes a model."""
    first, second = halves(whole)
    base = planted_base(first) if planted else first
    comparison = planted_comparison(second) if planted else second

    def dataset(frame, name):
        return SimpleDatasetBuilder.dataset(features=shape(frame), label=label, name=name)

    def create(part, **parts):
        return project.snapshots.create(name=f"{key} {part}", **parts)

    original = dataset(first, "original")
    model = fit(original.features_training, original.target_training, None)
    made = {"pair": create("pair", dataset=dataset(base, "base"), model=model,
                           comparison_dataset=dataset(comparison, "comparison"))}
    made["other"] = create("other", model=None, dataset=dataset(comparison, "other"))
    # The scans of one table's model read its validation rows: they run on the whole table.
    made["stale"] = create("stale", model=model, dataset=dataset(inverted(whole) if planted else whole, "stale"))
    made["sparse"] = (create("sparse", model=None, dataset=dataset(emptied(base), "sparse")) if planted
                      else made["pair"])
    fair = shape(withdrawn(planted_base(whole)) if planted else whole)
    bias = BiasDatasetBuilder.dataset(features=fair, label=label, bias_params=params)
    # The fairness model reads the mirror of the group, as a model fitted on every column does.
    made["bias"] = create("bias", dataset=bias, bias_params=params,
                          model=fit(bias.features_training, bias.target_training, "mirror"))
    return made


def fitted_on_plan(features, label, extra):
    return fitted(features, label, ("plan",) + ((extra,) if extra else ()))


def make_snapshots(project, reader, planted):
    return planted_snapshots(project, f"{reader} {'planted' if planted else 'clean'}", planted, customers(),
                             lambda frame: through_csv(frame, reader), "churned", fitted_on_plan, PARAMS)


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    with snapshots_made_once(tmp_path_factory.mktemp("library"), "tables read from files", make_snapshots) as of:
        yield of


# What the scans still get wrong on these tables, the same under every reader.
KNOWN_CLEAN = {}
KNOWN_PLANTED = {}


def marked(reader, case, known):
    reason = known.get(case[0])
    return pytest.param(reader, *case, id=f"{reader}-{case[0]}",
                        marks=pytest.mark.xfail(reason=reason, strict=True) if reason else ())


CLEAN = [marked(reader, case, KNOWN_CLEAN) for reader in READERS for case in CASES]
PLANTED = [marked(reader, case, KNOWN_PLANTED) for reader in READERS for case in CASES]


@pytest.mark.parametrize("reader, operation, snapshot, arguments, plant", CLEAN)
def test_a_clean_pair_has_no_finding(snapshots, reader, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(reader, False), snapshot, operation, arguments)
    assert issues.empty, shown(issues)


@pytest.mark.parametrize("reader, operation, snapshot, arguments, plant", PLANTED)
def test_a_planted_pair_names_its_plant(snapshots, reader, operation, snapshot, arguments, plant):
    _, issues, _ = run(snapshots(reader, True), snapshot, operation, arguments)
    assert plant(issues, NAMES), shown(issues)


@pytest.mark.parametrize("operation", ["scan_drift_metrics", "scan_target_drift_metrics",
                                       "scan_concept_drift_metrics", "scan_distribution_change"])
def test_every_reader_gives_the_same_findings(snapshots, operation):
    found = {}
    for reader in READERS:
        _, issues, _ = run(snapshots(reader, True), "pair", operation, {})
        values = issues["measure_value"].astype(float).round(9).fillna(-1.0)
        found[reader] = sorted(zip(issues["name"], issues["feature"].astype(str), values))
    assert found["pyarrow"] == found["numpy"] and found["nullable"] == found["numpy"]


def test_a_column_that_identifies_the_rows_of_one_table_only_is_left_out_of_the_drift_searches(snapshots):
    # `snapshots` holds the library file and the project. The base repeats a few customers, so
    # its customer_id is a feature; every comparison row is a new customer, an id there.
    from pellar_navlet.core.projects import open as open_project

    first, second = halves(customers())
    base = first.copy()
    # Ten customers come back on rows of their own (copies of whole rows would keep it an id).
    base.loc[base.index[:10], "customer_id"] = base.customer_id.iloc[10:20].to_numpy()
    later = second.assign(tenure=second.tenure + second.tenure.std())
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        pair = [SimpleDatasetBuilder.dataset(features=through_csv(frame, "numpy"), label="churned")
                for frame in (base, later)]
        assert "customer_id" in pair[0].feature_names and "customer_id" not in pair[1].feature_names
        snapshot = open_project("tables read from files").snapshots.create(
            name="an id in one table", dataset=pair[0], comparison_dataset=pair[1], model=None)
        found = {operation: run({"pair": snapshot}, "pair", operation, {})[1]
                 for operation in ("scan_drift_metrics_rca", "scan_target_drift_metrics_rca",
                                   "scan_concept_drift_metrics_rca", "scan_drift_metrics")}
    for operation, issues in found.items():
        assert "customer_id" not in set(issues["feature"].astype(str)), (operation, shown(issues))
    assert "tenure" in set(found["scan_drift_metrics_rca"]["feature"]), shown(found["scan_drift_metrics_rca"])


def test_a_column_that_identifies_the_rows_of_one_table_only_is_checked_by_no_expectation_of_the_other(snapshots):
    # This table's customers are new, a distinct number each (an id); the other table, whose
    # profile gives the expectations, repeats a few of its own (a feature). Its range check of
    # the customer numbers failed every row; a real change beside it (amounts 5 times larger) is
    # still found.
    from pellar_navlet.core.projects import open as open_project

    first, second = halves(customers())
    profiled = first.assign(customer_id=np.arange(1, len(first) + 1))
    profiled.loc[profiled.index[:10], "customer_id"] = profiled.customer_id.iloc[10:20].to_numpy()
    checked = second.assign(customer_id=np.arange(1001, 1001 + len(second)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        project = open_project("tables read from files")
        made = {}
        for name, frame in (("profiled", profiled), ("checked", checked), ("moved", checked.assign(
                amount=checked.amount * 5))):
            dataset = SimpleDatasetBuilder.dataset(features=through_csv(frame, "numpy"), label="churned")
            made[name] = project.snapshots.create(name=f"ids apart {name}", dataset=dataset, model=None)
        assert "customer_id" in made["profiled"].dataset.feature_names
        assert "customer_id" in made["checked"].dataset.id_feature_names
        found = {name: run(made, name, "scan_data_changes", {"snapshot": "profiled"})[1]
                 for name in ("checked", "moved")}
    assert found["checked"].empty, shown(found["checked"])
    assert set(found["moved"]["feature"].astype(str)) == {"amount"}, shown(found["moved"])


@pytest.mark.parametrize("reader", list(READERS))
def test_a_second_process_reads_every_scan_of_the_pair_as_it_was_answered(snapshots, reader):
    pair = [case for case in CASES if case[1] == "pair"]
    check_read_back_in_another_process("tables read from files", snapshots(reader, True), pair, run)


def zoned_table(rows, seed, planted):
    """Readings with Paris times, a float32 column and names with a blank, a dot, an umlaut and
    digits only; planted: the float32 column shifted by a deviation and the times by 60 days."""
    rng = np.random.default_rng(seed)
    when = pd.date_range("2024-03-01", periods=rows, freq="37min", tz="Europe/Paris")[rng.permutation(rows)]
    frame = pd.DataFrame({"when": when + pd.Timedelta(days=60 if planted else 0),
                          "x 1": rng.normal(1.0 if planted else 0.0, 1.0, rows).astype(np.float32),
                          "a.b": rng.normal(0.0, 1.0, rows), "größe": rng.choice(["s", "m", "l"], rows),
                          "2024": rng.normal(5.0, 2.0, rows).round(1), "y": rng.integers(0, 2, rows)})
    return frame


INDEXES = {
    "filtered": lambda frame: frame[frame["a.b"] > -1.0],
    "dates": lambda frame: frame.set_index(pd.date_range("2020-01-01", periods=len(frame), freq="h")),
    "texts": lambda frame: frame.set_index(pd.Index([f"row {i}" for i in range(len(frame))])),
}
ZONED_SCANS = ["scan_drift_metrics", "scan_drift_metrics_rca", "scan_distribution_change", "scan_outliers",
               "scan_missing_data", "scan_duplicate_rows", "scan_data_issues", "scan_mixed_datatypes",
               "unknown_missing_categories_scan", "scan_target_leakage"]


@pytest.mark.parametrize("index", list(INDEXES))
@pytest.mark.parametrize("planted", [False, True], ids=["clean", "planted"])
def test_zoned_times_float32_odd_names_and_indexes_are_scanned_as_their_values(snapshots, index, planted):
    from pellar_navlet.core.projects import open as open_project

    base, later = (INDEXES[index](zoned_table(1200, seed, planted and seed == 1)) for seed in (0, 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        snapshot = open_project("tables read from files").snapshots.create(
            name=f"zoned {index} {planted}", model=None,
            dataset=SimpleDatasetBuilder.dataset(features=base, label="y"),
            comparison_dataset=SimpleDatasetBuilder.dataset(features=later, label="y"))
        found = {operation: run({"pair": snapshot}, "pair", operation, {})[1] for operation in ZONED_SCANS}
    named = {operation: set(issues["feature"].astype(str)) for operation, issues in found.items()}
    if not planted:
        assert all(issues.empty for issues in found.values()), {o: shown(i) for o, i in found.items() if len(i)}
        return
    assert {"x 1", "when"} <= named["scan_drift_metrics"] and "x 1" in named["scan_distribution_change"]
    assert "x 1" in named["scan_drift_metrics_rca"]
