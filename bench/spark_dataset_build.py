"""`dataset(...)` of the Spark builder against `toPandas()` then the pandas builder's `dataset(...)`.

A 20-column frame (10 floating, 5 integral, 5 text, and the target) at each row count (default 10^6 and
10^7) on `local[*]`, split 0.8/0.2/0.0 with seed 2: time of the whole call (split, counts, checksums) and
the driver process's peak resident memory (the JVM is a separate process and is counted on neither side).
Each side runs in its own process.

    JAVA_HOME=... .venv/bin/python bench/spark_dataset_build.py [--rows 1000000 10000000]
"""

import argparse
import json
import os
import subprocess
import sys

SIDE = r'''
import json, os, resource, sys, time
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
categorical = [c for c in frame.columns if c[0] in "is"]
start = time.perf_counter()
if side == "spark":
    from pellar_navlet.spark.datasets import SimpleSparkDatasetBuilder
    dataset = SimpleSparkDatasetBuilder.dataset(features=frame, cat_col=categorical, register_creation=False)
else:
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    dataset = SimpleDatasetBuilder.dataset(features=frame.toPandas(), cat_col=categorical, register_creation=False)
counts = [dataset.number_of_training_samples, dataset.number_of_validation_samples, dataset.number_of_testing_samples]
seconds = time.perf_counter() - start
print(json.dumps({"seconds": seconds, "counts": counts, "checksum": dataset.overall_checksum,
                  "features": list(dataset.feature_names), "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))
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
        assert sum(spark_side["counts"]) == sum(pandas_side["counts"]) == rows
        assert spark_side["features"] == pandas_side["features"]
        peaks[rows] = (spark_side["peak_mb"], pandas_side["peak_mb"])
        print(f"20 columns, {rows} rows: splits Spark {spark_side['counts']} toPandas + pandas {pandas_side['counts']}")
        print(f"  time        Spark {spark_side['seconds']:8.2f} s   toPandas + pandas {pandas_side['seconds']:8.2f} s   "
              f"ratio (toPandas / Spark) {pandas_side['seconds'] / spark_side['seconds']:.2f}x")
        print(f"  driver peak Spark {spark_side['peak_mb']:8.0f} MB   toPandas + pandas {pandas_side['peak_mb']:8.0f} MB")
    if len(peaks) > 1:
        low, high = min(peaks), max(peaks)
        print(f"driver peak growth from {low} to {high} rows: Spark {peaks[high][0] / peaks[low][0]:.2f}x, "
              f"toPandas + pandas {peaks[high][1] / peaks[low][1]:.2f}x")


if __name__ == "__main__":
    main()
