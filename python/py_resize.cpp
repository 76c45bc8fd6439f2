#include <pybind11/pybind11.h>

namespace py = pybind11;

void init_resize(py::module_& m) { (void)m; }
