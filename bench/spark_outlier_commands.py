"""What one Spark outlier scan of a small table asks of the JVM: its jobs, the py4j commands the
driver sends by kind, the expression texts it hands over (distinct, and their characters), and
the wall and processor seconds of the driver and the JVM, by phase (the time up to each action's
return).

The table is one of the outlier rule tests' (`long_tails_with_five_planted`): six long-tailed
amounts, each once clean and once with five values ten times its largest (12 columns of 3,000
rows), a 0/1 target beside them; the
session is the tests' (`local[2]`, interpreted expressions, 4 shuffle partitions, 2 GB driver).
One scan of seed 100 warms the JVM first; then one scan per seed, each of a dataset of its own.
With `--fresh`, no scan warms it: the first seed's scan is the session's first.

    taskset -c 2,3 .venv/bin/python bench/spark_outlier_commands.py --seeds 0 1 2 [--fresh]
"""

import argparse
import json
import os
import resource
import sys
import time

import numpy as np

TESTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "python")
sys.path[:0] = [os.path.dirname(os.path.abspath(__file__)), os.path.join(TESTS, "spark"), TESTS]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seeds", type=int, nargs="+", default=[0, 1, 2])
    parser.add_argument("--jfr", help="a file to keep a flight recording of the JVM over the measured scans in")
    parser.add_argument("--texts", help="a file to write the last scan's texts in, one a line, in order")
    parser.add_argument("--fresh", action="store_true", help="no warming scan: the first seed's scan is the session's first")
    args = parser.parse_args()
    import spark_bench
    from local_spark import local_spark
    from test_spark_outlier_rule import long_tails_with_five_planted
    from pyspark.sql import SparkSession

    from pellar_navlet.core.snapshots.snapshot_scans.outlier_scans import calculate_outliers_per_feature
    from pellar_navlet.spark.datasets import SimpleSparkDataset

    os.environ.setdefault("PYSPARK_SUBMIT_ARGS", "--driver-memory 2g pyspark-shell")

    class Factory:
        def mktemp(self, name):
            import pathlib
            import tempfile

            return pathlib.Path(tempfile.mkdtemp(prefix=name))

    spark = local_spark.get(Factory())
    assert isinstance(spark, SparkSession)
    context = spark.sparkContext

    sent = {}
    texts = []
    actions = []

    def heard(kind, lines):
        texts.extend(line[1:] for line in lines[3:] if line.startswith("s"))
        if kind.endswith(":collectToPython"):
            actions.append(time.perf_counter())

    spark_bench.count_commands(sent, heard)

    def jvm_cpu():
        with open(f"/proc/{context._gateway.proc.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def scan(seed):
        frame = long_tails_with_five_planted(seed)
        names = list(frame)
        frame = frame.assign(y=np.arange(len(frame)) % 2)
        dataset = SimpleSparkDataset(training_data=spark.createDataFrame(frame), feature_names=names, target_name="y",
                                     continuous_features=names, categorical_features=[])
        sent.clear()
        texts.clear()
        actions.clear()
        group = f"scan-{seed}"
        context.setJobGroup(group, "")
        jvm = jvm_cpu()
        usage = resource.getrusage(resource.RUSAGE_SELF)
        started = time.perf_counter()
        counts = calculate_outliers_per_feature(dataset, 3.0)
        wall = time.perf_counter() - started
        after = resource.getrusage(resource.RUSAGE_SELF)
        context.setLocalProperty("spark.jobGroup.id", None)
        pieces = [piece for text in texts for piece in text.split("\\u001F")]
        if args.texts:
            with open(args.texts, "w") as out:
                out.writelines(f"{len(piece)}\t{piece[:300]}\n" for piece in pieces)
        return {"seed": seed, "wall": round(wall, 3),
                "driver_cpu": round(after.ru_utime + after.ru_stime - usage.ru_utime - usage.ru_stime, 3),
                "jvm_cpu": round(jvm_cpu() - jvm, 3),
                "phases": [round(at - started, 3) for at in actions],
                "jobs": len(list(context.statusTracker().getJobIdsForGroup(group))),
                "commands": sum(sent.values()),
                "kinds": dict(sorted(sent.items(), key=lambda kind: -kind[1])[:8]),
                "texts": len(pieces), "distinct_texts": len(set(pieces)),
                "text_chars": sum(map(len, pieces)),
                "counts": {name: int(count) for name, count in counts.items()}}

    if not args.fresh:
        scan(100)
    if args.jfr:
        import subprocess

        pid = str(context._gateway.proc.pid)
        subprocess.run(["jcmd", pid, "JFR.start", "name=scans", "settings=profile", f"filename={args.jfr}"],
                       check=True, capture_output=True)
    for seed in args.seeds:
        print(json.dumps(scan(seed)), flush=True)
    if args.jfr:
        subprocess.run(["jcmd", pid, "JFR.stop", "name=scans"], check=True, capture_output=True)
    local_spark.stop()


if __name__ == "__main__":
    main()
