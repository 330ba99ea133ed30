"""A finding can be trusted: every scan of a snapshot, run with its defaults on a clean table,
reports nothing that chance explains, and run on the same table with faults planted, names each
plant. One table of cases over every operation of the ordinary-table case table, at 2x10^4 and
10^5 rows.

The tables: customers of the ordinary churn table with a plan, a usage and a balance, a
comparison table drawn the same way a year later, and the credit table of the bias-source
tests with a title. Planted in the base table: labels inverted in the east (in the east and
the west for the whole-table accuracy) under a model fitted before, a plan that copies the
label, with capitals in a tenth of its other values, usage 95% empty, balances of 5000 and
duplicated rows; in the comparison: the east's labels as they were, charges 8 higher in the
north and two new regions; in the credit table: its own plants (a mirror of `sex`, the
unprivileged group's approvals withdrawn in region 2 and the age band 30-44) and a title that
follows `sex`."""

import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.ensemble import RandomForestClassifier

from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
from pellar_navlet.core.models.model import Model

import planted_credit
from project_records import snapshots_made_once
import test_ordinary_table_results as ordinary
from text_columns import is_text

SIZES = (20_000, 100_000)
# The columns the user's model reads; the plants of the other columns are no input of it.
MODEL_COLUMNS = ["tenure", "charges", "calls", "region", "gender"]
BIAS_THRESHOLDS = {"equal_opportunity": (-0.1, 0.1), "demographic_parity": (-0.1, 0.1)}


def churn(rows, seed, planted, inverted=("east",)):
    """The base table; planted, its labels are inverted in the `inverted` regions (for a model
    fitted before) and the plan copies the label."""
    rng = np.random.default_rng(seed + 100)
    table = ordinary.churn_table(rows=rows, seed=seed, region=True)
    table["region"] = table["region"].astype(object)
    table["plan"] = rng.choice(["basic", "plus", "gold"], rows).astype(object)
    table["usage"] = rng.normal(100.0, 20.0, rows).round(2)
    table["balance"] = rng.normal(500.0, 50.0, rows).round(2)
    if planted:
        turned = table.region.isin(inverted).to_numpy()
        table.loc[turned, "churned"] = 1 - table.churned[turned]
        plan = np.where(table.churned == 1, "gold", rng.choice(["basic", "plus"], rows)).astype(object)
        capitalised = (plan != "gold") & (rng.random(rows) < 0.1)
        plan[capitalised] = [p.capitalize() for p in plan[capitalised]]
        table["plan"] = plan
        table.loc[rng.random(rows) < 0.95, "usage"] = np.nan
        table.loc[rng.choice(rows, rows // 200, replace=False), "balance"] = 5000.0
        copies = rng.choice(rows, rows // 20, replace=False)
        table.iloc[copies[1::2]] = table.iloc[copies[::2]].to_numpy()
    return table


def later(rows, seed, planted):
    """The comparison table; planted, the east's labels are as they were (its relation to the
    features turned back), the north's charges are 8 higher and a tenth of the rows are in
    two new regions."""
    table = churn(rows, seed, planted, inverted=())
    if planted:
        rng = np.random.default_rng(seed + 200)
        table.loc[(table.region == "north").to_numpy(), "charges"] += 8.0
        new = rng.random(rows) < 0.1
        table.loc[new, "region"] = rng.choice(["south", "central"], new.sum())
    return table


def credit(rows, planted, everywhere=False):
    table = planted_credit.credit(rows, planted, 1)
    rng = np.random.default_rng(7)
    sex = table.sex.to_numpy() == 1
    table["title"] = np.where(sex ^ (rng.random(rows) < 0.03), "ms", "mr") if planted else rng.choice(["ms", "mr"], rows)
    if everywhere:
        table.loc[(table.region == 2).to_numpy() & sex, "approved"] = 0
    return table


def sparse(table):
    rng = np.random.default_rng(11)
    emptied = table.copy()
    for column in emptied.columns.drop("churned"):
        gone = rng.random(len(emptied)) < 0.96
        emptied[column] = emptied[column].where(~gone, None if is_text(emptied[column]) else 0)
    return emptied


def fitted_credit(dataset):
    from sklearn.compose import ColumnTransformer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OneHotEncoder

    model = make_pipeline(ColumnTransformer([("title", OneHotEncoder(), ["title"])], remainder="passthrough"),
                          RandomForestClassifier(n_estimators=20, min_samples_leaf=20, random_state=0, n_jobs=2))
    model.fit(dataset.features_training, dataset.target_training)
    return Model(model_architecture=model, model_fitted=model)


def make_snapshots(project, rows, planted):
    name = f"{rows}-{'planted' if planted else 'clean'}"
    clean = churn(rows, 0, False)
    table = churn(rows, 0, planted)
    dataset = SimpleDatasetBuilder.dataset(features=table, label="churned", name="base")
    # The user's model was fitted on the table before its faults: a stale model on the planted one.
    original = SimpleDatasetBuilder.dataset(features=clean, label="churned", name="original")
    model = ordinary.fitted(original.features_training[MODEL_COLUMNS], original.target_training)

    def create(key, **parts):
        return project.snapshots.create(name=f"{name} {key}", **parts)

    made = {"churn": create("churn", dataset=dataset, model=model, comparison_dataset=SimpleDatasetBuilder.dataset(
        features=later(rows, 1, planted), label="churned", name="later"))}
    # A base table that carries the leak beside a comparison that does not.
    made["leak"] = create("leak", dataset=dataset, model=None, comparison_dataset=SimpleDatasetBuilder.dataset(
        features=churn(rows, 1, False), label="churned", name="later"))
    made["other"] = create("other", dataset=original, model=None)
    # The labels inverted in two of the three regions: the stale model fails on the whole table.
    made["stale"] = create("stale", model=model, dataset=SimpleDatasetBuilder.dataset(
        features=churn(rows, 0, True, inverted=("east", "west")), label="churned")) if planted else made["churn"]
    made["sparse"] = create("sparse", model=None, dataset=SimpleDatasetBuilder.dataset(
        features=sparse(table), label="churned")) if planted else made["churn"]
    for key, everywhere in (("fairness", False), ("biased", True)):
        if key == "biased" and not planted:
            made[key] = made["fairness"]
            continue
        bias = BiasDatasetBuilder.dataset(features=credit(rows, planted, everywhere), label="approved",
                                          bias_params=planted_credit.PARAMS, cat_col=["region", "title"])
        made[key] = create(key, dataset=bias, model=fitted_credit(bias), bias_params=planted_credit.PARAMS)
    return made


@pytest.fixture(scope="module")
def snapshots(tmp_path_factory):
    """The snapshots of each size and form, made on first use in this process."""
    with snapshots_made_once(tmp_path_factory.mktemp("library"), "planted and clean", make_snapshots) as of:
        yield of


# --- what names a plant


def rules_of(segments, issues):
    by_name = dict(zip(segments["name"], segments["business_rule"]))
    return [" ".join(str(by_name.get(s, s)).split()) for s in issues["segment"]]


def feature(*names):
    """An issue of one of the features."""
    return lambda segments, issues: bool(set(issues["feature"]) & set(names))


def metric(name):
    return lambda segments, issues: name in set(issues["metric"])


def issue(name):
    return lambda segments, issues: name in set(issues["name"])


def segment_of(*words, of=None):
    """An issue (of the feature `of`, if given) whose segment's rule holds every word."""
    def found(segments, issues):
        chosen = issues if of is None else issues[issues["feature"] == of]
        return any(all(w in rule for w in words) for rule in rules_of(segments, chosen))
    return found


def all_of(*checks):
    return lambda segments, issues: all(check(segments, issues) for check in checks)


SUITE = [{"expect_column_values_to_be_between": {"column": "balance", "min_value": 0, "max_value": 1000}}]

# (operation, snapshot, arguments beyond the defaults, the plant it must name). The snapshot
# "churn" holds the base table, its comparison and the model; "stale" the model on the table
# with its labels inverted in two regions; "leak" the base table beside a
# comparison without its leak; "other" the base table as it was, to compare with; "sparse"
# the base table mostly emptied; "fairness" the credit table and "biased" the credit table
# with the approvals withdrawn in all of region 2 (a bias the whole table shows).
CASES = [
    ("scan_accuracy_metrics", "stale", {}, metric("accuracy")),
    ("scan_accuracy_metrics_rca", "churn", {}, segment_of("`region`")),
    ("scan_bias_metrics", "biased", {"thresholds": BIAS_THRESHOLDS}, metric("demographic_parity")),
    ("scan_bias_metrics_rca", "fairness", {"thresholds": BIAS_THRESHOLDS, "metric_filter": list(BIAS_THRESHOLDS)},
     segment_of("`region` == 2")),
    ("scan_bias_sources", "fairness", {}, all_of(feature("mirror"), issue("skewed_unpriv_sample"))),
    ("scan_drift_metrics", "churn", {}, feature("charges")),
    ("scan_drift_metrics_rca", "churn", {}, segment_of('"north"', of="charges")),
    ("scan_target_drift_metrics", "churn", {}, feature("churned")),
    ("scan_target_drift_metrics_rca", "churn", {}, segment_of('"east"')),
    ("scan_concept_drift_metrics", "churn", {}, feature("tenure", "charges")),
    ("scan_concept_drift_metrics_rca", "churn", {}, segment_of('"east"')),
    ("scan_leakage", "fairness", {}, feature("title")),
    ("scan_target_leakage", "churn", {}, feature("plan")),
    ("scan_demographic_leakage", "fairness", {}, feature("title")),
    ("scan_target_leakage_comparison", "leak", {}, feature("plan")),
    ("scan_data_issues", "churn", {}, all_of(issue("unrecognized_category"), feature("region"))),
    ("scan_expectations", "churn", {"json_suite": SUITE}, feature("balance")),
    ("scan_data_changes", "churn", {"snapshot": "other"}, feature("usage", "balance")),
    ("scan_fingerprints", "churn", {"other": "other"}, feature("usage", "balance")),
    ("scan_sparsity", "sparse", {}, issue("sparsity_density_above_threshold")),
    ("scan_outliers", "churn", {}, feature("balance")),
    ("scan_missing_data", "churn", {}, feature("usage")),
    ("unknown_missing_categories_scan", "churn", {}, all_of(issue("Unknown Category"), feature("region"))),
    ("scan_distribution_change", "churn", {}, feature("charges")),
    ("scan_categorical_data_metrics", "churn", {}, feature("region")),
    ("scan_mixed_datatypes", "churn", {}, feature("plan")),
    ("scan_duplicate_rows", "churn", {}, issue("duplicate_row_issue")),
]

# Operations too slow for 10^5 rows in the suite, run at 2x10^4 only: the root-cause drift
# trees, about 55 s (feature and target drift) to 95 s (concept drift) each at 10^5 rows.
ONLY_SMALLER = {"scan_drift_metrics_rca": SIZES[0], "scan_target_drift_metrics_rca": SIZES[0],
                "scan_concept_drift_metrics_rca": SIZES[0]}


def test_the_table_covers_every_operation_of_the_ordinary_table_cases():
    assert [c[0] for c in CASES] == [o[1] for o in ordinary.OPERATIONS]


def run(made, snapshot, operation, arguments):
    named = {k: made[v] if k in ("snapshot", "other") else v for k, v in arguments.items()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return getattr(made[snapshot], operation)(**named)


def shown(segments, issues):
    rules = rules_of(segments, issues)
    columns = [c for c in ("name", "feature", "measure", "measure_value", "metric", "metric_value") if c in issues]
    return issues[columns].assign(rule=rules).head(12).to_string()


# Clean tables that still have findings (none now: the comparison of two datasets reports a
# value beyond the base's range, or a category one side lacks, only beyond chance).
KNOWN_ON_CLEAN = {}


def parameters(planted, size, part):
    """The cases of one size and form, every other one from `part` (so that a table's cases run
    on two workers)."""
    cases = [case for case in CASES if size <= ONLY_SMALLER.get(case[0], size)]
    return [pytest.param(size, operation, snapshot, arguments, plant, id=f"{operation}-{size}",
                         marks=() if planted else KNOWN_ON_CLEAN.get(operation, ()))
            for operation, snapshot, arguments, plant in cases[part::2]]


def pytest_generate_tests(metafunc):
    cls = metafunc.cls
    if cls is not None and hasattr(cls, "planted"):
        metafunc.parametrize("size, operation, snapshot, arguments, plant",
                             parameters(cls.planted, cls.size, cls.part))


class Clean:
    planted = False

    def test_a_clean_table_has_no_finding(self, snapshots, size, operation, snapshot, arguments, plant):
        segments, issues, _ = run(snapshots(size, False), snapshot, operation, arguments)
        assert issues.empty, shown(segments, issues)


class Planted:
    planted = True

    def test_each_plant_is_named(self, snapshots, size, operation, snapshot, arguments, plant):
        segments, issues, _ = run(snapshots(size, True), snapshot, operation, arguments)
        assert plant(segments, issues), shown(segments, issues)


class TestCleanSmallerFirst(Clean):
    size, part = SIZES[0], 0


class TestCleanSmallerSecond(Clean):
    size, part = SIZES[0], 1


class TestCleanLargerFirst(Clean):
    size, part = SIZES[1], 0


class TestCleanLargerSecond(Clean):
    size, part = SIZES[1], 1


class TestPlantedSmallerFirst(Planted):
    size, part = SIZES[0], 0


class TestPlantedSmallerSecond(Planted):
    size, part = SIZES[0], 1


class TestPlantedLargerFirst(Planted):
    size, part = SIZES[1], 0


class TestPlantedLargerSecond(Planted):
    size, part = SIZES[1], 1


@pytest.mark.parametrize("flags, level", [({}, "family-wise"), ({"ignore_upper_threshold": False}, 0.05)])
def test_the_snapshots_distribution_change_is_tested_at_the_family_wise_level_unless_the_sides_are_chosen(
        snapshots, flags, level):
    """Through the snapshot, as through the scan class, the p-values of the scan's defaults are
    tested at 0.05 over the features tested; sides chosen by the caller are tested as given."""
    churn = snapshots(SIZES[0], False)["churn"]
    _, _, aggregates = run({"churn": churn}, "churn", "scan_distribution_change", flags)
    tested = len(churn.dataset.continuous_features)
    lower = dict(zip(aggregates["name"], aggregates["threshold"]))["kolmogorov_smirnov_below_threshold"][0]
    assert lower == pytest.approx(0.05 / tested if level == "family-wise" else level)


def test_each_bias_tree_finding_passes_scipys_test_of_the_groups_rates(snapshots):
    """A bias tree's segment is a finding only where the privileged and the unprivileged rows'
    selection rates differ beyond chance: scipy's chi-square of homogeneity (no continuity
    correction) of the segment's 2x2 table rejects at 0.05 over the segments the trees listed."""
    import scipy.stats

    fairness = snapshots(SIZES[0], True)["fairness"]
    segments, issues, _ = run({"fairness": fairness}, "fairness", "scan_bias_metrics_rca",
                              {"thresholds": BIAS_THRESHOLDS, "metric_filter": ["demographic_parity"]})
    dataset = fairness.dataset
    selected = np.asarray(fairness.model.predict(dataset.features_validation)).ravel() == 1
    privileged = np.asarray(dataset.protected_validation) == 0
    masks = segments.set_index("name")["mask"]
    assert len(issues) > 0
    for name in issues["segment"]:
        rows = np.asarray(masks[name], dtype=bool)
        table = [[(rows & group & selected).sum(), (rows & group & ~selected).sum()]
                 for group in (privileged, ~privileged)]
        assert scipy.stats.chi2_contingency(table, correction=False).pvalue < 0.05 / len(segments), (name, table)
