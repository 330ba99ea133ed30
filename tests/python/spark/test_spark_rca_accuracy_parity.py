"""The accuracy root-cause search of one table as a pandas and as a Spark dataset: both grow the
same tree and judge its segments by one rule (a segment's accuracy differs from the other rows'
and lies under its bound beyond chance at its rows), so they report the same segments. Labels
are 30% noise everywhere; planted, the model was taught the wrong answer for northerners over
75. The tree stops at the first side under 0.6, `age` over 75 for both regions, where the
plant is diluted by the south to about 0.5: on 3,000 validation rows that is within chance of
0.6 among the candidates compared, on 10,000 it is not."""

import pytest

from pellar_navlet.core.projects import open as open_project

from noisy_loans import noisy_loans_on_both
from rca_rules import accuracy_segments_found

pytestmark = [pytest.mark.spark,
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


# The table at 10,000 validation rows, planted and clean, is test_spark_rca_accuracy_scan's chance
# case, which compares its Spark scan with the pandas tree's there.
def test_pandas_and_spark_report_the_same_accuracy_segments_on_3000_validation_rows(spark, library_file):
    import pellar_navlet.spark.models  # noqa: F401  (registers the Spark predictions)

    on_pandas, on_spark, model = noisy_loans_on_both(spark, 6000, 2, planted=True)
    project = open_project("accuracy parity")
    reported = {kind: accuracy_segments_found(project.snapshots.create(name=kind, dataset=data, model=model))
                for kind, data in (("pandas", on_pandas), ("spark", on_spark))}
    # Planted on too few rows the diluted side is within chance of the bound, on both.
    assert reported["spark"] == reported["pandas"] == []
