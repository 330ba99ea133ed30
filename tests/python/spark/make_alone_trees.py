"""Grows the reference trees of the Spark tree tests again, each side measured alone (hundreds of jobs a
tree), and writes them to data/alone_trees.json, which the tests read (recorded_trees.py). Runs the tests
that keep a reference, in one process on its own local Spark; every one of them still asserts what it
asserts against the trees it has just grown. Run from this folder: python make_alone_trees.py
"""

import os
import subprocess
import sys

from recorded_trees import RECORDING

HERE = os.path.dirname(os.path.abspath(__file__))
MODULES = ["test_spark_drift_tree_levels.py", "test_spark_drift_trees.py", "test_spark_drift_trees_side_by_side.py",
           "test_spark_metric_tree_levels.py", "test_spark_metric_tree_cells.py",
           "test_spark_metric_trees_side_by_side.py", "test_spark_rate_trees.py"]

if __name__ == "__main__":
    environment = dict(os.environ, **{RECORDING: "1"})
    sys.exit(subprocess.call([sys.executable, "-m", "pytest", "-q", "-p", "no:xdist", "-p", "no:cacheprovider",
                              *(os.path.join(HERE, module) for module in MODULES)], env=environment))
