"""`dataset(...)` of the Spark builder against `toPandas()` then the pandas builder's `dataset(...)`.

A 20-column frame (10 floating, 5 integral, 5 text, and the target) at each row count (default 10^6 and
10^7) on `local[*]`, split 0.8/0.2/0.0 with seed 2: time of the whole call (split, counts, checksums) and
the driver process's peak resident memory (the JVM is a separate process and is counted on neither side).
Each side runs in its own process.

    JAVA_HOME=... .venv/bin/python bench/spark_dataset_build.py [--rows 1000000 10000000]
"""

import argparse

from spark_bench import print_peak_growth, run_side, use_machine_java

SIDE = r'''
import json, sys, time
from spark_bench import peak_mb, session, twenty_columns
spark = session()
rows, side = int(sys.argv[1]), sys.argv[2]
frame = twenty_columns(spark, rows)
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
                  "features": list(dataset.feature_names), "peak_mb": peak_mb()}))
spark.stop()
'''


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 10_000_000])
    arguments = parser.parse_args()
    use_machine_java()
    peaks = {}
    for rows in arguments.rows:
        spark_side, pandas_side = run_side(SIDE, rows, "spark"), run_side(SIDE, rows, "pandas")
        assert sum(spark_side["counts"]) == sum(pandas_side["counts"]) == rows
        assert spark_side["features"] == pandas_side["features"]
        peaks[rows] = (spark_side["peak_mb"], pandas_side["peak_mb"])
        print(f"20 columns, {rows} rows: splits Spark {spark_side['counts']} toPandas + pandas {pandas_side['counts']}")
        print(f"  time        Spark {spark_side['seconds']:8.2f} s   toPandas + pandas {pandas_side['seconds']:8.2f} s   "
              f"ratio (toPandas / Spark) {pandas_side['seconds'] / spark_side['seconds']:.2f}x")
        print(f"  driver peak Spark {spark_side['peak_mb']:8.0f} MB   toPandas + pandas {pandas_side['peak_mb']:8.0f} MB")
    print_peak_growth(peaks, ["Spark", "toPandas + pandas"])


if __name__ == "__main__":
    main()
