// The tavrine extension module: one init function per class or group, conversions only.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include "tavrine/error.hpp"

namespace py = pybind11;

void init_services(py::module_& m);
void init_picture(py::module_& m);
void init_jpeg(py::module_& m);
void init_image(py::module_& m);
void init_resize(py::module_& m);

PYBIND11_MODULE(_tavrine, m) {
    m.doc() = "Tavrine: thumbnails, crops, rotations and watermarks written as JPEG";
    m.attr("__version__") = "4.0";

    // tavrine.Error(number, description), with .number and .description.
    py::exec(R"(
class Error(Exception):
    """A failure raised by the component: .number and .description."""
    def __init__(self, number=0, description=""):
        Exception.__init__(self, number, description)
        self.number = number
        self.description = description
    def __str__(self):
        return "%d:%s" % (self.number, self.description)
)", m.attr("__dict__"));
    m.attr("Error").attr("__module__") = "tavrine";
    static py::handle error_type = py::object(m.attr("Error")).release();
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const tavrine::Error& e) {
            py::object err = py::reinterpret_borrow<py::object>(error_type)(e.number, e.description);
            PyErr_SetObject(error_type.ptr(), err.ptr());
        }
    });

    init_services(m);
    init_picture(m);
    init_jpeg(m);
    init_image(m);
    init_resize(m);
}
