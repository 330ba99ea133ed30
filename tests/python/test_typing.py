"""Scripts checked by mypy against the installed stubs: wrong argument types at the library's
front door are reported; a correct script, the README's quick starts and every scan unpacked into
its three frames are clean."""

import re
import subprocess
import sys
import textwrap

import pytest

WRONG = textwrap.dedent("""\
    from pellar_navlet.core.issues.issues import Segment
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.projects import open as open_project

    project = open_project(12345)
    snapshot = project.snapshots.create(name="s", dataset=None, model=None)
    snapshot.scan_outliers(threshold="high")
    project.snapshots.create(name=7, dataset=None, model=None)
    Segment(name="all", business_rule="", mask=None, tags=set(), number_of_samples="many")
    Model(model_label=3)
    """)

RIGHT = textwrap.dedent("""\
    from pellar_navlet.core.datasets.builders import SimpleDatasetBuilder
    from pellar_navlet.core.datasets.pandas.simple_pandas_dataset import SimplePandasDataset
    from pellar_navlet.core.issues.issues import Segment
    from pellar_navlet.core.models.model import Model
    from pellar_navlet.core.projects import Project, open as open_project

    project: Project = open_project("credit", create_if_missing=True)
    snapshot = project.snapshots.create(name="s", dataset=None, model=None, generate_data_profiles=True)
    snapshot.scan_outliers(threshold=2.5, features=["income"])
    snapshot.scan_missing_data(threshold=None)
    builder = SimpleDatasetBuilder.from_dataframe(None, target_feature="default", cat_features=["housing"],
                                                  random_seed=3)
    project.update_kpis(nr_pipelines_run=1)
    segment = Segment(name="all", business_rule="", mask=None, tags={"a"}, number_of_samples=3)
    count: int = segment.number_of_samples
    Model(model_label="forest")
    SimplePandasDataset(feature_names=["income"], target_name="default", target_categorical=False)
    """)


# Every scan of a snapshot answers its three frames, as the README's quick starts unpack them.
SCANS = textwrap.dedent("""\
    from pellar_navlet.core.datasets.builders import BiasDatasetBuilder, SimpleDatasetBuilder
    from pellar_navlet.core.projects import open as open_project

    snapshot = open_project("churn").snapshots.create(name="s", dataset=None, model=None)
    segments, issues, aggregates = snapshot.scan_drift_metrics_rca()
    issues.to_parquet("issues.parquet")
    segments, issues, aggregates = snapshot.scan_target_drift_metrics_rca()
    segments, issues, aggregates = snapshot.scan_concept_drift_metrics_rca()
    segments, issues, aggregates = snapshot.scan_accuracy_metrics_rca(minimum_segment_size=50)
    segments, issues, aggregates = snapshot.scan_bias_metrics_rca()
    segments, issues, aggregates = snapshot.scan_bias_sources(nr_groups=10)
    segments, issues, aggregates = snapshot.scan_leakage(leakage_threshold=0.8)
    segments, issues, aggregates = snapshot.scan_target_leakage_comparison()
    segments, issues, aggregates = snapshot.scan_data_issues()
    segments, issues, aggregates = snapshot.scan_expectations(json_suite=[])
    segments, issues, aggregates = snapshot.scan_data_changes(snapshot)
    segments, issues, aggregates = snapshot.scan_fingerprints(snapshot)
    dataset = SimpleDatasetBuilder.dataset(features=None, label="churned", cat_col=["plan"], random_seed=3)
    bias = BiasDatasetBuilder.dataset(features=None, label="churned", date_col=["day"], name="b")
    """)

# The third-party libraries the quick starts import ship no type information here.
MYPY_CONFIG = textwrap.dedent("""\
    [mypy]
    [mypy-pandas.*]
    ignore_missing_imports = True
    [mypy-sklearn.*]
    ignore_missing_imports = True
    """)


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    """mypy's errors over the scripts above and the README's quick starts, by (file, line)."""
    from test_readme import quick_start_blocks

    folder = tmp_path_factory.mktemp("typing")
    code, _ = quick_start_blocks()
    scripts = {"wrong.py": WRONG, "right.py": RIGHT, "scans.py": SCANS, "quickstart.py": code["quickstart.py"],
               "stored.py": code["stored.py"]}
    for name, text in scripts.items():
        (folder / name).write_text(text)
    (folder / "mypy.ini").write_text(MYPY_CONFIG)
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--config-file", "mypy.ini", "--cache-dir", str(folder / "cache"),
         "--no-error-summary", "--hide-error-context", *scripts],
        cwd=folder, capture_output=True, text=True, timeout=480)
    assert run.returncode == 1, run.stdout + run.stderr  # wrong.py has errors
    return [line for line in run.stdout.splitlines() if ": error:" in line]


def test_mypy_reports_wrong_argument_types_and_passes_a_correct_script(mypy_errors):
    errors = mypy_errors
    by_line = {(m.group(1), int(m.group(2))): line
               for line in errors if (m := re.match(r"(\w+)\.py:(\d+): error:", line))}
    assert [e for e in errors if e.startswith("right.py")] == []
    assert 'incompatible type "int"; expected "str"' in by_line[("wrong", 5)]
    assert 'incompatible type "str"; expected "float | None"' in by_line[("wrong", 7)]
    assert 'incompatible type "int"; expected "str | None"' in by_line[("wrong", 8)]
    assert 'incompatible type "str"; expected "int"' in by_line[("wrong", 9)]
    assert 'incompatible type "int"; expected "str | None"' in by_line[("wrong", 10)]
    assert len([e for e in errors if e.startswith("wrong.py")]) == 5, "\n".join(errors)


def test_mypy_accepts_the_readme_quick_starts_and_every_scan_unpacked_into_its_three_frames(mypy_errors):
    assert [e for e in mypy_errors if not e.startswith("wrong.py")] == []
