"""The accuracy root-cause scan of a Spark dataset on noisy labels (rca_rules.py): a segment under the
threshold by chance alone is not reported, a region the model was taught wrong is, and the pandas tree of
the same rows reports the same segments. On 20,000 rows."""

import pytest

from pellar_navlet.core.projects import open as open_project

from rca_rules import accuracy_reported_beyond_chance_only

# The scans carry thousands of rows through each plan, with the model's predictions: under generated
# code (tests/python/spark/conftest.py), as in a user's session, they cost less processor time.
pytestmark = [pytest.mark.spark, pytest.mark.usefixtures("generated_code"),
              pytest.mark.filterwarnings("ignore:ks_2samp. Exact calculation unsuccessful:RuntimeWarning")]


@pytest.fixture
def project(library_file):
    return open_project("spark trees")


@pytest.mark.parametrize("planted", [True, False], ids=["planted", "clean"])
def test_accuracy_scan_of_a_spark_dataset_reports_only_what_chance_does_not_explain(spark, project, planted):
    accuracy_reported_beyond_chance_only(spark, project, 20000, planted)
