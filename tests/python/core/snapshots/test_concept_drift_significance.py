"""Concept drift is reported only where it is more than chance: on a clean train/test split of
an ordinary churn table (categories of one or two rows, a category one side lacks, integers
with missing cells) the measures cross their thresholds by chance and no issue is raised,
while a reversed relation of the target to one feature is found on that feature alone; each
feature's test (the summed chi-square of the target's class counts within its classes) agrees
with scipy."""

import numpy as np
import pandas as pd
import pytest
import scipy.stats

from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
from pellar_navlet.core.measures import CONCEPT_DRIFT_MEASURES
from pellar_navlet.core.pipelines import IdentifyConceptDriftPipeline
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.core.snapshots.snapshot_scans import concept_drift_metrics_scan as concept_module
from pellar_navlet.core.snapshots.snapshot_scans.concept_drift_metrics_scan import ConceptDriftMetricScan


def churn_table(rows, seed, reversed_plan=False):
    """Churn depends on the plan (basic up, pro down, equally common, so that reversing the
    effect leaves the churn rate given any other column as it was), the charges and the tenure."""
    rng = np.random.default_rng(seed)
    plan = rng.choice(["basic", "plus", "pro"], rows, p=[0.4, 0.2, 0.4])
    age = pd.array(rng.integers(18, 80, rows), dtype="Int64")
    age[rng.random(rows) < 0.08] = pd.NA
    charges = np.round(rng.gamma(4.0, 18.0, rows), 2)
    tenure = rng.integers(0, 72, rows)
    referrer = rng.choice(["none", "friend", "ad"], rows, p=[0.6, 0.25, 0.15]).astype(object)
    sign = -1.0 if reversed_plan else 1.0
    effect = pd.Series(plan).map({"basic": 1.0, "plus": 0.0, "pro": -1.0}).to_numpy()
    logit = -0.8 + sign * effect + 0.01 * (charges - 72.0) - 0.02 * (tenure - 36.0)
    churn = np.where(rng.random(rows) < 1.0 / (1.0 + np.exp(-logit)), "yes", "no")
    return pd.DataFrame({"age": age, "plan": plan, "referrer": referrer, "charges": charges, "tenure": tenure,
                         "churn": churn})


def with_rare_referrers(frame, rare):
    """The first rows' referrers (and their churn) replaced by `rare`'s."""
    frame = frame.copy()
    frame.loc[frame.index[:len(rare)], ["referrer", "churn"]] = rare
    return frame


def clean_split(seed):
    """4,000 rows split 75/25 at random; the train part alone has a referrer of two rows
    ("kiosk"), the test part alone one of one row ("fair"), and each part has one "radio"
    row, which churned in the train part only (an infinite KL divergence by chance)."""
    table = churn_table(4000, seed)
    order = np.random.default_rng(seed + 100).permutation(len(table))
    train = with_rare_referrers(table.iloc[order[:3000]].reset_index(drop=True),
                                [["kiosk", "no"], ["kiosk", "yes"], ["radio", "yes"]])
    test = with_rare_referrers(table.iloc[order[3000:]].reset_index(drop=True), [["fair", "no"], ["radio", "no"]])
    return datasets_of(train, test)


def planted_split(seed):
    return datasets_of(churn_table(3000, seed), churn_table(1000, seed + 1000, reversed_plan=True))


def datasets_of(train, test):
    return (SimpleDatasetBuilder.dataset(features=train, label="churn", name="train"),
            SimpleDatasetBuilder.dataset(features=test, label="churn", name="test"))


def scanned(library_file, pair, name):
    snapshot = open_project("churn").snapshots.create(name=name, dataset=pair[0], comparison_dataset=pair[1],
                                                      model=None)
    _, issues, aggregates = snapshot.scan_concept_drift_metrics()
    return snapshot, issues, aggregates


@pytest.mark.parametrize("seed", [0, 1, 2, 3])
def test_a_clean_split_gives_no_concept_drift_issue(library_file, seed):
    pair = clean_split(seed)
    # The nullable integer age is typed as an int64 column of its many values is: continuous.
    assert set(pair[0].categorical_features) == {"plan", "referrer"}
    snapshot, issues, aggregates = scanned(library_file, pair, f"clean {seed}")
    assert issues.empty
    # Every (feature, measure) was tested; the measures themselves still cross their
    # thresholds by chance (the referrer's KL divergence is infinite on "kiosk").
    assert set(aggregates["total_issues_tested"]) == {5}
    assert set(aggregates["issues_found"]) == {0}
    values = concept_module.calculate_concept_drift_measures(snapshot=snapshot, drift_functions=CONCEPT_DRIFT_MEASURES,
                                                             log=ConceptDriftMetricScan.log)
    by_threshold = ConceptDriftMetricScan.test_metrics(drift_measures=CONCEPT_DRIFT_MEASURES,
                                                       calculated_measures=values)
    assert by_threshold.issues, "the control should cross the thresholds by chance"
    assert values["referrer"]["kl_divergence"] == np.inf

    pipe = IdentifyConceptDriftPipeline(datasets=pair)
    pipe.run()
    assert pipe.get_issues_output() == []
    assert pipe.store.concept_drift_measure_values == values


@pytest.mark.parametrize("seed", [0, 1])
def test_a_reversed_relation_is_found_on_its_feature_alone(library_file, seed):
    pair = planted_split(seed)
    _, issues, aggregates = scanned(library_file, pair, f"planted {seed}")
    assert set(issues["feature"]) == {"plan"}
    assert set(issues["measure"]) == {m.__name__ for m in CONCEPT_DRIFT_MEASURES}
    assert set(aggregates["issues_found"]) == {1}

    pipe = IdentifyConceptDriftPipeline(datasets=pair)
    pipe.run()
    assert {issue.feature for issue in pipe.get_issues_output()} == {"plan"}
    pvalues = pipe.store.concept_drift_pvalues
    assert list(pvalues) == ["age", "plan", "referrer", "charges", "tenure"]
    assert pvalues["plan"] < 1e-20
    assert min(p for feature, p in pvalues.items() if feature != "plan") > 0.05 / 5


def test_the_same_seed_gives_the_same_result(library_file):
    def run(name):
        pair = planted_split(7)
        _, issues, _ = scanned(library_file, pair, name)
        pipe = IdentifyConceptDriftPipeline(datasets=pair)
        pipe.run()
        found = list(zip(issues["feature"], issues["measure"], issues["value"]))
        return found, dict(pipe.store.concept_drift_pvalues)

    first, second = run("first"), run("second")
    assert first == second
    assert first[0]


def rows_of(counts):
    """A frame of one categorical feature `f` and a target `y` from {category: counts by class}."""
    f, y = [], []
    for category, by_class in counts.items():
        for label, count in zip(["a", "b", "c"], by_class):
            f += [category] * count
            y += [label] * count
    return pd.DataFrame({"f": f, "y": y})


def pipeline_pvalue(base_counts, comparison_counts):
    pair = tuple(SimpleDatasetBuilder.dataset(features=rows_of(counts), label="y", name=name,
                                              cat_col=["f"])
                 for counts, name in [(base_counts, "base"), (comparison_counts, "comparison")])
    pipe = IdentifyConceptDriftPipeline(datasets=pair)
    pipe.run()
    return pipe.store.concept_drift_pvalues["f"]


@pytest.mark.parametrize(
    "base, comparison, compared",
    [
        # two target classes, one category
        ({"u": [30, 20]}, {"u": [15, 35]}, ["u"]),
        # two target classes, three categories
        ({"u": [30, 20], "v": [50, 50], "w": [10, 40]}, {"u": [15, 35], "v": [45, 55], "w": [20, 30]},
         ["u", "v", "w"]),
        # three target classes; a category of two rows and one only the base has add nothing
        ({"u": [10, 40, 50], "v": [60, 30, 30], "s": [1, 1, 0], "o": [40, 10, 10]},
         {"u": [20, 30, 50], "v": [40, 40, 25], "s": [0, 0, 1]},
         ["u", "v"]),
    ],
)
def test_the_feature_test_agrees_with_scipy(base, comparison, compared):
    statistic, dof = 0.0, 0
    for category in compared:
        classes = [i for i in range(len(base[category])) if base[category][i] + comparison[category][i] > 0]
        table = [[base[category][i] for i in classes], [comparison[category][i] for i in classes]]
        result = scipy.stats.chi2_contingency(table, correction=False)
        statistic += result.statistic
        dof += result.dof
    assert pipeline_pvalue(base, comparison) == pytest.approx(scipy.stats.chi2.sf(statistic, dof), rel=1e-9)


def test_the_root_cause_scan_keeps_only_segments_beyond_chance(library_file):
    snapshot = open_project("churn").snapshots.create(name="clean rca", dataset=clean_split(1)[0],
                                                      comparison_dataset=clean_split(1)[1], model=None)
    _, issues, _ = snapshot.scan_concept_drift_metrics_rca()
    assert issues.empty

    pair = planted_split(0)
    snapshot = open_project("churn").snapshots.create(name="planted rca", dataset=pair[0],
                                                      comparison_dataset=pair[1], model=None)
    segments, issues, _ = snapshot.scan_concept_drift_metrics_rca()
    rules = dict(zip(segments["name"], segments["business_rule"]))
    assert "plan" in set(issues["feature"])
    # Another feature's concept changes only within the plans, whose relation was reversed.
    assert all(feature == "plan" or "`plan`" in rules[segment]
               for feature, segment in zip(issues["feature"], issues["segment"]))
