/*
 * Checks which Spark masters count as running their workers on this machine, and the exact message
 * given when the workers' Python cannot import the package.
 */
#include "spark/models/worker_python.hpp"

#include <gtest/gtest.h>

namespace pellar::spark::models {
namespace {

TEST(WorkerPython, OnlyLocalMastersRunTheirWorkersHere) {
  struct Case {
    const char* master;
    bool here;
  };
  // "localhost:7077" begins with "local" yet is no local master, so testing for that prefix alone
  // would be wrong; the bracketed and the local-cluster forms must still pass.
  const Case cases[] = {{"local", true},
                        {"local[2]", true},
                        {"local[*]", true},
                        {"local[4, 3]", true},
                        {"local-cluster[2, 1, 1024]", true},
                        {"localhost:7077", false},
                        {"spark://localhost:7077", false},
                        {"yarn", false},
                        {"k8s://https://10.0.0.1:443", false},
                        {"", false}};
  for (const Case& c : cases) EXPECT_EQ(workers_run_here(c.master), c.here) << c.master;
}

TEST(WorkerPython, TheRefusalNamesBothPythonsAndTheSetting) {
  // The first argument is the workers' Python and the second the one to set. The whole text is
  // compared, so a change of wording has to be made here too.
  EXPECT_EQ(worker_python_refusal("python3", "/home/me/.venv/bin/python"),
            "The Spark session runs its Python workers with 'python3', which cannot import pellar_navlet: a model's "
            "predictions and the neighbour queries run in those workers. Start the session with PYSPARK_PYTHON set to "
            "this Python "
            "(PYSPARK_PYTHON=/home/me/.venv/bin/python in the environment before the SparkSession is created), or "
            "install pellar_navlet in that Python.");
}

}  // namespace
}  // namespace pellar::spark::models
