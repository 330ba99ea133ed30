"""The editor road over the real channel on a price list that updates were stacked on, matched to
sales of every product alike by an inner join of the list's index and by an inner merge on the
columns the two tables share. The old prices kept beside the new, in a list cut short by as many
products, repeat as many sales as the match loses, so the table it makes has the rows of the sales:
the doubled key is found on the price list all the same, traced to the concat that doubled it and
fixed there. The clean twins (one price a product, every sale priced) fail no recommended test."""

from users_road import road_tests, users_daemon  # noqa: F401 (a fixture)

SHAPES = ("a price list updated by a concat, joined by its index into sales of every product alike",
          "a price list updated by a concat, inner-merged on the shared columns into sales of every product alike")

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(SHAPES)
