"""Wrong input that used to end the process natively (SIGABRT, SIGSEGV) now raises a Python
exception with a sentence. Each case runs in its own child process, so an abort is seen as the
child's exit status instead of ending the test run."""

import subprocess
import sys
import textwrap

import pytest

PRELUDE = """
import types
import numpy as np
import pandas as pd
from pellar_navlet.engine.anomaly_detection.data_firewall.data_firewall import DataFirewall
from pellar_navlet.engine.anomaly_detection.detectors.feature_anomaly_detector import MahalanobisFeatureDetector
from pellar_navlet.engine.anomaly_detection.interpreters.interpreters import NumericRangeInterpreter, RuleInterpreter
frame = pd.DataFrame({"a": [1.0, 2.0, 3.0], "b": [2.0, 0.5, 1.0]})
"""

# (case, statement, expected exception type, a piece of its sentence)
CASES = [
    ("firewall, interpreter that interpreted nothing",
     "interpreter = types.SimpleNamespace(interpret=lambda results: ([], {}))\n"
     "DataFirewall(frame).analyze_numeric_range_recommendations([interpreter])",
     "AttributeError", "does not have a 'results' attribute"),
    ("firewall, interpreter whose results are None",
     "interpreter = NumericRangeInterpreter(); interpreter.results = None\n"
     "DataFirewall(frame).analyze_numeric_range_recommendations(interpreter)",
     "TypeError", "interpret()"),
    ("firewall, None for the interpreters",
     "DataFirewall(frame).analyze_numeric_range_recommendations(None)", "AttributeError", "'results'"),
    ("firewall, an object that is no interpreter",
     "DataFirewall(frame).analyze_numeric_range_recommendations([object()])", "AttributeError", "'results'"),
    ("Mahalanobis, a Series for the data",
     "MahalanobisFeatureDetector()._compute_mahalanobis_distance(frame['a'], frame['a'], frame['a'])",
     "TypeError", "takes a DataFrame"),
    ("Mahalanobis, more means than columns",
     "MahalanobisFeatureDetector()._compute_mahalanobis_distance(frame, [0.0, 0.0, 0.0], np.eye(2))",
     "ValueError", "The means hold 3 values for 2 columns"),
    ("Mahalanobis, an inverse of the wrong size",
     "MahalanobisFeatureDetector()._compute_mahalanobis_distance(frame, [0.0, 0.0], np.eye(3))",
     "ValueError", "2 by 2 matrix"),
    ("Mahalanobis, a table of means",
     "MahalanobisFeatureDetector()._compute_mahalanobis_distance(frame, np.eye(2), np.eye(2))",
     "ValueError", "one value per column"),
    ("Mahalanobis, a vector for the inverse",
     "MahalanobisFeatureDetector()._compute_mahalanobis_distance(frame, [0.0, 0.0], [1.0, 1.0])",
     "ValueError", "square matrix"),
    ("rule interpreter, a categorical feature without categories",
     "feature = types.SimpleNamespace(dtype='cat', name='a')\n"
     "RuleInterpreter()._create_conditional_expectation(feature, 'x > 1', types.SimpleNamespace())",
     "AttributeError", "categories"),
    ("rule interpreter, a numeric feature without bounds",
     "feature = types.SimpleNamespace(dtype='float', name='a')\n"
     "RuleInterpreter()._create_conditional_expectation(feature, 'x > 1', types.SimpleNamespace())",
     "AttributeError", "min_val"),
    ("rule interpreter, a feature without a name",
     "RuleInterpreter()._create_conditional_expectation(types.SimpleNamespace(dtype='int'), 'x > 1', types.SimpleNamespace())",
     "AttributeError", "name"),
    ("rule interpreter, a dtype that is no text",
     "RuleInterpreter()._create_conditional_expectation(types.SimpleNamespace(dtype=3, name='a'), 'x', types.SimpleNamespace())",
     "TypeError", "'cat', 'int' or 'float'"),
    ("rule interpreter, a text for the feature",
     "RuleInterpreter()._create_conditional_expectation('a', 'x > 1', {})", "AttributeError", "dtype"),
    ("tracer, a number for the caller frame",
     "from pellar_navlet.engine.implementations.scanner.tracer_scanner import TracerScannerImplementation\n"
     "TracerScannerImplementation()._create_func_stack(float('nan'))",
     "TypeError", "A Python frame object is needed"),
    *[(f"model handler {name}, {label} for the frame",
       "from pellar_navlet.engine.implementations.scanner import model_handlers\n"
       f"model_handlers.handle_model_{name}({value}, object())",
       "TypeError", "a frame object is required")
      for name, label, value in [("fit", "a float", "1.5"), ("predict", "a text", "'x'"),
                                 ("evaluate", "a dict", "{}"), ("fit", "a list", "[]")]],
    ("project from a record that is no record",
     "from pellar_navlet.core.projects import Project\nProject.from_record(float('nan'))",
     "AttributeError", "name"),
    ("ordering issues, pairs that are no pairs",
     "from pellar_navlet.core.pipelines.data_issues_pipeline.data_issues_pipeline import TestDataOrderingIssues\n"
     "TestDataOrderingIssues(None, [1.5, 2.5])",
     "TypeError", "Each ordering is a pair of feature names"),
    ("segment mask whose count is infinite",
     "from pellar_navlet.core.issues.issues import SegmentBuilder\n"
     "SegmentBuilder().add_mask(np.array([np.inf]))",
     "OverflowError", "infinity"),
]

CHILD = PRELUDE + """
import sys
statement = sys.argv[1]
try:
    exec(statement)
except Exception as error:
    print(type(error).__name__)
    print(str(error))
else:
    print("no error")
"""


def run_child(statement, timeout=120):
    return subprocess.run([sys.executable, "-c", CHILD, statement], capture_output=True, text=True, timeout=timeout)


@pytest.mark.parametrize("case,statement,error,sentence", CASES, ids=[case[0] for case in CASES])
def test_wrong_input_raises_a_python_error_in_a_child_that_exits_normally(case, statement, error, sentence):
    child = run_child(textwrap.dedent(statement))
    assert child.returncode == 0, f"the child ended with {child.returncode}: {child.stderr[-2000:]}"
    kind, _, text = child.stdout.partition("\n")
    assert kind == error, child.stdout
    assert sentence in text and len(text.strip()) > 10


COMPLEX_CASES = [
    ("a detector over a frame",
     "from pellar_navlet.engine.anomaly_detection.detectors.feature_anomaly_detector import IsolationForestFeatureDetector\n"
     "IsolationForestFeatureDetector().run_test(pd.DataFrame({'z': values, 'a': [1.0, 2.0, 3.0]}))",
     "Column 'z' holds complex numbers"),
    ("a dataset's mean",
     "from pellar_navlet.core.datasets.pandas import SimplePandasDataset\n"
     "frame = pd.DataFrame({'z': values, 'a': [1.0, 2.0, 3.0]})\n"
     "SimplePandasDataset(x_train=frame, y_train=pd.Series([0, 1, 0], name='t'), x_valid=frame,\n"
     "                    y_valid=pd.Series([1, 0, 1], name='t'), feature_names=['z', 'a'], categorical_features=[],\n"
     "                    continuous_features=['z', 'a'], target_name='t', name='ds').mean('z')",
     "The column 'z' holds complex numbers"),
    ("a correlation of two samples",
     "from pellar_navlet.core.measures.measures import pearsons\npearsons(pd.Series(values, name='z'), [1.0, 2.0, 3.0])",
     "The values 'z' are complex numbers"),
]


@pytest.mark.parametrize("case,statement,sentence", COMPLEX_CASES, ids=[case[0] for case in COMPLEX_CASES])
def test_complex_columns_are_refused_where_a_number_is_needed(case, statement, sentence):
    # Read as float64, [1+1j, 2, 3+5j] would be [1, 2, 3]: a mean of 2.0 for a mean of 2+2j.
    child = run_child("values = np.array([1 + 1j, 2, 3 + 5j])\n" + statement)
    assert child.returncode == 0, child.stderr[-2000:]
    kind, _, text = child.stdout.partition("\n")
    assert kind == "TypeError" and sentence in text, child.stdout
