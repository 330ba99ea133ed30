"""The drift scan of two Spark datasets against `toPandas()` then the drift scan of two pandas datasets.

Two datasets of 10 features (8 numeric, 2 text) and a target, drift planted in two numeric features
and one text feature, at each row count (default 10^6 and 10^7) on `local[*]`. The scan runs with its
default measures: PSI and Jensen-Shannon on every feature, Kolmogorov-Smirnov on the numeric ones.
Each side runs in its own process and reports the time of datasets and scan together (the pandas side
includes its two `toPandas()`), the driver process's peak resident memory and, on a local master, the
JVM's (a process of its own, its peak over its life: the cached frames included); both sides must flag
the same (measure, feature) pairs.
The pandas side collects both frames to the driver, as a user moving them to pandas would: with Arrow
on (as on the Spark side) and a driver given the room for them, `--pandas-driver-memory` (unless given,
7g from 10^7 rows a side on, where a 2 GB driver's heap runs out in `toPandas()`, and `--driver-memory`
below), while the Spark side keeps `--driver-memory`. A row count of 10^7 or more runs only while the
machine has at least 12 GB of memory available (at 10^7 the pandas side held 5.4 GB in Python and its
JVM 7.0 GB); below that it is skipped with a line saying so.
On a local master the Spark side also reports the JVM's processor time during the scan (less
inflated by a loaded machine than the wall time) and the classes Spark generated and compiled.

`--cores` reruns the Spark side at `--scale-rows` rows (default the largest row count) on `local[n]` for
each n given (default 1, 2, 4 and every core; a run above at that size on `local[*]` is reused) and
prints a projection for a cluster, time = jobs x latency + rows / (cores x
throughput), with the job latency measured on a trivial job and the throughput per core from the
`local[1]` run; `--cluster-cores` and `--cluster-latency` describe the cluster. `--master URL` runs
both sides there instead of locally (its workers must have pellar_navlet installed).

`--profile FOLDER` (a local master) runs the Spark side alone at each row count and prints where its
JVM's processor time went during the scan, thread kind by thread kind (the compilers, the executors'
task threads, py4j's threads, the collector ...), the same for the scan run again in that JVM, and
the driver's actions and Spark's jobs on one time line (from Spark's event log, written under
FOLDER); `--jfr` adds the JVM's flight recorder, every compilation recorded, and sums its
compilations and its samples of the executors' threads by the code they were in. Those JVM options
and the event log are the measurement's, never the library's.

`--texts FILE` records the SQL texts the Spark side hands the JVM's parser in the builds and the scan
(a JSON list) and prints their census (bench/spark_texts.py: distinct texts, and kinds once numbers,
names and strings are masked); `bench/spark_texts.py parse FILE` parses them in a fresh JVM and prints
the cold cost by kind; `--warm-parser FILE` parses the recorded texts in the Spark side's fresh JVM
before its scan (and pauses 5 s; `-` pauses alone), which bounds what the parser's first readings cost
a fresh scan; `--command-times FILE` times each py4j command of the scan by thread (a JSON list) and
prints the seconds of those that hand the parser texts. `--snapshot` puts the library's own
`Snapshot` of the two datasets between their builds and the scan on both sides (the whole road).

    JAVA_HOME=... .venv/bin/python bench/spark_drift_scan.py [--rows 1000000 10000000] [--cores 1 2 4 8]
        [--driver-memory 2g] [--pandas-driver-memory 7g] [--profile FOLDER [--jfr]]
        [--texts FILE] [--warm-parser FILE | -] [--command-times FILE] [--snapshot]
"""

import argparse
import json
import os

from spark_bench import is_local, print_peak_growth, run_side, use_machine_java

SIDE = r'''
import itertools, json, os, statistics, sys, time
from pyspark.sql import functions as F
from spark_bench import is_local, peak_mb, session
rows, side, master, driver_memory = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
# A profiled run (a folder, and whether the flight recorder runs): the JVM's threads, the driver's
# actions and the event log's jobs during the scan.
profile, recorder = (sys.argv[5], sys.argv[6] == "jfr") if len(sys.argv) > 5 else (None, False)
config = {}
if profile:
    import spark_profile
    config = {"spark.eventLog.enabled": "true", "spark.eventLog.dir": profile, "spark.eventLog.compress": "false",
              "spark.eventLog.rolling.enabled": "false"}
    if recorder:
        config["spark.driver.extraJavaOptions"] = spark_profile.flight_recorder_options(profile)
spark = session(master, shuffle_partitions=8 if is_local(master) else None, driver_memory=driver_memory,
                config=config)
context = spark.sparkContext
NUMERIC, TEXT = [f"x{i}" for i in range(8)], ["c0", "c1"]
FEATURES = NUMERIC + TEXT


def frame(seed, drifted):
    # x0 moves by half a standard deviation, x1 by a tenth of one.
    shifts = [0.5, 0.125] if drifted else [0.0, 0.0]
    columns = [(F.randn(seed * 100 + i) * (1.0 + 0.25 * i) + (shifts[i] if i < 2 else 0.0)).alias(name)
               for i, name in enumerate(NUMERIC)]
    # c0 gains a category in the drifted dataset; c1 keeps its shares.
    c0_kinds = 9 if drifted else 8
    columns.append(F.concat(F.lit("k"), F.floor(F.rand(seed * 100 + 50) * c0_kinds).cast("string")).alias("c0"))
    columns.append(F.concat(F.lit("r"), F.floor(F.rand(seed * 100 + 51) * 20).cast("string")).alias("c1"))
    columns.append((F.rand(seed * 100 + 99) < 0.3).cast("long").alias("y"))
    data = spark.range(rows).select(*columns).repartition(context.defaultParallelism).cache()
    data.count()
    return data


base, comparison = frame(1, False), frame(2, True)
kinds = dict(feature_names=FEATURES, categorical_features=TEXT, continuous_features=NUMERIC, target_name="y")


class Snapshot:
    significant_features = []


# The whole road: the library's own snapshot of the two datasets between their builds and the scan.
whole_road = os.environ.get("PELLAR_BENCH_SNAPSHOT") == "1"


def scan():
    from pellar_navlet.core.snapshots.snapshot_scans import DriftMetricScan

    snapshot = Snapshot()
    if side == "spark":
        import pellar_navlet.spark  # noqa: F401  (the Spark handlers)
        from pellar_navlet.spark.datasets import SimpleSparkDataset
        snapshot.dataset = SimpleSparkDataset(training_data=base, name="base", **kinds)
        snapshot.comparison_dataset = SimpleSparkDataset(training_data=comparison, name="comparison", **kinds)
    else:
        from pellar_navlet.core.datasets.pandas import SimplePandasDataset
        for attribute, data, name in (("dataset", base, "base"), ("comparison_dataset", comparison, "comparison")):
            table = data.toPandas()
            setattr(snapshot, attribute, SimplePandasDataset(x_train=table[FEATURES], y_train=table["y"], name=name,
                                                             **kinds))
    if whole_road:
        from pellar_navlet.core.snapshots.snapshots import Snapshot as LibrarySnapshot
        snapshot = LibrarySnapshot(id=None, name="drift", dataset=snapshot.dataset, model=None, project=None,
                                   comparison_dataset=snapshot.comparison_dataset)
    return DriftMetricScan.execute(snapshot=snapshot)


def job_latency():
    """The median time of a trivial one-row job on this session."""
    spark.range(1).agg(F.count("*")).first()
    times = []
    for _ in range(15):
        start = time.perf_counter()
        spark.range(1).agg(F.count("*")).first()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def count_round_trips():
    """Counts the commands this process sends the JVM (each a round trip), on every thread."""
    from py4j.clientserver import ClientServerConnection

    sent = [0]
    send = ClientServerConnection.send_command

    def counted(self, command, *args, **kwargs):
        sent[0] += 1
        return send(self, command, *args, **kwargs)

    ClientServerConnection.send_command = counted
    return sent


def jvm_work():
    """The JVM's processor seconds so far (which a loaded machine inflates less than the wall
    time), and the classes Spark has generated and compiled for its stages and expressions."""
    jvm = spark._jvm
    stat = open(f"/proc/{jvm.java.lang.ProcessHandle.current().pid()}/stat").read().rsplit(")", 1)[1].split()
    compiled = jvm.org.apache.spark.metrics.source.CodegenMetrics.METRIC_COMPILATION_TIME()
    return ((int(stat[11]) + int(stat[12])) / os.sysconf("SC_CLK_TCK"), compiled.getCount(),
            compiled.getSnapshot().getMean() * compiled.getCount() / 1000)


def jvm_peak_mb():
    """The local JVM's peak resident memory over its life (its datasets' caches included), in MB."""
    pid = spark._jvm.java.lang.ProcessHandle.current().pid()
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1]) / 1024
    return None


def jvm_work_since(before):
    if before is None:
        return None
    return dict(zip(("cpu_seconds", "classes", "compile_seconds"), (b - a for a, b in zip(before, jvm_work()))))


# Imported before the clock starts on both sides, as a user's session would have it.
import pellar_navlet.core.snapshots.snapshot_scans  # noqa: E402,F401
local_jvm = is_local(master) and os.path.exists("/proc/self/stat")
work_before = jvm_work() if side == "spark" and local_jvm else None
round_trips = count_round_trips()
texts_file = os.environ.get("PELLAR_BENCH_TEXTS")
if texts_file and side == "spark":
    import spark_texts
    texts = []
    spark_texts.record(texts)
# Measuring only (`--warm-parser`): the recorded texts parsed once in this fresh JVM, then a pause
# for its compilers, before the clock starts ("-": the pause alone, the control of a pair).
warm_parser = os.environ.get("PELLAR_BENCH_WARM_PARSER")
if warm_parser and side == "spark":
    if warm_parser != "-":
        parser = spark._jsparkSession.sessionState().sqlParser()
        with open(warm_parser) as recorded:
            for one in json.load(recorded):
                parser.parseExpression(one)
    time.sleep(5)
# Measuring only (`--command-times`): each py4j command of this process, its thread and its span.
command_times_file = os.environ.get("PELLAR_BENCH_COMMAND_TIMES")
command_times = []
if command_times_file and side == "spark":
    import threading
    from py4j.clientserver import ClientServerConnection

    send_command = ClientServerConnection.send_command

    def timed_command(self, command, *args, **kwargs):
        began = time.perf_counter()
        answer = send_command(self, command, *args, **kwargs)
        lines = command.split("\n")
        name = lines[2] if lines[0] == "c" and len(lines) > 2 else lines[0]
        command_times.append((threading.current_thread().name, name, began, time.perf_counter()))
        return answer

    ClientServerConnection.send_command = timed_command
context.setJobGroup("drift-scan", "")
if profile:
    threads, timeline = spark_profile.JvmThreads(spark), spark_profile.ActionTimeline()
    threads.start()
    timeline.start()
start = time.perf_counter()
result = scan()
seconds = time.perf_counter() - start
jvm = jvm_work_since(work_before)
command_summary = None
if command_times_file and side == "spark":
    ClientServerConnection.send_command = send_command
    scanned = [(thread, name, began - start, ended - start) for thread, name, began, ended in command_times
               if began >= start]
    with open(command_times_file, "w") as out:
        json.dump(scanned, out)
    texts_sent = [ended - began for _, name, began, ended in scanned if name in ("selectExpr", "expr", "filter")]
    command_summary = {"commands": len(scanned), "text_commands": len(texts_sent), "text_seconds": sum(texts_sent)}
if texts_file and side == "spark":
    with open(texts_file, "w") as out:
        json.dump(texts, out)
    texts = []  # the texts of the scan only
if profile:
    profiled = {"threads": threads.stop(), "actions": timeline.stop(), "window": [timeline.epoch,
                                                                                 timeline.epoch + seconds]}
context.setLocalProperty("spark.jobGroup.id", None)
trips = round_trips[0]
jobs = len(context.statusTracker().getJobIdsForGroup("drift-scan"))
flagged = sorted({(issue.measure.__name__, issue.feature) for issue in result.issues})
if profile:
    # The same datasets and scan again in this JVM, its compilers and caches warm.
    again = spark_profile.JvmThreads(spark)
    again.start()
    began = time.perf_counter()
    scan()
    profiled["again"] = {"seconds": time.perf_counter() - began, "threads": again.stop()}
print(json.dumps({"seconds": seconds, "peak_mb": peak_mb(), "jvm_peak_mb": jvm_peak_mb() if local_jvm else None,
                  "flagged": flagged, "jobs": jobs, "round_trips": trips, "jvm": jvm,
                  "cores": context.defaultParallelism, "latency": job_latency() if side == "spark" else None,
                  "profile": profiled if profile else None, "command_times": command_summary}))
spark.stop()
'''


# From this many rows a side on, the pandas side holds several GB: run only with room for it, and
# give its driver the heap its toPandas() needs.
LARGE_ROWS, LARGE_ROWS_MEMORY_GB, LARGE_ROWS_DRIVER_MEMORY = 10_000_000, 12, "7g"


def available_gb():
    """The machine's available memory (MemAvailable), in GB; infinite where it cannot be read."""
    try:
        with open("/proc/meminfo") as meminfo:
            for line in meminfo:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) / 1024 ** 2
    except OSError:
        pass
    return float("inf")


def report(rows, spark_side, pandas_side):
    print(f"10 features, {rows} rows, {spark_side['cores']} cores:")
    print(f"  time        Spark {spark_side['seconds']:8.2f} s ({spark_side['jobs']} jobs)   "
          f"toPandas + pandas {pandas_side['seconds']:8.2f} s ({pandas_side['jobs']} jobs)   "
          f"ratio (toPandas / Spark) {pandas_side['seconds'] / spark_side['seconds']:.2f}x")
    print(f"  JVM round trips of the Python driver: Spark {spark_side['round_trips']}   "
          f"toPandas + pandas {pandas_side['round_trips']}")
    print(f"  driver peak Spark {spark_side['peak_mb']:8.0f} MB   toPandas + pandas {pandas_side['peak_mb']:8.0f} MB")
    if spark_side.get("jvm_peak_mb") and pandas_side.get("jvm_peak_mb"):
        print(f"  JVM peak    Spark {spark_side['jvm_peak_mb']:8.0f} MB   toPandas + pandas "
              f"{pandas_side['jvm_peak_mb']:8.0f} MB")
    if spark_side.get("jvm"):
        jvm = spark_side["jvm"]
        print(f"  Spark's JVM {jvm['cpu_seconds']:.1f} s of processor, {jvm['classes']} generated classes compiled in "
              f"{jvm['compile_seconds']:.1f} s")
    if spark_side.get("command_times"):
        timed = spark_side["command_times"]
        print(f"  py4j commands of the scan {timed['commands']}, {timed['text_commands']} of them handing the parser "
              f"texts: {timed['text_seconds']:.2f} s summed over the threads")
    print(f"  flagged     {', '.join(f'{m}:{f}' for m, f in spark_side['flagged'])}")


def report_profile(rows, spark_side, folder, recorded):
    """The profiled Spark run: the JVM's processor time by thread kind, the driver's actions and the
    jobs on one time line, and with the flight recorder its compilations and executor samples."""
    import spark_profile

    profiled = spark_side["profile"]
    threads, window = profiled["threads"], profiled["window"]
    print(f"10 features, {rows} rows, {spark_side['cores']} cores: Spark {spark_side['seconds']:.2f} s "
          f"({spark_side['jobs']} jobs), the JVM {threads['process']:.1f} s of processor in the scan")
    for kind, (seconds, count) in threads["kinds"].items():
        if seconds >= 0.05:
            print(f"  {seconds:7.2f} s  {kind} ({count} threads)")
    again = profiled["again"]
    kinds = again["threads"]["kinds"].items()
    print(f"  the same again in this JVM: {again['seconds']:.2f} s, the JVM {again['threads']['process']:.1f} s of "
          "processor: " + ", ".join(f"{kind} {seconds:.2f} s" for kind, (seconds, _) in kinds if seconds >= 0.2))
    events = [(began, ended, f"{name} on {thread}") for began, ended, name, thread in profiled["actions"]]
    events += [(began, ended, f"job {job} ({stages} stages)")
               for job, began, ended, stages in spark_profile.job_times(folder, window[0])
               if began <= window[1] - window[0]]
    print("  time line (seconds from the scan's start):")
    for began, ended, what in sorted(events):
        print(f"    {began:6.2f} - {ended if ended is not None else float('nan'):6.2f}  {what}")
    if not recorded:
        return
    recording = spark_profile.flight_recording(os.path.join(folder, "scan.jfr"), window)
    print("  JIT compilations in the scan, by the code compiled (count, compiler threads' seconds):")
    for level, (count, seconds) in sorted(recording["by_level"].items()):
        print(f"    {level}: {count} compilations, {seconds:.2f} s")
    for kind, (count, seconds) in sorted(recording["compilations"].items(), key=lambda kv: -kv[1][1])[:20]:
        print(f"    {seconds:7.2f} s  {count:5d}  {kind}")
    print(f"  samples by thread: {recording['sample_threads']}")
    print(f"  executor samples by the code on top: {recording['executor_samples']}")
    print(f"  executor samples by the tier of the method on top: {recording['executor_tiers']}")
    for kind, tops in recording["other_samples"].items():
        print(f"  {kind} samples by the code on top: {tops}")
    print(f"  executor samples in interpreted expressions or object aggregates: {recording['interpreted']}")
    for leaf, count in recording["executor_leaves"]:
        print(f"    {count:5d}  {leaf}")


def scaling(rows, cores, master, cluster_cores, cluster_latency, done, driver_memory):
    runs = dict(done)
    for n in cores:
        if n in runs:
            side = runs[n]
        else:
            side = run_side(SIDE, rows, "spark", f"local[{n}]", driver_memory)
            runs[side["cores"]] = side
        print(f"  local[{n}]: {side['seconds']:8.2f} s, {side['jobs']} jobs, job latency {side['latency'] * 1000:.0f} ms"
              f", driver peak {side['peak_mb']:.0f} MB")
    one = runs[min(runs)]
    work = max(one["seconds"] - one["jobs"] * one["latency"], 1e-9)
    throughput = rows / work  # rows per second on one core, job overheads taken out
    latency = cluster_latency if cluster_latency is not None else one["latency"]
    # A job count grows with the partitions, so the widest run's stands for the cluster.
    jobs = runs[max(runs)]["jobs"]
    projected = jobs * latency + rows / (cluster_cores * throughput)
    for n, side in sorted(runs.items()):
        model = side["jobs"] * side["latency"] + rows / (n * throughput)
        print(f"  model for {n:2d} cores: {model:8.2f} s (measured {side['seconds']:.2f} s)")
    print(f"projection for {cluster_cores} cores at {latency * 1000:.0f} ms per job: {jobs} jobs x latency + "
          f"{rows} rows / ({cluster_cores} cores x {throughput:,.0f} rows/s) = {projected:.1f} s"
          + ("" if is_local(master) else f" (the run on {master} above is the measurement)"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, nargs="+", default=[1_000_000, 10_000_000])
    parser.add_argument("--master", default="local[*]", help="where both sides run (default local[*])")
    parser.add_argument("--cores", type=int, nargs="*", default=[1, 2, 4, os.cpu_count()],
                        help="local[n] reruns of the Spark side at the largest row count (none: no rerun)")
    parser.add_argument("--scale-rows", type=int, default=None, help="rows of the local[n] reruns")
    parser.add_argument("--driver-memory", default="6g", help="a local master's driver memory (default 6g)")
    parser.add_argument("--pandas-driver-memory", default=None,
                        help="the pandas side's driver memory on a local master, room for its toPandas() (default "
                             f"{LARGE_ROWS_DRIVER_MEMORY} from {LARGE_ROWS} rows on, else --driver-memory)")
    parser.add_argument("--cluster-cores", type=int, default=64)
    parser.add_argument("--cluster-latency", type=float, default=None,
                        help="seconds per job on the cluster (default: the local job latency)")
    parser.add_argument("--profile", default=None, metavar="FOLDER",
                        help="the Spark side alone, its JVM's processor time by thread (fresh, then the same again), "
                             "its actions and jobs on a time line (files under FOLDER)")
    parser.add_argument("--jfr", action="store_true", help="with --profile: the JVM's flight recorder too")
    parser.add_argument("--texts", default=None, metavar="FILE",
                        help="record the SQL texts the Spark side hands the JVM's parser in the builds and scan "
                             "(a JSON list in FILE, one row count) and print their census (bench/spark_texts.py)")
    parser.add_argument("--warm-parser", default=None, metavar="FILE",
                        help="parse the texts of FILE (recorded with --texts) in the Spark side's fresh JVM and pause "
                             "5 s before the scan: what the parser's first readings cost a fresh scan, at most "
                             "('-': the pause alone)")
    parser.add_argument("--command-times", default=None, metavar="FILE",
                        help="time each py4j command of the Spark side's scan (thread, command, start and end "
                             "from the scan's start, a JSON list in FILE) and print the texts' commands' seconds")
    parser.add_argument("--snapshot", action="store_true",
                        help="both sides take the whole road: the datasets' builds, the library's Snapshot of them, "
                             "the scan (without it a stand-in holds the two datasets)")
    arguments = parser.parse_args()
    use_machine_java()
    if arguments.snapshot:
        os.environ["PELLAR_BENCH_SNAPSHOT"] = "1"
    if arguments.texts:
        os.environ["PELLAR_BENCH_TEXTS"] = os.path.abspath(arguments.texts)
    if arguments.command_times:
        os.environ["PELLAR_BENCH_COMMAND_TIMES"] = os.path.abspath(arguments.command_times)
    if arguments.warm_parser:
        os.environ["PELLAR_BENCH_WARM_PARSER"] = (
            "-" if arguments.warm_parser == "-" else os.path.abspath(arguments.warm_parser))
    if arguments.profile:
        for rows in arguments.rows:
            folder = os.path.join(os.path.abspath(arguments.profile), str(rows))
            os.makedirs(folder, exist_ok=True)
            spark_side = run_side(SIDE, rows, "spark", arguments.master, arguments.driver_memory, folder,
                                  "jfr" if arguments.jfr else "threads")
            with open(os.path.join(folder, "side.json"), "w") as out:
                json.dump(spark_side, out)
            report_profile(rows, spark_side, folder, arguments.jfr)
        return
    print(f"machine: {os.cpu_count()} cores, load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    peaks, local_runs = {}, {}
    for rows in arguments.rows:
        if rows >= LARGE_ROWS and available_gb() < LARGE_ROWS_MEMORY_GB:
            print(f"{rows} rows skipped: {available_gb():.1f} GB of memory available, "
                  f"{LARGE_ROWS_MEMORY_GB} GB needed for both sides at this size")
            continue
        spark_side = run_side(SIDE, rows, "spark", arguments.master, arguments.driver_memory)
        pandas_memory = arguments.pandas_driver_memory or (
            LARGE_ROWS_DRIVER_MEMORY if rows >= LARGE_ROWS else arguments.driver_memory)
        pandas_side = run_side(SIDE, rows, "pandas", arguments.master, pandas_memory)
        assert spark_side["flagged"] == pandas_side["flagged"], (spark_side["flagged"], pandas_side["flagged"])
        peaks[rows] = (spark_side["peak_mb"], pandas_side["peak_mb"])
        report(rows, spark_side, pandas_side)
        if arguments.texts:
            import spark_texts
            with open(arguments.texts) as recorded:
                counted = spark_texts.census(json.load(recorded))
            print(f"  SQL texts   {counted['texts']} ({counted['characters']} characters), {counted['distinct']} "
                  f"distinct, {counted['kinds']} kinds once numbers, names and strings are masked")
        if arguments.master == "local[*]":
            local_runs[rows] = {spark_side["cores"]: spark_side}
    print_peak_growth(peaks, ["Spark", "toPandas + pandas"])
    if arguments.cores:
        rows = arguments.scale_rows or max(arguments.rows)
        print(f"Spark side at {rows} rows by cores:")
        scaling(rows, sorted(set(arguments.cores)), arguments.master, arguments.cluster_cores,
                arguments.cluster_latency, local_runs.get(rows, {}), arguments.driver_memory)
    print(f"machine after: load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
