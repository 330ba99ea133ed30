"""Spark and TensorFlow kinds, loaded against small stand-in modules of those libraries."""

import json
import os
import subprocess
import sys
import textwrap

import pandas as pd
import pytest

# pandas 3 names its classes by their public module (`pandas.DataFrame`), pandas 2 by
# the module that defines them.
FRAME = f"{pd.DataFrame.__module__}.{pd.DataFrame.__qualname__}"
SERIES = f"{pd.Series.__module__}.{pd.Series.__qualname__}"


# Stand-ins with the members the kinds read: Spark's frame (columns, toPandas, count) and
# TensorFlow's dataset (element_spec, _tensors, cardinality, as_numpy_iterator) and tensor
# (shape, numpy).
STAND_INS = textwrap.dedent(
    """
    import sys, types
    import numpy as np
    import pandas as pd

    for name in ("pyspark", "pyspark.sql", "tensorflow", "tensorflow.data"):
        sys.modules[name] = types.ModuleType(name)

    class SparkFrame:
        def __init__(self, frame):
            self.frame = frame
            self.columns = list(frame.columns)
        def toPandas(self):
            return self.frame.copy()
        def count(self):
            return len(self.frame)
    sys.modules["pyspark.sql"].DataFrame = SparkFrame

    class TensorSpec:
        pass

    class Tensor:
        def __init__(self, array, shape=None):
            self.array = np.asarray(array)
            self.shape = list(self.array.shape) if shape is None else shape
        def numpy(self):
            return self.array

    class Dataset:
        def __init__(self, spec, tensors=None, cardinality=0, elements=()):
            self.element_spec = spec
            if tensors is not None:
                self._tensors = tensors
            self._cardinality = cardinality
            self.elements = elements
        def cardinality(self):
            return self._cardinality
        def as_numpy_iterator(self):
            return iter(self.elements)

    sys.modules["tensorflow"].Tensor = Tensor
    sys.modules["tensorflow"].TensorSpec = TensorSpec
    sys.modules["tensorflow"].data = sys.modules["tensorflow.data"]
    sys.modules["tensorflow.data"].Dataset = Dataset
    """
)

CHECKS = textwrap.dedent(
    """
    import json, os
    from pellar_navlet.engine.entities.scanner import DataStateFactory, DataStateType
    from pellar_navlet.engine.entities.scanner import datastate_objects as objects

    def make(value, **fields):
        return DataStateFactory.create_datastate(line_no=1, value=value, **fields)

    spark = make(SparkFrame(pd.DataFrame({"a": [1, 2, 3], "b": ["x", "y", "z"]})))
    pair = make(Dataset((TensorSpec(), TensorSpec()), tensors=[Tensor([1]), Tensor([2])], cardinality=-2))
    untensored = make(Dataset((TensorSpec(), TensorSpec(), TensorSpec()), cardinality=-1))
    mapping = make(Dataset({"a": TensorSpec(), "b": TensorSpec()}, cardinality=4))
    single = make(Dataset(TensorSpec(), cardinality=2, elements=[np.array([1, 2]), np.array([3, 4])]))
    other = make(Dataset(object()))
    matrix = make(Tensor(np.zeros((4, 3))))
    vector = make(Tensor(np.zeros(4)))
    unknown = make(Tensor(np.zeros((4, 3)), shape=[None, 3]))
    print(json.dumps({
        "registry": [f"{t.__module__}.{t.__qualname__}" for t in DataStateFactory.registered_types()],
        "kinds": [k.__name__ for k in DataStateFactory.registry.values()],
        "all": objects.__all__,
        "spark": [type(spark).__name__, spark.is_lazy, spark.features, len(spark), list(spark.dataframe.columns),
                  spark.numerical_features],
        "datasets": [pair.features, untensored.features, mapping.features, single.features, other.features],
        "lengths": [len(pair), len(untensored), len(mapping), len(single), bool(pair)],
        "single_view": [list(single.dataframe.columns), single.dataframe.values.tolist()],
        "tensors": [matrix.features, vector.features, len(matrix), len(unknown), list(matrix.dataframe.columns)],
        "lazy": [pair.is_lazy, matrix.is_lazy],
        "log_level": os.environ["TF_CPP_MIN_LOG_LEVEL"],
        "labels": make(Tensor(np.zeros((2, 2))), datastate_type=DataStateType.LABELS).features,
    }))
    """
)


@pytest.fixture(scope="module")
def report():
    environment = dict(os.environ, TF_CPP_MIN_LOG_LEVEL="0")
    result = subprocess.run(
        [sys.executable, "-c", STAND_INS + CHECKS], capture_output=True, text=True, check=True, env=environment
    )
    return json.loads(result.stdout)


def test_every_library_found_registers_in_the_fixed_order(report):
    pytest.importorskip("polars")
    assert report["registry"] == [
        FRAME,
        SERIES,
        "numpy.ndarray",
        "polars.series.series.Series",
        "polars.dataframe.frame.DataFrame",
        "polars.lazyframe.frame.LazyFrame",
        "__main__.SparkFrame",
        "__main__.Dataset",
        "__main__.Tensor",
    ]
    assert report["kinds"][6:] == ["SparkDataFrameState", "TensorflowDatasetState", "TensorflowTensorState"]
    assert report["all"][-4:] == ["SparkDataFrameState", "TensorflowDatasetState", "TensorflowTensorState", "pyspark_available"]
    assert report["log_level"] == "3"


def test_spark_frames_are_lazy_states(report):
    assert report["spark"] == ["SparkDataFrameState", True, ["a", "b"], 3, ["a", "b"], ["a"]]


def test_dataset_feature_names_and_lengths(report):
    generic = "tensorflow_dataset_DataStateType.GENERIC"
    assert report["datasets"] == [[f"{generic}_col2"], [f"{generic}_col1", f"{generic}_col2"], ["a", "b"], [f"{generic}_col1"], []]
    # Infinite (-1) and unknown (-2) cardinalities give length 0.
    assert report["lengths"] == [0, 0, 4, 2, False]
    assert report["single_view"] == [["col_0", "col_1"], [[1, 2], [3, 4]]]
    assert report["lazy"] == [False, False]


def test_tensor_feature_names_and_lengths(report):
    generic = "tensor_DataStateType.GENERIC"
    assert report["tensors"] == [
        [f"{generic}_col0", f"{generic}_col1", f"{generic}_col2"],
        [f"{generic}_col1"],
        4,
        0,
        [f"{generic}_col0", f"{generic}_col1", f"{generic}_col2"],
    ]
    assert report["labels"] == ["tensor_DataStateType.LABELS_col0", "tensor_DataStateType.LABELS_col1"]
