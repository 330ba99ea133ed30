"""The editor road over the real channel on a price list that updates were stacked on, inner-merged
into sales of every product alike. The old prices kept beside the new repeat the sales of the
products updated; the list cut short as well loses the sales of the products it no longer holds,
as many as it repeats, so the table the merge makes has the rows of the sales: the price list's
doubled key is found on the price list all the same, and the repeated sales are traced through
the key to the concat that doubled it. The clean twin (one price a product, every sale priced)
fails no recommended test."""

from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

INNER = ("a price list updated by a concat, inner-merged into sales of every product alike",)

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(INNER)
