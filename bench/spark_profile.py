"""Where a local Spark JVM's processor time goes during a piece of work, for the benches only.

- `JvmThreads`: each JVM thread's processor time (from /proc/<jvm>/task/*/stat) before and after,
  summed by the thread's kind (its name without the trailing number: "C2 CompilerThre",
  "Executor task l", "GC Thread#" ...).
- `ActionTimeline`: each DataFrame action the driver starts (`toArrow`, `collect`, `first` ...),
  on which thread, from when to when (with PROFILE_COMMANDS=1 in the environment, each py4j
  command too); with Spark's event log, each job's submission and end.
- `flight_recorder_options` / `flight_recording`: the JVM's flight recorder, every compilation
  recorded, and its compilations and executor samples summed by the code they were in.

None of this is the library's: the JVM options exist only for the measurement.
"""

import collections
import glob
import json
import os
import re
import subprocess
import threading
import time


def jvm_pid(spark):
    return spark._jvm.java.lang.ProcessHandle.current().pid()


def thread_kind(name):
    return re.sub(r"[#-]?\d+$", "", name).strip() or name


class JvmThreads:
    """Processor seconds of every thread of the session's JVM, between `start()` and `stop()`. The
    JVM starts and ends compiler threads as their queues grow and shrink, so the threads are read
    every `every` seconds meanwhile and a thread that ended keeps its last reading."""

    def __init__(self, spark, every=0.05):
        self.pid, self.tick, self.every = jvm_pid(spark), os.sysconf("SC_CLK_TCK"), every
        self.seen, self.done = {}, threading.Event()

    def _poll(self):
        while not self.done.wait(self.every):
            self.seen.update(self._read()[0])

    def _read(self):
        threads = {}
        for task in os.listdir(f"/proc/{self.pid}/task"):
            try:
                folder = f"/proc/{self.pid}/task/{task}"
                with open(f"{folder}/comm") as comm, open(f"{folder}/stat") as st:
                    name, fields = comm.read().strip(), st.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            threads[task] = (name, (int(fields[11]) + int(fields[12])) / self.tick)
        with open(f"/proc/{self.pid}/stat") as st:
            fields = st.read().rsplit(")", 1)[1].split()
        return threads, (int(fields[11]) + int(fields[12])) / self.tick

    def start(self):
        self.before, self.process_before = self._read()
        self.poller = threading.Thread(target=self._poll, daemon=True)
        self.poller.start()

    def stop(self):
        self.done.set()
        self.poller.join()
        after, process_after = self._read()
        after = {**self.seen, **after}
        kinds = collections.defaultdict(lambda: [0.0, 0])
        for task, (name, seconds) in after.items():
            spent = seconds - self.before.get(task, (name, 0.0))[1]
            if spent > 0:
                kinds[thread_kind(name)][0] += spent
                kinds[thread_kind(name)][1] += 1
        process = process_after - self.process_before
        counted = sum(seconds for seconds, _ in kinds.values())
        # Threads that ended between two readings took their last moments with them.
        if process - counted > 0.05:
            kinds["(not seen: threads that ended)"] = [process - counted, 0]
        return {"process": process, "kinds": {k: v for k, v in sorted(kinds.items(), key=lambda kv: -kv[1][0])}}


class ActionTimeline:
    """The driver's DataFrame actions, each with its thread and its start and end (seconds from
    `start()`)."""

    ACTIONS = ("toArrow", "collect", "first", "toPandas", "count", "take", "head", "toLocalIterator")

    def __init__(self):
        try:
            from pyspark.sql.classic.dataframe import DataFrame
        except ImportError:
            from pyspark.sql import DataFrame

        self.frame, self.events, self.lock, self.originals = DataFrame, [], threading.Lock(), {}
        self.depth = threading.local()
        self.origin = time.perf_counter()
        for name in self.ACTIONS:
            self.originals[name] = getattr(DataFrame, name)
            setattr(DataFrame, name, self._timed(name, self.originals[name]))

    def _timed(self, name, action):
        def timed(frame, *args, **kwargs):
            # Only the outermost action a thread calls (`first` calls `head`, `take`, `collect`).
            depth = getattr(self.depth, "n", 0)
            if depth:
                return action(frame, *args, **kwargs)
            began, self.depth.n = time.perf_counter(), 1
            try:
                return action(frame, *args, **kwargs)
            finally:
                self.depth.n = 0
                with self.lock:
                    self.events.append((began - self.origin, time.perf_counter() - self.origin, name,
                                        threading.current_thread().name))
        return timed

    def start(self):
        self.origin, self.epoch = time.perf_counter(), time.time()
        self.events.clear()
        if os.environ.get("PROFILE_COMMANDS"):
            from py4j.clientserver import ClientServerConnection
            send, timeline = ClientServerConnection.send_command, self

            def timed_send(connection, command, *args, **kwargs):
                began = time.perf_counter()
                try:
                    return send(connection, command, *args, **kwargs)
                finally:
                    with timeline.lock:
                        timeline.events.append((began - timeline.origin, time.perf_counter() - timeline.origin,
                                                "py4j " + command[:90].replace("\n", " "),
                                                threading.current_thread().name))
            ClientServerConnection.send_command = timed_send

    def stop(self):
        for name, action in self.originals.items():
            setattr(self.frame, name, action)
        return sorted(self.events)


def job_times(event_dir, epoch):
    """(job, start, end, stages) of every job in the event log under `event_dir`, seconds from `epoch`."""
    jobs = {}
    for path in glob.glob(os.path.join(event_dir, "local-*")):
        with open(path) as log:
            for line in log:
                event = json.loads(line)
                kind = event.get("Event")
                if kind == "SparkListenerJobStart":
                    jobs[event["Job ID"]] = [event["Submission Time"] / 1000 - epoch, None, len(event["Stage IDs"])]
                elif kind == "SparkListenerJobEnd" and event["Job ID"] in jobs:
                    jobs[event["Job ID"]][1] = event["Completion Time"] / 1000 - epoch
    return [(job, *times) for job, times in sorted(jobs.items())]


def flight_recorder_options(directory):
    """JVM options that record the JVM's life: the JDK's profiling settings with every compilation
    recorded (not only those over 100 ms)."""
    java_home = os.environ["JAVA_HOME"]
    with open(os.path.join(java_home, "lib", "jfr", "profile.jfc")) as settings:
        text = settings.read()
    text = re.sub(r'(<event name="jdk.Compilation">.*?<setting name="threshold"[^>]*>)[^<]*', r"\g<1>0 ms", text,
                  flags=re.S)
    path = os.path.join(directory, "every-compilation.jfc")
    with open(path, "w") as out:
        out.write(text)
    return f"-XX:StartFlightRecording=filename={directory}/scan.jfr,settings={path},dumponexit=true"


def code_kind(class_name):
    kinds = (("GeneratedClass", "Spark's generated code"), ("org.codehaus", "Janino"),
             ("org.antlr", "ANTLR (SQL parser)"), ("org.apache.spark.sql.catalyst.parser", "SQL parser"),
             ("org.apache.spark.sql.catalyst.expressions", "Catalyst expressions"),
             ("org.apache.spark.sql.catalyst", "Catalyst (analysis, optimizer, trees)"),
             ("org.apache.spark.sql.execution", "Spark SQL execution"), ("org.apache.spark", "Spark core"),
             ("py4j", "py4j"), ("scala.", "Scala library"), ("java.", "JDK"), ("jdk.", "JDK"), ("sun.", "JDK"),
             ("com.fasterxml", "Jackson"), ("org.apache.arrow", "Arrow"), ("io.netty", "Netty"),
             ("com.esotericsoftware", "Kryo"), ("org.json4s", "json4s"))
    for prefix, kind in kinds:
        if prefix in class_name:
            return kind
    return class_name.rsplit(".", 2)[0]


def _frames(values):
    trace = values.get("stackTrace") or {}
    return [(frame["method"]["type"]["name"], frame["method"]["name"], frame.get("type", ""))
            for frame in trace.get("frames", [])]


def flight_recording(path, window):
    """Compilations and executor samples inside `window` (epoch seconds), summed by the code they are in."""
    text = subprocess.run(["jfr", "print", "--json", "--stack-depth", "64", "--events",
                           "jdk.Compilation,jdk.ExecutionSample", path], capture_output=True, text=True,
                          check=True).stdout
    events = json.loads(text)["recording"]["events"]
    compiled = collections.defaultdict(lambda: [0, 0.0])
    by_level = collections.defaultdict(lambda: [0, 0.0])
    samples = collections.Counter()
    interpreted = collections.Counter()
    leaves = collections.Counter()
    threads = collections.Counter()
    tiers = collections.Counter()
    others = collections.defaultdict(collections.Counter)
    for event in events:
        began = _epoch(event["values"]["startTime"])
        if not window[0] <= began <= window[1]:
            continue
        values = event["values"]
        if event["type"] == "jdk.Compilation":
            seconds = _seconds(values["duration"])
            level = "C2" if values["compileLevel"] == 4 else "C1"
            kind = f'{level} {code_kind(values["method"]["type"]["name"].replace("/", "."))}'
            compiled[kind][0] += 1
            compiled[kind][1] += seconds
            by_level[level][0] += 1
            by_level[level][1] += seconds
            continue
        thread = (values.get("sampledThread") or {}).get("javaName") or "?"
        kind = thread_kind(re.sub(r" for task .*", "", thread))
        threads[kind] += 1
        frames = [(c.replace("/", "."), m) for c, m, _ in _frames(values)]
        if not frames:
            continue
        if not thread.startswith("Executor task launch worker"):
            others[kind][code_kind(frames[0][0])] += 1
            continue
        # The tier the sampled method ran in: the interpreter, or compiled code (C1 or C2).
        tiers[_frames(values)[0][2]] += 1
        samples[code_kind(frames[0][0])] += 1
        leaves[f"{frames[0][0]}.{frames[0][1]}"] += 1
        # An expression the generated code hands back to the interpreter, row by row.
        for i, (cls, method) in enumerate(frames):
            if method == "eval" and "catalyst.expressions" in cls and any(
                    "GeneratedClass" in c for c, _ in frames[i + 1:]):
                interpreted[cls.rsplit(".", 1)[-1]] += 1
                break
            if any(name in cls for name in ("ObjectHashAggregate", "SortAggregate", "TypedImperativeAggregate")):
                interpreted[cls.rsplit(".", 1)[-1]] += 1
                break
    return {"compilations": dict(compiled), "by_level": dict(by_level), "sample_threads": dict(threads),
            "executor_tiers": dict(tiers), "other_samples": {k: v.most_common(6) for k, v in others.items()},
            "executor_samples": dict(samples), "executor_leaves": leaves.most_common(15),
            "interpreted": dict(interpreted)}


def _epoch(text):
    from datetime import datetime

    return datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()


def _seconds(text):
    # jfr's JSON durations read like "PT0.012345S"
    match = re.fullmatch(r"PT(?:(\d+)M)?([\d.]+)S", text)
    return (int(match.group(1) or 0) * 60 + float(match.group(2))) if match else 0.0
