"""A value that native code reads from a user's object and hands straight on to a call (an
attribute passed as an argument) may fail to be read: the call raises that failure as the
user's own Python error; the process goes on. Run in a child process, where an abort would
show as the child's exit status."""

import subprocess
import sys
import textwrap

import pytest

CHILD = textwrap.dedent(
    """
    import sys

    from pellar_navlet.core.snapshots.snapshot_scans import MissingUnknownFeatureCategoryScan

    class Dataset:
        categorical_features = []
        target_categorical = False
        target_name = "y"
        feature_names = []
        all_feature_names = []

    class Refusing(Dataset):
        @property
        def number_of_samples(self):
            raise ValueError("the row count is not known yet")

    kind = {"missing": Dataset, "refusing": Refusing}[sys.argv[1]]

    class Snapshot:
        name = "s"
        dataset = kind()
        comparison_dataset = kind()

    try:
        MissingUnknownFeatureCategoryScan.execute(snapshot=Snapshot)
        print("no error")
    except Exception as error:
        print(type(error).__name__, error)
    print("still running")
    """
)


@pytest.mark.parametrize("dataset, raised", [
    ("missing", "AttributeError 'Dataset' object has no attribute 'number_of_samples'"),
    ("refusing", "ValueError the row count is not known yet"),
])
def test_a_failing_read_handed_to_a_call_raises_the_users_error(dataset, raised):
    child = subprocess.run([sys.executable, "-c", CHILD, dataset], capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.splitlines() == [raised, "still running"]
