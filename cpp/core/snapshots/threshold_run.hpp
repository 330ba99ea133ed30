#pragma once

// The ruled test run lives with the scan engine that drives it; this header is kept for
// the files that still include it by its old name.
#include "core/snapshots/scan_engine.hpp"
