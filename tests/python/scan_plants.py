"""The plants every scan of a snapshot must name, as a table of cases shared by the modules that
run each scan over a planted and a clean pair of one table: (operation, snapshot, arguments, the
plant it must name). "pair" holds the base half, the comparison half and the model; "other" the
comparison half alone; "stale" the model on the whole table with labels inverted; "sparse" the
base half mostly emptied; "bias" the whole table as a bias dataset with its own model. The plants
are named through the table's own columns: {label}, {number}, {text}."""

import warnings

from pellar_navlet.core.biasparams import BiasParams

PARAMS = BiasParams(protected="group", privileged=[0], unprivileged=[1], positive_outcome_label=1,
                    negative_outcome_label=0)
BIAS_THRESHOLDS = {"demographic_parity": (0.0, 0.1), "equal_opportunity": (0.0, 0.1)}


def feature(*names):
    return lambda issues, table: bool(set(issues["feature"].astype(str)) & {n.format(**table) for n in names})


def issue(name):
    return lambda issues, table: name in set(issues["name"])


def metric(*names):
    return lambda issues, table: bool(set(names) & {getattr(m, "__name__", str(m)) for m in issues["metric"]})


def all_of(*checks):
    return lambda issues, table: all(check(issues, table) for check in checks)


SUITE = [{"expect_column_values_to_be_between": {"column": "amount", "min_value": 0, "max_value": 1000}}]

CASES = [
    ("scan_accuracy_metrics", "stale", {}, metric("accuracy", "true_pos_rate", "true_neg_rate")),
    ("scan_accuracy_metrics_rca", "stale", {}, metric("accuracy", "true_pos_rate", "true_neg_rate")),
    ("scan_bias_metrics", "bias", {"thresholds": BIAS_THRESHOLDS}, metric("demographic_parity")),
    ("scan_bias_metrics_rca", "bias", {"thresholds": BIAS_THRESHOLDS, "metric_filter": list(BIAS_THRESHOLDS)},
     metric("demographic_parity")),
    ("scan_bias_sources", "bias", {}, feature("mirror")),
    ("scan_drift_metrics", "pair", {}, feature("{number}")),
    ("scan_drift_metrics_rca", "pair", {}, feature("{number}")),
    ("scan_target_drift_metrics", "pair", {}, feature("{label}")),
    ("scan_target_drift_metrics_rca", "pair", {}, feature("{label}")),
    ("scan_concept_drift_metrics", "pair", {}, feature("{text}")),
    ("scan_concept_drift_metrics_rca", "pair", {}, feature("{text}")),
    ("scan_leakage", "bias", {}, feature("mirror", "copied_label")),
    ("scan_target_leakage", "pair", {}, feature("copied_label")),
    ("scan_demographic_leakage", "bias", {}, feature("mirror")),
    ("scan_target_leakage_comparison", "pair", {}, feature("copied_label")),
    ("scan_data_issues", "pair", {}, all_of(issue("unrecognized_category"), feature("{text}"))),
    ("scan_expectations", "pair", {"json_suite": SUITE}, feature("amount")),
    ("scan_data_changes", "pair", {"snapshot": "other"}, feature("notes", "amount")),
    ("scan_fingerprints", "pair", {"other": "other"}, feature("{number}")),
    ("scan_sparsity", "sparse", {}, issue("sparsity_density_above_threshold")),
    ("scan_outliers", "pair", {}, feature("amount")),
    ("scan_missing_data", "pair", {}, feature("notes")),
    ("unknown_missing_categories_scan", "pair", {}, all_of(issue("Unknown Category"), feature("{text}"))),
    ("scan_distribution_change", "pair", {}, feature("{number}")),
    ("scan_categorical_data_metrics", "pair", {}, feature("{text}")),
    ("scan_mixed_datatypes", "pair", {}, feature("{text}")),
    ("scan_duplicate_rows", "pair", {}, issue("duplicate_row_issue")),
]


def run(made, snapshot, operation, arguments):
    named = {k: made[v] if k in ("snapshot", "other") else v for k, v in arguments.items()}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return getattr(made[snapshot], operation)(**named)


def shown(issues):
    columns = [c for c in ("name", "feature", "metric", "metric_value", "measure", "measure_value") if c in issues]
    return issues[columns].head(12).to_string()
