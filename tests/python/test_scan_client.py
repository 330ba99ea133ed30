"""The example client against a real daemon: every recommendation it prints is a row of its own,
naming the datasets the test runs on as the lineage above the table names them."""

import collections
import os
import pathlib
import re
import subprocess
import sys

CLIENT = pathlib.Path(__file__).resolve().parents[2] / "examples" / "scan_client.py"


def test_each_printed_recommendation_names_its_datasets_and_no_row_repeats(tmp_path):
    env = dict(os.environ, HOME=str(tmp_path), XDG_DATA_HOME=str(tmp_path / "data"),
               XDG_CONFIG_HOME=str(tmp_path / "config"))
    done = subprocess.run([sys.executable, str(CLIENT)], capture_output=True, text=True, env=env, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    lines = done.stdout.splitlines()

    # Every dataset of the lineage has an edge "tail  ->  head".
    lineage_labels = {side.strip() for line in lines if "  ->  " in line for side in line.split("  ->  ")}

    header = next(i for i, line in enumerate(lines) if line.endswith("dataset(s) tested"))
    announced = int(re.search(r": (\d+) recommended tests, ranked$", lines[header - 1]).group(1))
    rows = lines[header + 1:lines.index("", header)]
    assert len(rows) == announced > 0
    assert [row for row, seen in collections.Counter(rows).items() if seen > 1] == []

    def made_of_labels(text):
        return text in lineage_labels or any(
            text.startswith(label + ", ") and made_of_labels(text[len(label) + 2:]) for label in lineage_labels)

    for row in rows:
        tested = re.match(r"\s+\d+\s+\d+\s+pellar\.\w+\s+(.*)$", row).group(1)
        tested = re.sub(r" \(model: [^)]*\)$", "", tested)
        assert all(made_of_labels(side) for side in tested.split(" vs ")), row
