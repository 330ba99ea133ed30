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


def rows_generated(spark, build):
    """(result of `build()`, rows that the generators of its queries (`explode`) made): the rows the
    executors carried beyond those they read. Read from the session's record of its queries once the
    listeners have heard of them all."""
    context = spark.sparkContext
    store = spark._jsparkSession.sharedState().statusStore()

    def executions():
        listed = store.executionsList()
        return [listed.apply(i) for i in range(listed.size())]

    before = max((execution.executionId() for execution in executions()), default=-1)
    result = build()
    context._jsc.sc().listenerBus().waitUntilEmpty()
    rows = 0
    for execution in executions():
        if execution.executionId() <= before:
            continue
        values = store.executionMetrics(execution.executionId())
        nodes = store.planGraph(execution.executionId()).allNodes()
        for node in (nodes.apply(i) for i in range(nodes.size())):
            if node.name() != "Generate":
                continue
            metrics = node.metrics()
            for metric in (metrics.apply(i) for i in range(metrics.size())):
                value = values.get(metric.accumulatorId())
                if metric.name() == "number of output rows" and value.isDefined():
                    rows += int(str(value.get()).replace(",", ""))
    return result, rows


def commands_sent(build):
    """(result of `build()`, number of commands the driver sent the JVM through py4j meanwhile):
    each call, lookup and release of a JVM object is one."""
    from py4j import clientserver, java_gateway

    sent = [0]
    kept = []
    for connection in (clientserver.ClientServerConnection, java_gateway.GatewayConnection):
        original = connection.send_command

        def send(self, command, *args, _original=original, **kwargs):
            sent[0] += 1
            return _original(self, command, *args, **kwargs)

        kept.append((connection, original))
        connection.send_command = send
    try:
        result = build()
    finally:
        for connection, original in kept:
            connection.send_command = original
    return result, sent[0]
