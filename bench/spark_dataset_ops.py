"""The simple Spark dataset against `toPandas()` then the pandas dataset, reported as ratios.

Build, data profile, histograms and statistics of 20 columns (10 floating, 5 integral, 5 text) at each
row count (default 10^6 and 10^7) on `local[*]`. Each side runs in its own process; time and the
driver process's peak resident memory are reported (the JVM is a separate process and is counted on
neither side), and the Spark side prints the Spark jobs each operation started.

    JAVA_HOME=... .venv/bin/python bench/spark_dataset_ops.py [--rows 1000000 10000000]
"""

import argparse
import json
import os
import subprocess
import sys

SIDE = r'''
import itertools, json, os, resource, sys, time
os.environ["PYSPARK_PYTHON"] = sys.executable
from pyspark.sql import SparkSession, functions as F
spark = (SparkSession.builder.master("local[*]").config("spark.ui.enabled", "false")
         .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
         .config("spark.driver.memory", "6g").config("spark.driver.maxResultSize", "4g")
         .config("spark.sql.shuffle.partitions", "8").config("spark.sql.execution.arrow.pyspark.enabled", "true")
         .getOrCreate())
spark.sparkContext.setLogLevel("ERROR")
rows, side = int(sys.argv[1]), sys.argv[2]
columns = [(F.rand(i) * 100).alias(f"f{i}") for i in range(10)]
columns += [(F.col("id") % (7 + i)).alias(f"i{i}") for i in range(5)]
columns += [F.concat(F.lit("t"), (F.col("id") % (11 + i)).cast("string")).alias(f"s{i}") for i in range(5)]
columns.append((F.col("id") % 2).alias("y"))
frame = spark.range(rows).select(*columns).repartition(8).cache()
frame.count()
features = [c for c in frame.columns if c != "y"]
kinds = dict(feature_names=features, categorical_features=[c for c in features if c[0] in "is"],
             continuous_features=[c for c in features if c[0] == "f"], target_name="y")
context, probes = spark.sparkContext, itertools.count()
timings, jobs = {}, {}

def timed(name, work):
    group = f"bench-{next(probes)}"
    context.setJobGroup(group, "")
    start = time.perf_counter()
    result = work()
    timings[name] = time.perf_counter() - start
    context.setLocalProperty("spark.jobGroup.id", None)
    jobs[name] = len(context.statusTracker().getJobIdsForGroup(group))
    return result

def statistics(dataset):
    out = []
    for name in kinds["continuous_features"]:
        out.append((dataset.feature_min(name), dataset.feature_max(name), dataset.mean(name), dataset.median(name)))
    return out

if side == "spark":
    from pellar_navlet.spark.datasets import SimpleSparkDataset
    dataset = timed("build", lambda: SimpleSparkDataset(training_data=frame, **kinds))
else:
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset
    def build():
        data = frame.toPandas()
        return SimplePandasDataset(x_train=data[features], y_train=data["y"], **kinds)
    dataset = timed("build", build)
profile = timed("profile", lambda: dataset.generate_data_profile())
histograms = timed("histograms", lambda: [dataset.histogram(name) for name in features])
stats = timed("statistics", lambda: statistics(dataset))
print(json.dumps({"timings": timings, "jobs": jobs, "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                  "missing": [p.missing_values for p in profile.feature_profiles],
                  "text_counts": [sorted(h[1]) for h in histograms[15:]]}))
spark.stop()
'''


def run_side(rows, side):
    output = subprocess.run([sys.executable, "-c", SIDE, str(rows), side], check=True, capture_output=True, text=True)
    return json.loads(output.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 10_000_000])
    arguments = parser.parse_args()
    if "JAVA_HOME" not in os.environ:
        java = os.path.realpath(subprocess.run(["sh", "-c", "command -v java"], capture_output=True,
                                               text=True).stdout.strip())
        os.environ["JAVA_HOME"] = java.removesuffix("/bin/java")
    peaks = {}
    for rows in arguments.rows:
        spark_side, pandas_side = run_side(rows, "spark"), run_side(rows, "pandas")
        assert spark_side["missing"] == pandas_side["missing"]
        assert spark_side["text_counts"] == pandas_side["text_counts"]
        spark_total, pandas_total = sum(spark_side["timings"].values()), sum(pandas_side["timings"].values())
        peaks[rows] = (spark_side["peak_mb"], pandas_side["peak_mb"])
        print(f"20 columns, {rows} rows:")
        for operation, seconds in spark_side["timings"].items():
            print(f"  {operation:11s} Spark {seconds:8.2f} s ({spark_side['jobs'][operation]:3d} jobs)   "
                  f"toPandas + pandas {pandas_side['timings'][operation]:8.2f} s")
        print(f"  total       Spark {spark_total:8.2f} s   toPandas + pandas {pandas_total:8.2f} s   "
              f"ratio (toPandas / Spark) {pandas_total / spark_total:.2f}x")
        print(f"  driver peak Spark {spark_side['peak_mb']:8.0f} MB   toPandas + pandas {pandas_side['peak_mb']:8.0f} MB")
    if len(peaks) > 1:
        low, high = min(peaks), max(peaks)
        print(f"driver peak growth from {low} to {high} rows: Spark {peaks[high][0] / peaks[low][0]:.2f}x, "
              f"toPandas + pandas {peaks[high][1] / peaks[low][1]:.2f}x")


if __name__ == "__main__":
    main()
