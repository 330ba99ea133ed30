"""A merge records the keys it matched rows on with its call, whichever way the script writes it:
`DataFrame.merge` and `pd.merge` on the tables' shared columns or on named keys, a column to the
other table's index, `DataFrame.join` on a column of the left to the right's index; an explode
of a column of lists records that it explodes; a call chained on the merge (or explode) that
keeps its rows takes its keys. The trace-hook
scanner and the profile-hook scanner record the same keys."""

import contextlib
import io

import pandas as pd
import pytest

from test_file_lineage import SCANNERS

# A join's suffix of the right's overlapping columns, as the running pandas takes it (pandas 3.1
# deprecates `rsuffix` for `suffixes`).
SUFFIX = 'rsuffix="_listed"' if int(pd.__version__.split(".")[0]) < 3 else 'suffixes=("", "_listed")'

HEAD = """\
import numpy as np
import pandas as pd
sales = pd.DataFrame({"sale_id": ["s1", "s2", "s3"], "store": ["a", "a", "b"], "product": ["p1", "p2", "p1"],
                      "paid": [1.0, 2.0, 3.0]})
prices = pd.DataFrame({"product": ["p1", "p2"], "price": [3.0, 4.0], "store": ["a", "b"]})
"""

PRODUCT = (["product"], ["product"], "inner")
TO_INDEX = 'data = sales.merge(prices.set_index("product"), left_on="product", right_index={flag})'
# (the line that makes `data`, its keys: the left's, the right's and how, or None).
CASES = {
    "shared columns, the left's order": ("data = sales.merge(prices)", (["store", "product"], ["store", "product"],
                                                                      "inner")),
    "shared columns through pd.merge": ('data = pd.merge(sales, prices, how="left")',
                                        (["store", "product"], ["store", "product"], "left")),
    "a key as a list": ('data = pd.merge(sales, prices, on=["product"])', PRODUCT),
    "each side its key": ('data = sales.merge(prices.rename(columns={"product": "sku"}), left_on="product", '
                          'right_on="sku")', (["product"], ["sku"], "inner")),
    "a column to the right's index": (TO_INDEX.format(flag="True"), PRODUCT),
    "a column to the right's index, flagged by a numpy boolean": (TO_INDEX.format(flag="np.True_"), PRODUCT),
    "a join on a column to the right's index": (
        f'data = sales.join(prices.set_index("product"), on="product", how="inner", {SUFFIX})',
        PRODUCT),
    "a join of the indexes": (
        f'data = sales.set_index("product").join(prices.set_index("product"), {SUFFIX})',
        (*PRODUCT[:2], "left")),
    "a join of a named series": (
        'data = sales.join(prices.set_index("product")["price"], on="product", how="inner")', PRODUCT),
    "a key named beside a column named by a number": (
        'data = sales.set_axis([*sales.columns[:-1], 0], axis=1).merge(prices, on="product")', PRODUCT),
    "shared columns beside a column named by a number": (
        'data = sales.set_axis([*sales.columns[:-1], 0], axis=1).merge(prices)', None),
    "a join of an unnamed index": (f'data = sales.join(prices, {SUFFIX})', None),
    "a cross merge": ('data = sales.merge(prices, how="cross")', None),
    # A call chained on the merge that keeps its rows makes a table of that merge.
    "a merge chained with a fill of its gaps": ('data = sales.merge(prices, on="product", how="left").fillna(0.0)',
                                                (*PRODUCT[:2], "left")),
    "a merge chained with a step that drops rows": ('data = sales.merge(prices, on="product", how="left").head(1)',
                                                    None),
    # An explode keeps each row and adds one for each further element of its lists.
    "an explode of a column of lists": ('data = sales.assign(tag=[["x", "y"], ["x"], []]).explode("tag")',
                                        ([], [], "explode")),
    "an explode chained with a fill of its gaps": (
        'data = sales.assign(tag=[["x", "y"], ["x"], []]).explode("tag").fillna("none")', ([], [], "explode")),
}


@pytest.mark.parametrize("scan", list(SCANNERS))
@pytest.mark.parametrize("case", list(CASES))
def test_a_merge_records_the_keys_pandas_matched_rows_on(case, scan):
    line, keys = CASES[case]
    with contextlib.redirect_stdout(io.StringIO()):
        result = SCANNERS[scan](HEAD + line + "\n")
    assert result.scan_errors is None
    made = [state for state in result.values if state.state_name == "data"]
    assert len(made) == 1
    recorded = made[0].parent_func_mapping.merge_keys
    assert (None if recorded is None else (list(recorded[0]), list(recorded[1]), recorded[2])) == keys


# A merge of pandas (a function of that name in a module of pandas) whose right table raises an
# interrupt once the merge has run, when the scanner reads the table's index names.
INTERRUPTED = '''
import pandas as pd

class Listed(pd.DataFrame):
    stopped = False

    @property
    def index(self):
        if Listed.stopped:
            raise KeyboardInterrupt
        return pd.DataFrame.index.__get__(self)

sales = pd.DataFrame({"product": ["p1", "p2"], "paid": [1.0, 2.0]})
prices = Listed({"product": ["p1", "p2"], "price": [3.0, 4.0]})
merges = {}
exec("def merge(self, right, how='inner', on=None, left_on=None, right_on=None, left_index=False,"
     " right_index=False):\\n    Listed.stopped = True\\n    return self.copy()\\n",
     {"__name__": "pandas.core.frame", "Listed": Listed}, merges)
data = merges["merge"](sales, prices, on="product")
'''


@pytest.mark.parametrize("scan", list(SCANNERS))
def test_an_interrupt_while_the_keys_are_read_stops_the_script(scan):
    # Each scanner stops as it does on the script's own interrupt: the trace-hook scanner
    # reports it as the scan's error, the profile-hook scanner raises it.
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            result = SCANNERS[scan](INTERRUPTED)
    except KeyboardInterrupt:
        return
    assert (result.scan_errors or {}).get("type") == "KeyboardInterrupt"
    assert "data" not in {state.state_name for state in result.values}
