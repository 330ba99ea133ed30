"""A user's operations on a Spark dataset: build (two splits), the sample counts, the data profile,
the histograms, min, max and mean of the number columns, a snapshot of another dataset and a
missing-data scan, on one `local[2]` session with a 1.5 GB driver: seconds and jobs of each, and a
digest of the answers (equal digests: the same answers).

    JAVA_HOME=... .venv/bin/python bench/spark_dataset_jobs.py [ROWS]   (default 100000)
"""

import hashlib
import json
import os
import sys
import tempfile

from pyspark.sql import SparkSession

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spark_bench import JobTimer, twenty_columns  # noqa: E402

rows = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
spark = (SparkSession.builder.master("local[2]").config("spark.ui.enabled", "false")
         .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
         .config("spark.driver.memory", "1500m").config("spark.sql.shuffle.partitions", "8").getOrCreate())
spark.sparkContext.setLogLevel("ERROR")
frame = twenty_columns(spark, rows)
features = [c for c in frame.columns if c != "y"]
kinds = dict(feature_names=features, categorical_features=[c for c in features if c[0] in "is"],
             continuous_features=[c for c in features if c[0] == "f"], target_name="y")
timed = JobTimer(spark)


os.environ["XDG_DATA_HOME"] = tempfile.mkdtemp()
from pellar_navlet.core.db.models import session as db
db._use_dsn("sqlite:///" + tempfile.mkdtemp() + "/library.db")
from pellar_navlet.core.projects import open as open_project
from pellar_navlet.spark.datasets import SimpleSparkDataset
dataset = timed("build", lambda: SimpleSparkDataset(training_data=frame, validation_data=frame.sample(False, 0.3, 5), **kinds))
counts = timed("counts", lambda: (dataset.number_of_samples, dataset.number_of_training_samples,
                                  dataset.number_of_validation_samples))
profile = timed("profile", dataset.generate_data_profile)
histograms = timed("histograms", lambda: [dataset.histogram(name) for name in features])
stats = timed("statistics", lambda: [(dataset.feature_min(n), dataset.feature_max(n), dataset.mean(n))
                                     for n in kinds["continuous_features"]])
other = SimpleSparkDataset(training_data=frame.sample(False, 0.5, 7), **kinds)
project = open_project("bench")
snapshot = timed("snapshot", lambda: project.snapshots.create(name="s", dataset=other, model=None))
_, issues, _ = timed("missing scan", lambda: snapshot.scan_missing_data(threshold=0.1))
answers = json.dumps([counts, [(p.feature, p.distinct_values, p.minimum, p.maximum, p.missing_values)
                               for p in profile.feature_profiles], [sorted(zip(*h)) for h in histograms], stats, len(issues)], default=str)
print(json.dumps({"rows": rows, "timings": timed.timings, "jobs": timed.jobs,
                  "digest": hashlib.sha256(answers.encode()).hexdigest()[:16]}))
spark.stop()
