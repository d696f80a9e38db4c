// crustdens.run for Python (run_binding.cpp).
#pragma once

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace crustdens {

// The program's refusal of an input, raised as crustdens.Error.
struct RefusedInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void bind_run(pybind11::module_& m);

}  // namespace crustdens
