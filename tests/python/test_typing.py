"""A user's script checked by mypy against the installed stubs: wrong argument types at the
library's front door are reported, a correct script is clean."""

import re
import subprocess
import sys
import textwrap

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


def test_mypy_reports_wrong_argument_types_and_passes_a_correct_script(tmp_path):
    (tmp_path / "wrong.py").write_text(WRONG)
    (tmp_path / "right.py").write_text(RIGHT)
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary",
         "--hide-error-context", "wrong.py", "right.py"],
        cwd=tmp_path, capture_output=True, text=True, timeout=480)
    errors = [line for line in run.stdout.splitlines() if ": error:" in line]
    by_line = {(m.group(1), int(m.group(2))): line
               for line in errors if (m := re.match(r"(\w+)\.py:(\d+): error:", line))}
    assert run.returncode == 1, run.stdout + run.stderr
    assert [e for e in errors if e.startswith("right.py")] == []
    assert 'incompatible type "int"; expected "str"' in by_line[("wrong", 5)]
    assert 'incompatible type "str"; expected "float | None"' in by_line[("wrong", 7)]
    assert 'incompatible type "int"; expected "str | None"' in by_line[("wrong", 8)]
    assert 'incompatible type "str"; expected "int"' in by_line[("wrong", 9)]
    assert 'incompatible type "int"; expected "str | None"' in by_line[("wrong", 10)]
    assert len(errors) == 5, "\n".join(errors)
