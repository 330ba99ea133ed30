"""`scan_drift_metrics_rca()` with its defaults on two Spark datasets, against the same scan on two
pandas datasets of the same rows.

Each side runs in a process of its own: ROWS rows a side of four features (`income`, `age`,
`tenure` numeric, `region` a text with gaps), every feature and the default measures (`psi`,
`jensen_shannon`, `kolmogorov_smirnov`; a text is not tested by the last), both sides of each
threshold. Planted: the comparison's oldest rows (`age` above 75) earn 25 more; the clean control
plants nothing. Each run reports the scan's seconds, the Spark jobs it started (the status
tracker's jobs of a job group), the driver's and the JVM's CPU seconds, the py4j commands the driver sent
the JVM (by kind, the Spark side), a digest of the issues (feature, segment rule, measure, value rounded to 6
places) to compare the backends, and one of everything the scan wrote (segments without their masks, issues,
aggregate issues) to compare two builds.

    .venv/bin/python bench/spark_rca_drift.py [--rows 4000 20000] [--master 'local[2]'] [--profile N] [--mixed]

`--profile N` prints the driver's N most expensive functions (cProfile, cumulative) of the
Spark planted run; `--trees` prints each Spark tree's jobs and seconds as it is recorded;
`--mixed` adds a date (`joined`), a whole number with gaps (`visits`) and a second text (`plan`);
`--ordinary` measures an ordinary table in their place: a protected text (`sex`), a text with None and
"" (`city`), a date and a time stamp with gaps (`signup`, `last_seen`), a whole number with gaps
(`visits`), `Decimal` amounts (`amount`), a boolean (`member`) and a 0/1 label; planted, the
comparison's amounts of the frequent visitors (`visits` above 4) are 30 higher. The pandas side
reads the same amounts as floats.
"""

import argparse
import json
import sys

SIDE = r"""
import hashlib, json, os, resource, sys, tempfile, time
import numpy as np, pandas as pd

backend, rows, planted, master = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
profile, trees = int(sys.argv[5]), sys.argv[6] == "1"
mixed = len(sys.argv) > 7 and sys.argv[7] == "1"
ordinary = len(sys.argv) > 8 and sys.argv[8] == "1"
os.environ["HOME"] = tempfile.mkdtemp()


def frame(seed, plant):
    rng = np.random.default_rng(seed)
    age = rng.integers(18, 90, rows).astype(float)
    region = rng.choice(["north", "south", "east", "west"], rows).astype(object)
    region[rng.random(rows) < 0.05] = None
    income = rng.normal(50, 10, rows).round(2)
    tenure = rng.exponential(5, rows).round(1)
    if plant:
        income[age > 75] += 25
    columns = {"income": income, "age": age, "tenure": tenure, "region": region}
    if mixed:
        # A date, a whole number with gaps (pandas' nullable integers) and a free text.
        columns["joined"] = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D")
        visits = pd.array(rng.poisson(3, rows), dtype="Int64")
        visits[rng.random(rows) < 0.1] = pd.NA
        columns["visits"] = visits
        columns["plan"] = rng.choice(["basic", "plus", "pro", "team", "free"], rows).astype(object)
    columns["t"] = rng.integers(0, 2, rows)
    return pd.DataFrame(columns)


def ordinary_frame(seed, plant):
    # What a user's table holds: texts with gaps and empty texts, dates and time stamps with gaps,
    # nullable whole numbers, decimal amounts, booleans and a 0/1 label.
    import datetime, decimal

    rng = np.random.default_rng(seed)
    sex = rng.choice(["F", "M"], rows).astype(object)
    city = rng.choice(["Paris", "Lyon", "Nice", "Lille", ""], rows).astype(object)
    city[rng.random(rows) < 0.05] = None
    day = rng.integers(0, 1000, rows)
    signup = np.array([datetime.date(2021, 1, 1) + datetime.timedelta(days=int(d)) for d in day], dtype=object)
    signup[rng.random(rows) < 0.05] = None
    last_seen = pd.Series(pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 400 * 86400, rows), unit="s"))
    last_seen[rng.random(rows) < 0.05] = pd.NaT
    visits = rng.poisson(3, rows)
    amount = rng.gamma(4.0, 12.5, rows)
    if plant:
        amount[visits > 4] += 30
    amounts = np.array([decimal.Decimal(f"{a:.2f}") for a in amount], dtype=object)
    amounts[rng.random(rows) < 0.03] = None
    visit_counts = pd.array(visits, dtype="Int64")
    visit_counts[rng.random(rows) < 0.1] = pd.NA
    return pd.DataFrame({"sex": sex, "city": city, "signup": signup, "last_seen": last_seen,
                         "visits": visit_counts, "amount": amounts, "member": rng.random(rows) < 0.4,
                         "t": rng.integers(0, 2, rows)})


if ordinary:
    names = ["sex", "city", "signup", "last_seen", "visits", "amount", "member"]
    categorical = ["sex", "city", "member"]
    frame = ordinary_frame
else:
    names = ["income", "age", "tenure", "region"] + (["joined", "visits", "plan"] if mixed else [])
    categorical = ["region"] + (["plan"] if mixed else [])
kinds = dict(feature_names=names, categorical_features=categorical,
             continuous_features=[n for n in names if n not in categorical], target_name="t")
frames = frame(1, False), frame(2, planted)
spark = None
if backend == "spark":
    import spark_bench

    spark_bench.use_machine_java()
    spark = spark_bench.session(master, shuffle_partitions=4)
    from pellar_navlet.spark.datasets import SimpleSparkDataset

    datasets = [SimpleSparkDataset(training_data=spark.createDataFrame(f), name=n, **kinds)
                for f, n in zip(frames, ("reference", "current"))]
else:
    from pellar_navlet.core.datasets.pandas import SimplePandasDataset

    if ordinary:
        # The pandas road reads the amounts as floats: a column of `Decimal` objects is not one of
        # numbers there.
        frames = tuple(f.astype({"amount": float}) for f in frames)

    datasets = [SimplePandasDataset(x_train=f[names], y_train=f["t"], name=n, **kinds)
                for f, n in zip(frames, ("reference", "current"))]
from pellar_navlet.core.projects import open as open_project

snapshot = open_project("rca").snapshots.create(name="drift", model=None, dataset=datasets[0],
                                                comparison_dataset=datasets[1])
if spark is not None:
    spark.sparkContext.setJobGroup("scan", "")
if trees and spark is not None:
    import logging

    class TreeJobs(logging.Handler):
        # Each grown tree's line, with the jobs and seconds since the one before.
        def __init__(self):
            super().__init__(logging.INFO)
            self.jobs, self.at = 0, time.perf_counter()

        def emit(self, record):
            text = record.getMessage()
            if " grown in " not in text:
                return
            jobs = len(list(spark.sparkContext.statusTracker().getJobIdsForGroup("scan")))
            now = time.perf_counter()
            sys.stderr.write(f"{text}: {jobs - self.jobs} jobs, {now - self.at:.1f} s\n")
            self.jobs, self.at = jobs, now

    logger = logging.getLogger("pellar_navlet.core.pipelines.pipeline")
    logger.setLevel(logging.INFO)
    logger.addHandler(TreeJobs())
profiler = None
if profile:
    import cProfile

    profiler = cProfile.Profile()


def jvm_cpu():
    # The JVM's processor seconds (user and system), which a busy machine does not stretch as
    # it stretches wall time.
    if spark is None:
        return 0.0
    with open(f"/proc/{spark.sparkContext._gateway.proc.pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


sent = {}
if spark is not None:
    # The py4j commands the driver sends meanwhile, by kind.
    spark_bench.count_commands(sent)
jvm = jvm_cpu()
usage = resource.getrusage(resource.RUSAGE_SELF)
cpu = usage.ru_utime + usage.ru_stime
started = time.perf_counter()
if profiler:
    profiler.enable()
segments, issues, aggregates = snapshot.scan_drift_metrics_rca()
if profiler:
    profiler.disable()
commands, sent_kinds = sum(sent.values()), dict(sorted(sent.items(), key=lambda kind: -kind[1])[:6])
seconds = time.perf_counter() - started
usage = resource.getrusage(resource.RUSAGE_SELF)
cpu = usage.ru_utime + usage.ru_stime - cpu
jvm = jvm_cpu() - jvm
jobs = len(list(spark.sparkContext.statusTracker().getJobIdsForGroup("scan"))) if spark is not None else 0
rules = dict(zip(segments.name, segments.business_rule))
found = sorted((str(i.feature), str(rules.get(i.segment)), str(i.measure), round(float(i.measure_value), 6))
               for i in issues.itertuples())
if profiler:
    import io, pstats

    text = io.StringIO()
    pstats.Stats(profiler, stream=text).sort_stats("cumulative").print_stats(profile)
    sys.stderr.write(text.getvalue())
# Everything the scan wrote (the segments' row masks left out, sets of tags sorted), to compare two
# builds to the byte.
written = "\n".join(part.drop(columns=[c for c in part.columns if "mask" in str(c).lower()])
                    .map(lambda v: sorted(v) if isinstance(v, (set, frozenset)) else v).to_csv()
                    for part in (segments, issues, aggregates))
print(json.dumps({"written": hashlib.sha256(written.encode()).hexdigest()[:16], "commands": commands,
                  "kinds": sent_kinds, "seconds": seconds, "cpu": cpu, "jvm": jvm, "jobs": jobs, "issues": len(issues), "segments": len(segments),
                  "features": sorted(set(issues.feature)) if len(issues) else [],
                  "digest": hashlib.sha256(repr(found).encode()).hexdigest()[:16]}))
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, nargs="+", default=[4000])
    parser.add_argument("--master", default="local[2]")
    parser.add_argument("--profile", type=int, default=0)
    parser.add_argument("--backends", nargs="+", default=["pandas", "spark"])
    parser.add_argument("--trees", action="store_true", help="print each Spark tree's jobs and seconds")
    parser.add_argument("--mixed", action="store_true", help="add a date, a whole number with gaps and a text")
    parser.add_argument("--ordinary", action="store_true",
                        help="an ordinary table of texts, dates, time stamps, decimals and booleans with gaps")
    args = parser.parse_args()
    sys.path.insert(0, __file__.rsplit("/", 1)[0])
    import spark_bench

    for rows in args.rows:
        for planted in (True, False):
            for backend in args.backends:
                profile = args.profile if backend == "spark" and planted else 0
                if profile or args.trees:
                    import os
                    import subprocess

                    env = dict(os.environ, PYTHONPATH=spark_bench.BENCH)
                    out = subprocess.run([sys.executable, "-c", SIDE, backend, str(rows), str(int(planted)),
                                          args.master, str(profile), str(int(args.trees and backend == "spark")),
                                          str(int(args.mixed)), str(int(args.ordinary))],
                                         capture_output=True, text=True, env=env)
                    sys.stderr.write(out.stderr)
                    out.check_returncode()
                    result = json.loads(out.stdout.strip().splitlines()[-1])
                else:
                    result = spark_bench.run_side(SIDE, backend, rows, int(planted), args.master, 0, 0, int(args.mixed),
                                                  int(args.ordinary))
                print(f"{rows} rows a side, {'planted' if planted else 'clean'}, {backend}: {result['seconds']:.1f} s "
                      f"({result['cpu']:.0f} driver CPU s, {result['jvm']:.0f} JVM CPU s), {result['jobs']} jobs, {result['issues']} issues on "
                      f"{result['features'] or 'no feature'} of {result['segments']} segments "
                      f"(digest {result['digest']}, written {result['written']})" + (f", {result['commands']:,} py4j commands {result['kinds']}"
                                                     if result.get("commands") else ""), flush=True)


if __name__ == "__main__":
    main()
