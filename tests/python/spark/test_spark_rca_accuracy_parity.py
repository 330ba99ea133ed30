"""The accuracy root-cause search of one table as a pandas and as a Spark dataset: both grow the
same tree and judge its segments by one rule (a segment's accuracy differs from the other rows'
and lies under its bound beyond chance at its rows), so they report the same segments. Labels
are 30% noise everywhere; planted, the model was taught the wrong answer for northerners over
75. The tree stops at the first side under 0.6, `age` over 75 for both regions, where the
plant is diluted by the south to about 0.5: on 3,000 validation rows that is within chance of
0.6 among the candidates compared, on 10,000 it is not."""

import re

import pytest

from pellar_navlet.core.datasets.pandas import SimplePandasDataset
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset

from noisy_loans import CATEGORICAL, FEATURES, noisy_loans
from rca_rules import age_lower_bounds, segment_rules

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]

KINDS = dict(feature_names=FEATURES, categorical_features=CATEGORICAL, continuous_features=["age"], target_name="y")
SCHEMA = "age double, north long, channel string, y long"


def found(snapshot):
    """(rule, rows, accuracy) of each segment reported under the bound."""
    segments, issues, _ = snapshot.scan_accuracy_metrics_rca(metric_filter=["accuracy"],
                                                             thresholds={"accuracy": (0.6, 1.0)})
    rows = dict(zip(segments["name"], segments["number_of_samples"]))
    rules = [" ".join(re.sub(r"`north` != 0", "`north` == 1", rule).split())
             for rule in segment_rules(segments, issues)]
    return [(rule, int(rows[name]), round(float(value), 9))
            for rule, name, value in zip(rules, issues["segment"], issues["metric_value"])]


# The clean table at 10,000 validation rows is test_spark_rca_accuracy_scan's clean case (nothing
# over Spark) and the pandas tree's own (nothing): its equality here would add only Spark's time.
@pytest.mark.parametrize("rows, planted", [(6000, True), (20000, True)], ids=["planted-3000", "planted-10000"])
def test_pandas_and_spark_report_the_same_accuracy_segments(spark, library_file, rows, planted):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    table, model = noisy_loans(rows, 2, planted)
    training, validation = table.iloc[:rows // 2], table.iloc[rows // 2:]
    on_pandas = SimplePandasDataset(x_train=training[FEATURES], y_train=training["y"], x_valid=validation[FEATURES],
                                    y_valid=validation["y"], **KINDS)
    on_spark = SimpleSparkDataset(training_data=spark.createDataFrame(training, SCHEMA),
                                  validation_data=spark.createDataFrame(validation, SCHEMA), name="loans", **KINDS)
    project = open_project("accuracy parity")
    reported = {kind: found(project.snapshots.create(name=kind, dataset=data, model=model))
                for kind, data in (("pandas", on_pandas), ("spark", on_spark))}
    assert reported["spark"] == reported["pandas"]
    if planted and rows > 6000:
        lower_bounds = age_lower_bounds([rule for rule, _, _ in reported["spark"]])
        assert reported["spark"] and len(lower_bounds) == len(reported["spark"]) and min(lower_bounds) >= 74
        assert all(accuracy < 0.6 for _, _, accuracy in reported["spark"])
    else:
        # Planted on too few rows the diluted side is within chance of the bound, on both.
        assert reported["spark"] == []
