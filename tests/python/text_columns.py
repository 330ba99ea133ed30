"""Columns of texts as pandas builds them from Python texts: `object` before pandas 3, its
default text type `str` (NaN for a missing text) from pandas 3 on."""

import numpy as np
import pandas as pd


def is_text(column):
    """Whether a Series (or a dtype) is such a column of texts. pandas' `string` type, which a
    test asks for by name, is not: it stays what it was on either version."""
    dtype = getattr(column, "dtype", column)
    if isinstance(dtype, pd.StringDtype):
        return dtype.na_value is np.nan
    return dtype == object


def with_object_texts(frame):
    """`frame` with its columns of default texts as object columns: the form of every text
    column before pandas 3, so that frames built on either version compare."""
    texts = [label for label, dtype in frame.dtypes.items() if isinstance(dtype, pd.StringDtype) and is_text(dtype)]
    return frame.astype({label: object for label in texts}) if texts else frame


# pandas' default text type by name on either version: `str` from pandas 3 on, the type
# `future.infer_string` gives pandas 2.3.
DEFAULT_TEXT = pd.StringDtype(na_value=np.nan)
