#include "core/pipelines/protected_stats_tables.hpp"

#include <gtest/gtest.h>
