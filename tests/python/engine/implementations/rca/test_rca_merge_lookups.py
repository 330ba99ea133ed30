"""The root-cause walk of records that a merge repeats, over a real scan of a script: a lookup
that holds a key twice is traced through the key to the step that put it in twice; a lookup
whose keys are unique is never blamed, and repeated sales are traced to the step that repeated
them. A lookup keyed by its index on a line of its own is traced through the table it was made
from, by the trace-hook scanner and the profile-hook scanner alike."""

import copy
import re
import site
import sysconfig

import numpy as np
import pandas as pd
import pytest

from pellar_navlet.engine.daemons.runner_utils import run_rca_on_test_results
from pellar_navlet.engine.implementations.rca import PellarRCARecommender
from pellar_navlet.engine.implementations.runners import PellarV1ContextAwareRunner
from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.profiler_scanner import ProfilerScannerImplementation
from pellar_navlet.engine.test_pool import ConfigTestPool

SCRIPT = """import pandas as pd
sales = pd.read_csv("sales.csv")
prices = pd.read_csv("prices.csv")
updates = pd.read_csv("updates.csv")
{sales}
{prices}
data = sales.merge(prices, on="product", how="{how}")
"""
KEPT_SALES = 'sales = sales.assign(quantity=sales["quantity"])'
REPEATED_SALES = "sales = pd.concat([sales, sales.head(25)])"
STACKED = "prices = pd.concat([prices, updates])"
LATEST = 'prices = pd.concat([prices, updates]).drop_duplicates("product", keep="last")'
# The price list keyed by its index on a line of its own, and the two ways a script matches the
# sales' column to that index.
KEYED = """import pandas as pd
sales = pd.read_csv("sales.csv")
prices = pd.read_csv("prices.csv")
updates = pd.read_csv("updates.csv")
{prices}
lookup = prices.set_index("product")
data = {matched}
"""
MATCHED = {"a join on the sales' column": 'sales.join(lookup, on="product", how="inner")',
           "a merge of the sales' column to the index": 'sales.merge(lookup, left_on="product", right_index=True)'}
LIBRARY_PATHS = set(site.getsitepackages()) | {site.getusersitepackages()} | set(sysconfig.get_paths().values())
SCANS = {"traced": lambda code: DebuggerCodeScanner().scan_code(code),
         "profiled": lambda code: ProfilerScannerImplementation(skip_module_paths=LIBRARY_PATHS).scan(
             code, {"__name__": "__main__"})}
CAUSE = re.compile(r"for feature set \{(.*?)\} found at: .*?\(created on line (\d+)\)")


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    folder = tmp_path_factory.mktemp("priced")
    rng = np.random.default_rng(5)
    products = [f"p{p:02d}" for p in range(30)]
    pd.DataFrame({"sale_id": [f"s{i:04d}" for i in range(600)], "product": rng.choice(products, 600),
                  "quantity": rng.integers(1, 6, 600)}).to_csv(folder / "sales.csv", index=False)
    prices = pd.DataFrame({"product": products, "price": 10.0 + np.arange(30)})
    prices.to_csv(folder / "prices.csv", index=False)
    prices.iloc[[2, 7, 19]].assign(price=lambda f: f["price"] + 1.0).to_csv(folder / "updates.csv", index=False)
    return folder


def analysis(folder, monkeypatch, script, alias, scanned=SCANS["traced"], **parameters):
    """The failed test `alias` of the merged table of `script`, and the record of its analysis
    (None when it found nothing)."""
    monkeypatch.chdir(folder)
    scan = scanned(script)
    merged = [state for state in scan.values if "data" in state.names][-1]
    test = copy.deepcopy(next(t for t in ConfigTestPool().list_all_configs if t.alias == alias))
    test.parameters.update(dataset=merged.object_id, **parameters)
    result = PellarV1ContextAwareRunner(scan, rca_recommender=PellarRCARecommender()).run(test)
    if result.number_of_issues() == 0:
        return result, None
    return run_rca_on_test_results({merged: [result]}, scan)[merged]


def root_causes(folder, monkeypatch, script, scanned=SCANS["traced"]):
    """(issues found, {(feature set, line) the walk names as root causes}) of the repeated
    sale ids of the merged table of `script`."""
    result, record = analysis(folder, monkeypatch, script, "duplicate_record_ids", scanned, features=["sale_id"])
    if record is None:
        return 0, set()
    return result.number_of_issues(), {(features, int(line)) for features, line in CAUSE.findall(record.interpret())}


@pytest.mark.parametrize("how", ["left", "inner"])
@pytest.mark.parametrize("sales, prices, causes", [
    # The merge repeats the sales of the updated products; the concat put them in the list twice.
    pytest.param(KEPT_SALES, STACKED, {("'sale_id'", 7), ("'product'", 6)}, id="a lookup holding keys twice"),
    pytest.param(KEPT_SALES, LATEST, set(), id="a lookup of one row a key"),
    # Sales repeated before the merge, priced from a list of one price a product.
    pytest.param(REPEATED_SALES, LATEST, {("'sale_id'", 5)}, id="sales repeated, a lookup of one row a key"),
    # Both: the sale ids were first repeated by the sales' own concat.
    pytest.param(REPEATED_SALES, STACKED, {("'sale_id'", 5), ("'product'", 6)}, id="both"),
])
def test_repeated_records_are_traced_through_the_merge_key_to_the_lookup_that_holds_it_twice(
        folder, monkeypatch, sales, prices, how, causes):
    issues, named = root_causes(folder, monkeypatch, SCRIPT.format(sales=sales, prices=prices, how=how))
    assert (issues > 0) == bool(causes)
    assert named == causes


@pytest.mark.parametrize("scan", list(SCANS))
@pytest.mark.parametrize("matched", list(MATCHED))
@pytest.mark.parametrize("prices, causes", [
    # The concat put the updated products in the list twice; the lookup repeats them in its index.
    pytest.param(STACKED, {("'sale_id'", 7), ("'product'", 5)}, id="a lookup holding keys twice in its index"),
    pytest.param(LATEST, set(), id="a lookup of one row a key"),
])
def test_a_lookup_keyed_by_its_index_is_traced_through_the_table_it_was_made_from(
        folder, monkeypatch, scan, matched, prices, causes):
    script = KEYED.format(prices=prices, matched=MATCHED[matched])
    issues, named = root_causes(folder, monkeypatch, script, SCANS[scan])
    assert (issues > 0) == bool(causes)
    assert named == causes


def test_only_repeated_records_go_on_to_the_lookup_through_the_key(folder, monkeypatch):
    # The missing quantities of a merge that repeats sales are the sales' own: the walk of
    # that issue does not test the price list.
    gaps = 'sales = sales.assign(quantity=sales["quantity"].where(sales.index % 20 == 0))'
    result, record = analysis(folder, monkeypatch, SCRIPT.format(sales=gaps, prices=STACKED, how="left"),
                              "missing_data")
    assert result.number_of_issues() > 0
    text = record.interpret()
    assert 'Dataset with variable names "sales" (created on line 5)' in text
    assert '"prices"' not in text and '"updates"' not in text
