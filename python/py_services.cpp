// Notice and yield handlers settable from Python.
#include <pybind11/pybind11.h>

#include <memory>

#include "tavrine/services.hpp"

namespace py = pybind11;

namespace {

// The component copies a handler and drops the copy on whatever thread shows the notice, with
// the GIL released: the copies share one reference, which the last of them lets go under the GIL.
template <class... Args>
auto python_handler(py::object fn, const char* what) {
    std::shared_ptr<py::object> held(new py::object(std::move(fn)), [](py::object* p) {
        py::gil_scoped_acquire gil;
        delete p;
    });
    return [held, what](const Args&... args) {
        py::gil_scoped_acquire gil;
        try {
            (*held)(args...);
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(what);
        }
    };
}

}  // namespace

void init_services(py::module_& m) {
    m.def(
        "set_notice_handler",
        [](py::object fn) {
            tavrine::set_notice_handler(
                fn.is_none() ? tavrine::NoticeHandler{}
                             : python_handler<std::string>(std::move(fn),
                                                           "tavrine notice handler"));
        },
        py::arg("fn"), "Set the function that receives notices (None: one line on stderr).");
    m.def(
        "set_yield_handler",
        [](py::object fn) {
            tavrine::set_yield_handler(fn.is_none()
                                           ? tavrine::YieldHandler{}
                                           : python_handler<>(std::move(fn),
                                                              "tavrine yield handler"));
        },
        py::arg("fn"), "Set the function called at each yield (None: nothing).");
    // The handlers must let their functions go while there is still an interpreter.
    py::module_::import("atexit").attr("register")(py::cpp_function([] {
        tavrine::set_notice_handler({});
        tavrine::set_yield_handler({});
    }));
}
