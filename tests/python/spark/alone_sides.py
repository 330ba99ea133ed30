"""The drift tree whose sides are measured one at a time by the Spark handlers: the reference the batched
trees are held to, node for node."""

from pellar_navlet.core.algorithms import PellarDriftDecisionTreeDataset

from session_settings import ADAPTIVE, PARTITIONS, settings_set
from spark_jobs import jobs_run

# The reference asks Spark its questions without adaptive execution, as the batched growth asks its own
# (adaptive execution runs a job of its own for each shuffle's stage), and on one shuffle partition. Its
# answers are the same to the bit, in about half the jobs.
ALONE_SETTINGS = {ADAPTIVE: "false", PARTITIONS: "1"}


class EachSideAlone(PellarDriftDecisionTreeDataset):
    """The same tree whose sides are scored one by one (a replaced hook turns the batch off)."""

    def score_condition(self, condition):
        return super().score_condition(condition)


def grown_alone(spark, build):
    """(result of `build()`, number of Spark jobs it started) under the reference's settings; the session's
    own settings are back after it."""
    with settings_set(spark, ALONE_SETTINGS):
        return jobs_run(spark, build)
