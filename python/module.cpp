// The tavrine extension module: one init function per class or group, conversions only.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>

#include <utility>

#include "tavrine/error.hpp"
#include "tavrine/resize.hpp"
#include "tavrine/version.h"

namespace py = pybind11;

// Each group is bound in a source file of its own. A new group needs a declaration here and a call
// between the two __module__ steps at the end of the module body.
void init_services(py::module_& m);
void init_picture(py::module_& m);
void init_jpeg(py::module_& m);
void init_image(py::module_& m);
void init_resize(py::module_& m);
void init_jobs(py::module_& m);

// The name must match the extension file's: the import looks for the init function made from
// _tavrine.
PYBIND11_MODULE(_tavrine, m) {
    m.doc() = "Tavrine: thumbnails, crops, rotations and watermarks written as JPEG";
    m.attr("__version__") = TAVRINE_VERSION;

    // tavrine.Error(number, description, cause), with .number, .description and .cause.
    py::exec(R"py(
class Error(Exception):
    """A failure raised by the component: .number, .description and .cause (why, in words;
    "" when the description says all there is)."""
    def __init__(self, number=0, description="", cause=""):
        Exception.__init__(self, number, description, cause)
        self.number = number
        self.description = description
        self.cause = cause
    def __str__(self):
        text = "%d:%s" % (self.number, self.description)
        return "%s (%s)" % (text, self.cause) if self.cause else text
)py", m.attr("__dict__"));
    // exec gave the class the name of this inner module. Tracebacks and pickling go by __module__,
    // so it is set to the package that hosts import.
    m.attr("Error").attr("__module__") = "tavrine";
    // release() gives up the reference without dropping it, so the class lives as long as the
    // process and no static destructor touches Python after the interpreter has ended.
    static py::handle error_type = py::object(m.attr("Error")).release();
    // Only tavrine::Error is caught. Anything else leaves the lambda again, and pybind11 hands it
    // to the next translator.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const tavrine::Error& e) {
            // Calling the class runs its __init__, which sets number, description and cause.
            py::object err = py::reinterpret_borrow<py::object>(error_type)(e.number, e.description,
                                                                            e.cause);
            // PyErr_SetObject takes its own reference, so err may drop its one at the end of the
            // block.
            PyErr_SetObject(error_type.ptr(), err.ptr());
        }
    });

    // The size modes of OutputSpic and OutputBinary, and the failure numbers of Error.number.
    m.attr("SIZE_EXACT") = tavrine::kSizeExact;
    m.attr("SIZE_FIXED_WIDTH") = tavrine::kSizeFixedWidth;
    m.attr("SIZE_FIXED_HEIGHT") = tavrine::kSizeFixedHeight;
    m.attr("SIZE_SCALE") = tavrine::kSizeScale;
    namespace f = tavrine::failure;
    // Hosts compare Error.number with these names. An added failure needs just a row here, as the
    // loop below publishes the table.
    const std::pair<const char*, int> failures[] = {
        {"ERROR_ENCODER", f::kEncoder},
        {"ERROR_INVALID_ARGUMENT", f::kInvalidArgument},
        {"ERROR_OVERFLOW", f::kOverflow},
        {"ERROR_OUT_OF_MEMORY", f::kOutOfMemory},
        {"ERROR_SUBSCRIPT", f::kSubscript},
        {"ERROR_DIVISION_BY_ZERO", f::kDivisionByZero},
        {"ERROR_TYPE_MISMATCH", f::kTypeMismatch},
        {"ERROR_INTERNAL", f::kInternal},
        {"ERROR_FILE_NOT_FOUND", f::kFileNotFound},
        {"ERROR_DEVICE_IO", f::kDeviceIO},
        {"ERROR_DISK_FULL", f::kDiskFull},
        {"ERROR_PERMISSION_DENIED", f::kPermissionDenied},
        {"ERROR_PATH_FILE_ACCESS", f::kPathFileAccess},
        {"ERROR_PATH_NOT_FOUND", f::kPathNotFound},
        {"ERROR_OBJECT_NOT_SET", f::kObjectNotSet},
        {"ERROR_INVALID_PICTURE", f::kInvalidPicture},
    };
    for (const auto& [name, number] : failures) m.attr(name) = number;

    // Classes take their qualified name from the scope's __module__ when it has one: they and
    // the signatures in their docstrings then read tavrine.Resize, the name hosts use.
    m.attr("__module__") = "tavrine";
    init_services(m);
    init_picture(m);
    init_jpeg(m);
    init_image(m);
    init_resize(m);
    init_jobs(m);
    // Only needed while the classes were made: each has its own copy by now, and the module is
    // left without an attribute that modules do not normally have.
    py::delattr(m, "__module__");
}
