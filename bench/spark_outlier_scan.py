"""The outlier scan of a Spark dataset against the same scan of a pandas dataset of the same rows.

Eight continuous columns and a 0/1 target at each row count (default 10^5 and 10^6): a normal, a
gamma of shape 4, a log-normal of sigma 0.5 and a Poisson of mean 4 column, each once clean and once
with five values planted (8 standard deviations above the mean for the normal column, ten times the
column's largest value for the others). The rows are written once to a Parquet folder; each side runs
in a process of its own, reads them (pandas into memory before the clock starts, Spark as a lazy
frame that the scan reads) and times `calculate_outliers_per_feature` at the default threshold 3.0.
Both sides must report the same counts. Reported: the scan's seconds, the Spark jobs with their
wall times inside the JVM (from the session's status API), the driver process's peak resident
memory and, on a local master, the JVM's. The local Spark runs with a 2 GB driver.

    JAVA_HOME=... .venv/bin/python bench/spark_outlier_scan.py [--rows 100000 1000000] [--master 'local[2]']
"""

import argparse
import os
import tempfile

from spark_bench import run_side, use_machine_java

WRITE = r'''
import json, sys
import numpy as np, pandas as pd
rows, folder = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(7)
draws = {"normal": lambda: rng.normal(50.0, 10.0, rows), "gamma": lambda: rng.gamma(4.0, 20.0, rows),
         "lognormal": lambda: rng.lognormal(3.0, 0.5, rows), "poisson": lambda: rng.poisson(4.0, rows).astype("float64")}
columns = {}
for name, draw in draws.items():
    columns[name] = draw()
    planted = draw()
    at = rng.choice(rows, 5, replace=False)
    planted[at] = planted.mean() + 8.0 * planted.std() if name == "normal" else 10.0 * planted.max()
    columns[name + " planted"] = planted
frame = pd.DataFrame(columns)
frame["y"] = rng.integers(0, 2, rows)
frame.to_parquet(folder + "/rows.parquet", index=False)
print(json.dumps({"columns": list(frame)}))
'''

SIDE = r'''
import json, os, sys, time, urllib.request
rows, side, master, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
from spark_bench import is_local, peak_mb
import pandas as pd
import pellar_navlet.core.snapshots.snapshot_scans  # noqa: F401  (as a user's session has it)
from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
path = folder + "/rows.parquet"
names = [c for c in pd.read_parquet(path).columns if c != "y"]
kinds = dict(feature_names=names, continuous_features=names, categorical_features=[], target_name="y")
jobs, jvm_peak = [], None
if side == "spark":
    os.environ["PYSPARK_PYTHON"] = sys.executable
    from pyspark.sql import SparkSession
    builder = (SparkSession.builder.master(master).appName("pellar-navlet-bench")
               .config("spark.ui.enabled", "true").config("spark.ui.port", "0")
               .config("spark.sql.shuffle.partitions", "8"))
    if is_local(master):
        builder = (builder.config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
                   .config("spark.driver.memory", "2g"))
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    import pellar_navlet.spark  # noqa: F401  (the Spark handlers)
    from pellar_navlet.spark.datasets import SimpleSparkDataset
    dataset = SimpleSparkDataset(training_data=spark.read.parquet(path), **kinds)
    context = spark.sparkContext
    context.setJobGroup("outlier-scan", "")
else:
    table = pd.read_parquet(path)
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    dataset = SimplePandasDataset(x_train=table[names], y_train=table["y"], **kinds)
start = time.perf_counter()
counts = calculate_outliers_per_feature(dataset, 3.0)
seconds = time.perf_counter() - start
if side == "spark":
    ids = sorted(context.statusTracker().getJobIdsForGroup("outlier-scan"))
    base = context.uiWebUrl
    app = json.load(urllib.request.urlopen(base + "/api/v1/applications"))[0]["id"]
    listed = {job["jobId"]: job for job in json.load(urllib.request.urlopen(f"{base}/api/v1/applications/{app}/jobs"))}
    from datetime import datetime
    def instant(text):
        return datetime.strptime(text.replace("GMT", "+0000"), "%Y-%m-%dT%H:%M:%S.%f%z").timestamp()
    for job in ids:
        info = listed.get(job)
        if info and info.get("completionTime"):
            jobs.append(round(instant(info["completionTime"]) - instant(info["submissionTime"]), 3))
    if is_local(master):
        pid = spark._jvm.java.lang.ProcessHandle.current().pid()
        for line in open(f"/proc/{pid}/status"):
            if line.startswith("VmHWM:"):
                jvm_peak = int(line.split()[1]) / 1024
    spark.stop()
print(json.dumps({"seconds": seconds, "counts": {k: int(v) for k, v in counts.items()}, "jobs": jobs,
                  "peak_mb": peak_mb(), "jvm_peak_mb": jvm_peak}))
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--master", default="local[2]")
    arguments = parser.parse_args()
    use_machine_java()
    print(f"machine: {os.cpu_count()} cores, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for rows in arguments.rows:
        with tempfile.TemporaryDirectory() as folder:
            run_side(WRITE, rows, folder)
            spark_side = run_side(SIDE, rows, "spark", arguments.master, folder)
            pandas_side = run_side(SIDE, rows, "pandas", arguments.master, folder)
        same = spark_side["counts"] == pandas_side["counts"]
        jobs = spark_side["jobs"]
        print(f"{rows} rows, 8 columns, {arguments.master}:")
        print(f"  Spark {spark_side['seconds']:7.2f} s ({len(jobs)} jobs: {', '.join(f'{s:.2f}' for s in jobs)} s "
              f"in the JVM)   pandas {pandas_side['seconds']:7.3f} s   "
              f"ratio Spark / pandas {spark_side['seconds'] / pandas_side['seconds']:.1f}x")
        print(f"  driver peak Spark {spark_side['peak_mb']:.0f} MB, JVM {spark_side['jvm_peak_mb'] or 0:.0f} MB   "
              f"pandas {pandas_side['peak_mb']:.0f} MB")
        print(f"  counts {'the same' if same else 'DIFFER'}: Spark {spark_side['counts']}"
              + ("" if same else f", pandas {pandas_side['counts']}"))
    print(f"machine after: load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
