"""The domain datasets against their plain alternatives, reported as ratios.

1. Spark recommender members and checksums on N rows (default 10^6): the Spark kind, which
   computes inside Spark, against `toPandas()` of both frames followed by the pandas kind.
   Each side runs in its own process; time and the driver process's peak resident memory are
   reported (the JVM is a separate process and is not counted on either side).
2. The embeddings checksum on R x D vectors (default 10^5 x 768): the native fixed text form
   against the row loop over NumPy's `str` of each vector with hashlib.

    JAVA_HOME=... .venv/bin/python bench/domain_datasets.py [--rows 1000000] [--vectors 100000]
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import time

SIDE = r'''
import json, os, resource, sys, time
os.environ["PYSPARK_PYTHON"] = sys.executable
from pyspark.sql import SparkSession, functions as F
spark = (SparkSession.builder.master("local[*]").config("spark.ui.enabled", "false")
         .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
         .config("spark.driver.memory", "4g").config("spark.sql.shuffle.partitions", "8").getOrCreate())
spark.sparkContext.setLogLevel("ERROR")
rows, side = int(sys.argv[1]), sys.argv[2]
scores = spark.range(rows).select(
    F.concat(F.lit("u"), (F.col("id") % 50000).cast("string")).alias("user_id"),
    F.concat(F.lit("i"), (F.col("id") % 2000).cast("string")).alias("item_id"),
    F.rand(1).alias("recommendation_score"), (F.rand(2) > 0.5).cast("double").alias("engagement_score"))
metadata = spark.range(2000).select(F.concat(F.lit("i"), F.col("id").cast("string")).alias("item_id"),
                                    (F.col("id") % 7).alias("genre"))
start = time.perf_counter()
if side == "spark":
    from pellar_navlet.spark.datasets import SparkRecommenderDataset
    dataset = SparkRecommenderDataset(scores, metadata)
else:
    from pellar_navlet.core.datasets.pandas import PandasRecommenderDataset
    dataset = PandasRecommenderDataset(scores.toPandas(), metadata.toPandas())
answers = [dataset.number_of_users, dataset.number_of_items, dataset.overall_checksum]
elapsed = time.perf_counter() - start
print(json.dumps({"seconds": elapsed, "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024,
                  "answers": answers[:2]}))
spark.stop()
'''


def run_side(rows, side):
    output = subprocess.run([sys.executable, "-c", SIDE, str(rows), side], check=True, capture_output=True, text=True)
    return json.loads(output.stdout.strip().splitlines()[-1])


def spark_members(rows):
    spark_side, pandas_side = run_side(rows, "spark"), run_side(rows, "pandas")
    assert spark_side["answers"] == pandas_side["answers"]
    print(f"recommender members and checksums on {rows} rows:")
    for name, side in (("Spark kind", spark_side), ("toPandas + pandas kind", pandas_side)):
        print(f"  {name:24s} {side['seconds']:8.2f} s  driver peak {side['peak_mb']:8.0f} MB")
    print(f"  ratio (toPandas / Spark): time {pandas_side['seconds'] / spark_side['seconds']:.2f}x, "
          f"driver peak memory {pandas_side['peak_mb'] / spark_side['peak_mb']:.2f}x")


def embeddings_checksum(vectors, dims):
    import numpy as np
    import pandas as pd

    from pellar_navlet.core.datasets.pandas import PandasEmbeddingsDataset

    frame = pd.DataFrame(np.random.default_rng(0).normal(size=(vectors, dims)))
    frame.columns = [f"c{i}" for i in range(dims)]
    dataset = PandasEmbeddingsDataset(frame.assign(item_id=range(vectors)))
    start = time.perf_counter()
    dataset.checksum
    native = time.perf_counter() - start
    start = time.perf_counter()
    total = 0
    for item, vector in zip(dataset.data["item_id"], dataset.data["embedding"]):
        total += int(hashlib.md5(f"{item}|{vector}".encode()).hexdigest(), 16)
    total %= 2**128
    numpy_str = time.perf_counter() - start
    print(f"embeddings checksum on {vectors} x {dims}:")
    print(f"  native fixed text form  {native:8.2f} s")
    print(f"  NumPy str + hashlib     {numpy_str:8.2f} s")
    print(f"  ratio (NumPy str / native): {numpy_str / native:.1f}x")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--vectors", type=int, default=100_000)
    parser.add_argument("--dims", type=int, default=768)
    parser.add_argument("--skip-spark", action="store_true")
    arguments = parser.parse_args()
    if not arguments.skip_spark:
        if "JAVA_HOME" not in os.environ:
            java = os.path.realpath(subprocess.run(["sh", "-c", "command -v java"], capture_output=True,
                                                   text=True).stdout.strip())
            os.environ["JAVA_HOME"] = java.removesuffix("/bin/java")
        spark_members(arguments.rows)
    embeddings_checksum(arguments.vectors, arguments.dims)


if __name__ == "__main__":
    main()
