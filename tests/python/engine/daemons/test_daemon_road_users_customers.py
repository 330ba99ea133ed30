"""The editor road over the real channel on a new user's scripts over customers' tables: orders
counted and summed by `groupby().agg()` up to a cutoff and merged into the customers whose churn
after it is the label, a label made by `np.where` from the days a payment was late, a column
transformer in a pipeline scored by `cross_val_score` before its fit, and purchases pivoted wide
by `pivot_table` and merged into the customers. Each plant (a feature made from the label,
held-out rows filtered alone, gaps in one region) is found by a recommended test, traced by its
root cause to the planted line and fixed there by run_dsa; the clean twin fails no recommended
test; every road runs twice on the same files and gives the same findings.

Three plants the road does not find yet. The target leakage test flags a feature whose
point-biserial correlation with a 0/1 label passes 0.9, and a label cut from a feature by a
threshold stays below it however exactly the feature gives the label away (0.76 for the days
late cut at 30 days; at most 0.87, for a uniform feature cut at its median): the column the label
was cut from, kept among the features, and the days since the last order counted over the months
after the cutoff (0.58), fail no test. A table of one row a customer and month, merged into the
customers, repeats every customer, but an identifier is confirmed on the table tested, by its
distinct values, so the merged table is offered no test of repeated records.

The clean twin of the churn script is reported by the concept drift test on its random split: the
spend before the cutoff, summed per customer, differs between the training and held-out
customers by an earth mover's distance of 1.72 and a Jensen-Shannon distance of 0.51 (the
bound is 0.2), on 450 and 150 customers drawn alike."""

from road_shapes_customers import FUTURE, REPEATED, SHAPES, SOURCE_KEPT
from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

NOT_YET = {
    ("orders aggregated by groupby().agg() up to a cutoff and merged into the customers", FUTURE):
        "the days since the last order, counted past the cutoff, correlate 0.58 with the churn: below the "
        "target leakage test's 0.9, and no other recommended test fails",
    ("a label made by np.where from the days late", SOURCE_KEPT):
        "the days late correlate 0.76 with the label cut from them: below the target leakage test's 0.9",
    ("purchases pivoted wide by pivot_table and merged into the customers", REPEATED):
        "the customer repeats in the merged table, so it is not confirmed there as an identifier and the "
        "table is offered no test of repeated records",
}

CLEAN_NOT_YET = {
    "orders aggregated by groupby().agg() up to a cutoff and merged into the customers":
        "the concept drift test reports the spend of the random split's training and held-out customers",
}

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), NOT_YET, CLEAN_NOT_YET, SHAPES)
