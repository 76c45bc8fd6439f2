// Notice and yield handlers settable from Python.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>

#include "tavrine/services.hpp"

namespace py = pybind11;

void init_services(py::module_& m) {
    m.def(
        "set_notice_handler",
        [](py::object fn) {
            if (fn.is_none()) {
                tavrine::set_notice_handler({});
                return;
            }
            tavrine::set_notice_handler([fn](const std::string& text) {
                py::gil_scoped_acquire gil;
                try {
                    fn(text);
                } catch (py::error_already_set& e) {
                    e.discard_as_unraisable("tavrine notice handler");
                }
            });
        },
        py::arg("fn"), "Set the function that receives notices (None: one line on stderr).");
    m.def(
        "set_yield_handler",
        [](py::object fn) {
            if (fn.is_none()) {
                tavrine::set_yield_handler({});
                return;
            }
            tavrine::set_yield_handler([fn]() {
                py::gil_scoped_acquire gil;
                try {
                    fn();
                } catch (py::error_already_set& e) {
                    e.discard_as_unraisable("tavrine yield handler");
                }
            });
        },
        py::arg("fn"), "Set the function called at each yield (None: nothing).");
}
