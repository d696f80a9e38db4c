// Text forms of numbers that the user sees: they live in the common layer,
// which the grid library shares (common/number_format.hpp).
#pragma once

#include "common/number_format.hpp"
