"""The Spark backend of the data-testing library (needs PySpark: the `spark` extra).

Importing this package, or any package below it, registers the Spark handlers of the
library's calculations and metric families for both Spark frame classes."""

from pellar_navlet.core.calculation_handlers import register_histogram_handler
from pellar_navlet.spark.calculation_handlers import SparkClassicDataFrame, SparkDataFrame, spark_histogram_handler
from pellar_navlet.spark import metrics as _
from pellar_navlet._native.spark.plugin import load_dataset_calculations as _load_dataset_calculations
from pellar_navlet._native.spark.plugin import register_histogram_handlers as _register_histogram_handlers

_load_dataset_calculations()
_register_histogram_handlers(spark_histogram_handler)
