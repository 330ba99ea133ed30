"""What the Spark benchmarks share: the machine's Java, one way of opening the Spark session on every
side, each side run in a process of its own, and the driver process's peak resident memory.

A side is a Python text run with `run_side(text, *arguments)`; it imports this module (the bench
folder is on its path), opens its session with `session(master)` and prints one JSON line last.
"""

import json
import os
import resource
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))


def use_machine_java():
    """Points JAVA_HOME at the `java` on PATH when it is not set."""
    if "JAVA_HOME" in os.environ:
        return
    java = os.path.realpath(subprocess.run(["sh", "-c", "command -v java"], capture_output=True,
                                           text=True).stdout.strip())
    os.environ["JAVA_HOME"] = java.removesuffix("/bin/java")


def is_local(master):
    return master.startswith("local")


def session(master="local[*]", shuffle_partitions=8, app="pellar-navlet-bench", driver_memory=None, config=None):
    """The side's Spark session. A local master runs on loopback with a `driver_memory` driver
    (else SPARK_DRIVER_MEMORY when set, else 6 GB) and `shuffle_partitions` exchange partitions
    (None keeps Spark's); any other master keeps the cluster's driver settings, and its workers
    run PYSPARK_PYTHON when set, else this Python. `config`: more settings, for measuring only."""
    if is_local(master) or "PYSPARK_PYTHON" not in os.environ:
        os.environ["PYSPARK_PYTHON"] = sys.executable
    from pyspark.sql import SparkSession

    builder = (SparkSession.builder.master(master).appName(app).config("spark.ui.enabled", "false")
               .config("spark.driver.maxResultSize", "4g")
               .config("spark.sql.execution.arrow.pyspark.enabled", "true"))
    if is_local(master):
        builder = (builder.config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
                   .config("spark.driver.memory", driver_memory or os.environ.get("SPARK_DRIVER_MEMORY", "6g")))
    for key, value in (config or {}).items():
        builder = builder.config(key, value)
    if shuffle_partitions:
        builder = builder.config("spark.sql.shuffle.partitions", str(shuffle_partitions))
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("ERROR")
    return spark


def count_commands(sent, heard=None):
    """Counts in the dict `sent` each py4j command the driver sends the JVM from now on, by kind: a
    call by its method's name, a release or a lookup by its sub-command. `heard(kind, lines)`, when
    given, is told of each command (its lines) once its answer is back."""
    from py4j import clientserver, java_gateway

    def counted(original):
        def send(self, command, *args, **kwargs):
            lines = command.split("\n")
            kind = lines[0] + (":" + lines[2] if lines[0] == "c" and len(lines) > 2 else
                               ":" + lines[1] if lines[0] in ("a", "m", "r") and len(lines) > 1 else "")
            sent[kind] = sent.get(kind, 0) + 1
            answer = original(self, command, *args, **kwargs)
            if heard is not None:
                heard(kind, lines)
            return answer
        return send

    for connection in (clientserver.ClientServerConnection, java_gateway.GatewayConnection):
        connection.send_command = counted(connection.send_command)


def twenty_columns(spark, rows):
    """The benchmarks' table, cached and counted: 10 floating columns, 5 integral, 5 text and a
    0/1 label `y`, over `rows` rows in 8 partitions."""
    from pyspark.sql import functions as F

    columns = [(F.rand(i) * 100).alias(f"f{i}") for i in range(10)]
    columns += [(F.col("id") % (7 + i)).alias(f"i{i}") for i in range(5)]
    columns += [F.concat(F.lit("t"), (F.col("id") % (11 + i)).cast("string")).alias(f"s{i}") for i in range(5)]
    columns.append((F.col("id") % 2).alias("y"))
    frame = spark.range(rows).select(*columns).repartition(8).cache()
    frame.count()
    return frame


class JobTimer:
    """Times named pieces of work and counts the Spark jobs each started (through a job group)."""

    def __init__(self, spark):
        self.context, self.timings, self.jobs, self.probes = spark.sparkContext, {}, {}, 0

    def __call__(self, name, work):
        self.probes += 1
        group = f"bench-{self.probes}"
        self.context.setJobGroup(group, "")
        start = time.perf_counter()
        result = work()
        self.timings[name] = time.perf_counter() - start
        self.context.setLocalProperty("spark.jobGroup.id", None)
        self.jobs[name] = len(self.context.statusTracker().getJobIdsForGroup(group))
        return result


def peak_mb():
    """The peak resident memory of this (the driver's Python) process, in MB; the JVM is a
    process of its own and is not counted."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_side(text, *arguments):
    """Runs a side in a fresh interpreter and answers the JSON object of its last output line."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in (BENCH, env.get("PYTHONPATH", "")) if p)
    output = subprocess.run([sys.executable, "-c", text, *map(str, arguments)], check=True, capture_output=True,
                            text=True, env=env)
    return json.loads(output.stdout.strip().splitlines()[-1])


def print_peak_growth(peaks, sides):
    """peaks: rows -> one peak per side, in the order of `sides`."""
    if len(peaks) < 2:
        return
    low, high = min(peaks), max(peaks)
    growth = ", ".join(f"{side} {peaks[high][i] / peaks[low][i]:.2f}x" for i, side in enumerate(sides))
    print(f"driver peak growth from {low} to {high} rows: {growth}")
