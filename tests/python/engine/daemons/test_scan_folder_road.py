"""A test, over the real channel, of an object that the scanned script made but that reads its
data only when it is used (a polars plan over a file named relative to the script): it reads
the file of the folder that the scan of that script ran in, not the daemon's own folder, and
not the folder of a script scanned after it."""

import pytest

SCRIPT = 'import polars as pl\n\nraw = pl.scan_csv("rows.csv")\nrows = raw.collect()\n'


def rows(gaps):
    """A table of 200 rows whose column `x` is missing in its first `gaps` rows."""
    return "id,x\n" + "".join(f"r{i:03d},{'' if i < gaps else i * 0.5}\n" for i in range(200))


def reply_of(daemon, *kinds):
    while (reply := daemon.reply())["type"] not in kinds:
        pass
    return reply


def scanned(daemon, folder, gaps):
    folder.mkdir()
    (folder / "rows.csv").write_text(rows(gaps))
    path = folder / "train.py"
    path.write_text(SCRIPT)
    daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(folder)}})
    recommendations = reply_of(daemon, "recommendations", "scan_failure")
    assert recommendations["type"] == "recommendations", recommendations
    (plan_test,) = [record for record in recommendations["result"]
                    if record["content"]["alias"] == "missing_data" and record["line_no"] == 3]
    return str(path), plan_test


def issues(daemon, path, record):
    daemon.send({"action": "test", "test_id": record["test_id"], "path": path, "line_no": record["line_no"],
                 "test_config": record["content"]})
    reply = reply_of(daemon, "test_result", "test_failure")
    assert reply["type"] == "test_result", reply
    return reply["result"]["result"]["issues"]


@pytest.fixture
def daemon_elsewhere(start_daemon, tmp_path):
    """A daemon whose own working directory holds a `rows.csv` without gaps."""
    own = tmp_path / "daemon-folder"
    own.mkdir()
    (own / "rows.csv").write_text(rows(0))
    running = start_daemon(cwd=own)
    running.handshake()
    return running


def test_a_lazy_plan_reads_the_file_of_the_folder_its_scan_ran_in(daemon_elsewhere, tmp_path):
    gappy, gappy_test = scanned(daemon_elsewhere, tmp_path / "gappy", 190)
    first = issues(daemon_elsewhere, gappy, gappy_test)
    assert first
    # Another script of the same name, whose file has no gaps, is scanned from its own folder.
    whole, whole_test = scanned(daemon_elsewhere, tmp_path / "whole", 0)
    assert issues(daemon_elsewhere, whole, whole_test) == []
    # The first script's test still reads the first folder's file, with the same findings.
    assert issues(daemon_elsewhere, gappy, gappy_test) == first
