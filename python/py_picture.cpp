// tavrine.Picture, LoadPicture and PictureFromBytes: conversions only; the GIL is released
// while pictures decode.
#include <pybind11/pybind11.h>

#include "bytes_arg.hpp"
#include "gil.hpp"
#include "path_arg.hpp"

#include <cstring>
#include <string>

#include "tavrine/picture.hpp"

namespace py = pybind11;
using tavrine::Picture;

namespace {

// R,G,B bytes of every pixel, top row first, as the drawing layer reads the bitmap.
py::bytes pixels_of(const Picture& p) {
    // Widened before multiplying, so that 3 * w * h is worked out in std::size_t and not in 32
    // bits.
    const std::size_t w = std::size_t(p.Width()), h = std::size_t(p.Height());
    if (w == 0 || h == 0) return py::bytes();
    // Rows are packed without padding: a 4 x 2 picture takes 24 bytes, and its row 1 starts at
    // byte 12.
    std::string rgb(3 * w * h, '\0');
    {
        // The inner scope ends before py::bytes is made, so the GIL is held again by then. The
        // throw below also passes through this destructor, and the exception reaches Python as a
        // RuntimeError.
        GilRelease unlocked;
        for (std::size_t y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<std::uint8_t*>(rgb.data() + y * 3 * w);
            if (!p.ReadRowRGB(std::int32_t(y), row))
                throw std::runtime_error("the picture's pixels cannot be read");
        }
    }
    return py::bytes(rgb);
}

// Copies w bytes from each AlphaRow into one block of w * h bytes, with the GIL held throughout.
// The None result lets a caller tell an opaque picture from one that has coverage data.
py::object alpha_of(const Picture& p) {
    if (!p.HasAlpha()) return py::none();
    const std::size_t w = std::size_t(p.Width()), h = std::size_t(p.Height());
    std::string alpha(w * h, '\0');
    for (std::size_t y = 0; y < h; ++y)
        std::memcpy(alpha.data() + y * w, p.AlphaRow(std::int32_t(y)), w);
    return py::bytes(alpha);
}

}  // namespace

void init_picture(py::module_& m) {
    // The shared_ptr holder lets Python share ownership with C++ code, and a null shared_ptr
    // returned to Python becomes None. There is no py::init, so Python cannot construct a Picture
    // itself.
    py::class_<Picture, std::shared_ptr<Picture>>(m, "Picture",
                                                  "A decoded picture: its bitmap and what it is.")
        .def_property_readonly("Handle", &Picture::Handle,
                               "Read-only int: the handle of the picture's bitmap.")
        .def_property_readonly("Format", &Picture::Format,
                               "Read-only str: \"jpeg\", \"png\", \"gif\", \"bmp\", \"webp\", \"heif\", "
                               "\"avif\" or \"tiff\".")
        .def_property_readonly("Width", &Picture::Width, "Read-only int: width in pixels.")
        .def_property_readonly("Height", &Picture::Height, "Read-only int: height in pixels.")
        .def_property_readonly("BitCount", &Picture::BitCount,
                               "Read-only int: bits per pixel, 1, 4, 8, 16, 24 or 32.")
        .def_property_readonly("Orientation", &Picture::Orientation,
                               "Read-only int: the file's EXIF orientation, 1 to 8 (1 when it has "
                               "none); the pixels are as stored.")
        .def("pixels", &pixels_of, "R, G, B bytes of every pixel, top row first.")
        .def("alpha", &alpha_of,
             "Coverage bytes (one a pixel, top row first), or None for an opaque picture.")
        .def("__repr__", [](const Picture& p) {
            // Gives, for example, <tavrine.Picture png 640x480, 24 bits>.
            return "<tavrine.Picture " + p.Format() + " " + std::to_string(p.Width()) + "x" +
                   std::to_string(p.Height()) + ", " + std::to_string(p.BitCount()) + " bits>";
        });

    m.def(
        "LoadPicture",
        [](const PathArg& path) {
            // pybind11 converts the result after the lambda has returned, when the GIL has been
            // taken back.
            GilRelease unlocked;
            return tavrine::LoadPicture(path.value);
        },
        py::arg("path"), "Reads and decodes a picture file; None when that cannot be done.");
    m.def(
        "PictureFromBytes",
        [](py::buffer data) {
            const py::buffer_info info = data.request();
            // Accepts only a flat run of one-byte items; a two-dimensional buffer, or an array of
            // 4-byte integers, raises TypeError before anything is copied.
            if (info.ndim > 1 || (info.ndim == 1 && info.itemsize != 1))
                throw py::type_error("PictureFromBytes takes bytes");
            // Copied before the GIL is released, so that Python code changing a bytearray
            // meanwhile cannot alter what is being decoded.
            const tavrine::Bytes bytes = bytes_of(data);
            GilRelease unlocked;
            return tavrine::PictureFromBytes(bytes);
        },
        py::arg("data"), "Decodes picture bytes; None when they are not a picture.");
}
