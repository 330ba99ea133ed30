"""The simple Spark dataset against `toPandas()` then the pandas dataset, reported as ratios.

Build, data profile, histograms and statistics of 20 columns (10 floating, 5 integral, 5 text) at each
row count (default 10^6 and 10^7) on `local[*]`. Each side runs in its own process; time and the
driver process's peak resident memory are reported (the JVM is a separate process and is counted on
neither side), and the Spark side prints the Spark jobs each operation started.

    JAVA_HOME=... .venv/bin/python bench/spark_dataset_ops.py [--rows 1000000 10000000]
"""

import argparse

from spark_bench import print_peak_growth, run_side, use_machine_java

SIDE = r'''
import json, sys
from spark_bench import JobTimer, peak_mb, session, twenty_columns
spark = session()
rows, side = int(sys.argv[1]), sys.argv[2]
frame = twenty_columns(spark, rows)
features = [c for c in frame.columns if c != "y"]
kinds = dict(feature_names=features, categorical_features=[c for c in features if c[0] in "is"],
             continuous_features=[c for c in features if c[0] == "f"], target_name="y")
timed = JobTimer(spark)
timings, jobs = timed.timings, timed.jobs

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
print(json.dumps({"timings": timings, "jobs": jobs, "peak_mb": peak_mb(),
                  "missing": [p.missing_values for p in profile.feature_profiles],
                  "text_counts": [sorted(h[1]) for h in histograms[15:]]}))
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
    print_peak_growth(peaks, ["Spark", "toPandas + pandas"])


if __name__ == "__main__":
    main()
