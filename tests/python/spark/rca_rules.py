"""Reading the rules of a root-cause scan's flagged segments."""

import re


def segment_rules(segments, issues):
    """The business rule of each issue's segment, in the issues' order."""
    by_name = dict(zip(segments["name"], segments["business_rule"]))
    return [by_name[s] for s in issues["segment"]]


def age_lower_bounds(rules):
    """The lower bounds the rules set on `age` ("30.0 < `age`" or "`age` > 30.0")."""
    return [float(a or b) for r in rules for a, b in re.findall(r"([\d.]+) < `age`|`age` > ([\d.]+)", r)]
