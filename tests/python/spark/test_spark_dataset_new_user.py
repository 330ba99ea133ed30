"""A new user's first Spark datasets: a CSV read by Spark, the entry points with and without a configuration
file, and the dataset rows read back from the library's SQLite file by another process."""

import json
import subprocess
import sys

import pytest

import pellar_navlet.core.db  # noqa: F401  (registers the database handlers)
from pellar_navlet.core.config import pellar_config
from pellar_navlet.spark.datasets import BiasSparkDatasetBuilder, SimpleSparkDatasetBuilder

pytestmark = pytest.mark.spark

READ_BACK = """
import json, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.row_factory = sqlite3.Row
print(json.dumps({t: [dict(r) for r in db.execute(f"SELECT * FROM {t} ORDER BY rowid")] for t in ("data", "dataconfig")}))
"""


@pytest.fixture
def library_file(tmp_path):
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    path = tmp_path / "library.db"
    module._use_dsn(f"sqlite:///{path}")
    factory = module.get_session()
    yield path
    factory.close()
    module._use_dsn(previous)


def test_a_csv_becomes_simple_and_bias_datasets_stored_for_another_process(spark, tmp_path, library_file):
    lines = ["score.v1,when,sex,outcome"]
    lines += [f"{i * 0.5},2021-01-{1 + i % 28:02d},{'fm'[i % 2]},{i % 3 == 0:d}" for i in range(60)]
    (tmp_path / "loans.csv").write_text("\n".join(lines) + "\n")
    frame = spark.read.csv(str(tmp_path / "loans.csv"), header=True, inferSchema=True)

    simple = SimpleSparkDatasetBuilder.dataset(features=frame)
    assert simple.target_name == "outcome" and simple.feature_names[0] == "score.v1"
    assert simple.name == "" and simple.number_of_samples == 60 and simple.number_of_testing_samples == 0

    config_file = tmp_path / "config.json"
    config_file.write_text(json.dumps({"dataset": {"label": "sex", "bias_params": {
        "protected": "sex", "privileged": "f", "unprivileged": "m", "positive_outcome_label": 1,
        "negative_outcome_label": 0}}}))
    with pellar_config(str(config_file)):
        bias = BiasSparkDatasetBuilder.dataset(features=frame, label="outcome", date_col=["when"],
                                               convert_date_cols=True, datetime_format="yyyy-MM-dd", name="loans")
        BiasSparkDatasetBuilder.dataset(features=frame, label="outcome", name="unseen", register_creation=False)
    assert bias.protected_name == "sex" and bias.target_name == "outcome" and "sex" not in bias.feature_names
    assert dict(bias._training_data.dtypes)["when"] == "timestamp" and bias.date_feature_names == ("when",)

    out = subprocess.run([sys.executable, "-c", READ_BACK, str(library_file)], capture_output=True, text=True,
                         check=True).stdout
    rows = json.loads(out)
    assert [(r["name"], r["hash"]) for r in rows["data"]] == [(simple.id, simple.overall_checksum),
                                                               ("loans", bias.overall_checksum)]
    assert json.loads(rows["dataconfig"][1]["config_details"])["dataset"]["label"] == "outcome"
