"""The test process's local Spark session, started on demand and stopped together with its JVM."""

import os
import subprocess
import sys


# The tests' JVM lives for a few minutes and runs small jobs: compiling hot code at the first
# tier only spends far less processor time on the compiler than it loses in slower code. Its
# heap stays small, and the serial collector spends less processor time on it than the
# default's parallel and concurrent threads. At the first tier only, the JVM reserves just 48 MB
# for compiled code, which a worker running many Spark modules in one JVM fills ("Out of space
# in CodeCache for adapters", the JVM lost for the rest of the worker's modules): it reserves
# as much as with every tier.
JAVA_OPTIONS = "-XX:TieredStopAtLevel=1 -XX:+UseSerialGC -XX:ReservedCodeCacheSize=240m"

# The tests run thousands of small jobs over a few thousand rows, most of them of a plan seen
# once (a tree's node, a drift scan's day): generating and compiling Java for each plan, and
# then the JIT compiling those classes, cost the JVM more processor time than evaluating the
# expressions row by row does. The session evaluates them interpreted, with no whole-stage
# code; the values are the same (the drift scan's tests hold them to the bit under both), and
# the tests of what a scan does with generated code turn it back on for their own run.
INTERPRETED = {"spark.sql.codegen.wholeStage": "false", "spark.sql.codegen.factoryMode": "NO_CODEGEN"}
# Their values in a session of a user's: whole-stage code, and generated code where it compiles.
GENERATED = {"spark.sql.codegen.wholeStage": "true", "spark.sql.codegen.factoryMode": "FALLBACK"}


class LocalSpark:
    """This process's local Spark session, started on demand and stopped with its JVM."""

    def __init__(self):
        self.session = None
        self.starts = 0

    def get(self, tmp_path_factory):
        if self.session is None:
            os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
            os.environ["PYSPARK_PYTHON"] = os.environ["PYSPARK_DRIVER_PYTHON"] = sys.executable
            from pyspark.sql import SparkSession

            scratch = tmp_path_factory.mktemp("spark")
            session = (SparkSession.builder.master("local[2]").appName("pellar-navlet-tests")
                       .config("spark.ui.enabled", "false")
                       .config("spark.driver.host", "127.0.0.1")
                       .config("spark.driver.bindAddress", "127.0.0.1")
                       .config("spark.sql.shuffle.partitions", "4")
                       .config("spark.driver.maxResultSize", "16m")
                       .config("spark.sql.session.timeZone", "UTC")
                       .config("spark.driver.extraJavaOptions", JAVA_OPTIONS)
                       .config("spark.sql.warehouse.dir", str(scratch / "warehouse"))
                       .config("spark.local.dir", str(scratch / "local"))
                       .config(map=INTERPRETED)
                       .getOrCreate())
            session.sparkContext.setLogLevel("ERROR")
            self.session = session
            self.starts += 1
        return self.session

    def stop(self):
        """Stops the session, then the JVM behind it: a stopped session leaves the JVM running
        (PySpark keeps its gateway for the next context), and the JVM exits when the pipe to
        its standard input closes. The gateway is forgotten so that the next session launches
        a JVM of its own."""
        if self.session is None:
            return
        from pyspark import SparkContext

        session, self.session = self.session, None
        session.stop()
        gateway = SparkContext._gateway
        SparkContext._gateway = None
        SparkContext._jvm = None
        if gateway is None:
            return
        gateway.shutdown()
        process = getattr(gateway, "proc", None)
        if process is None:
            return
        if process.stdin is not None:
            process.stdin.close()
        try:
            process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


local_spark = LocalSpark()
