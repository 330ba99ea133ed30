"""The Spark backend of the data-testing library (needs PySpark: the `spark` extra)."""
