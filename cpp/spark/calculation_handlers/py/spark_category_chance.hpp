#pragma once

namespace pellar::spark::calculation_handlers::py {

/// Installs the counting of the category scan's categories in Spark for two Spark datasets.
void install_spark_category_counter();

}  // namespace pellar::spark::calculation_handlers::py
