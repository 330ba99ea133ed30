"""Counting the Spark jobs that a piece of code starts, through a job group of its own."""

import itertools

_probes = itertools.count()


def jobs_run(spark, build):
    """(result of `build()`, number of Spark jobs it started)."""
    context = spark.sparkContext
    group = f"probe-{next(_probes)}"
    context.setJobGroup(group, "")
    try:
        result = build()
    finally:
        context.setLocalProperty("spark.jobGroup.id", None)
    return result, len(list(context.statusTracker().getJobIdsForGroup(group)))


def runs_no_job(spark, build):
    """(result of `build()`, whether it started no Spark job)."""
    result, jobs = jobs_run(spark, build)
    return result, jobs == 0
