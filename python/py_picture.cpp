// tavrine.Picture, LoadPicture and PictureFromBytes: conversions only; the GIL is released
// while pictures decode.
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>

#include "component/files.hpp"
#include "platform/gdi.hpp"
#include "tavrine/picture.hpp"

namespace py = pybind11;
using tavrine::Picture;
namespace gdi = tavrine::gdi;

namespace {

gdi::BitmapDesc desc_of(const Picture& p) {
    gdi::BitmapDesc d;
    gdi::GetObject(p.Handle(), &d);
    return d;
}

// R,G,B bytes of every pixel, top row first, as the drawing layer reads the bitmap.
py::bytes pixels_of(const Picture& p) {
    const gdi::BitmapDesc d = desc_of(p);
    if (d.width <= 0 || d.height <= 0) return py::bytes();
    const std::size_t w = std::size_t(d.width), h = std::size_t(d.height);
    const std::size_t stride = (3 * w + 3) / 4 * 4;
    std::string dib(stride * h, '\0');
    std::string rgb(3 * w * h, '\0');
    {
        py::gil_scoped_release unlocked;
        gdi::BitmapInfo bmi{};
        bmi.header.width = d.width;
        bmi.header.height = -d.height;  // top row first
        bmi.header.bit_count = 24;
        const gdi::Handle dc = gdi::CreateCompatibleDC(0);
        const int lines = gdi::GetDIBits(dc, p.Handle(), 0, std::uint32_t(h), dib.data(), &bmi,
                                         gdi::DIB_RGB_COLORS);
        gdi::DeleteDC(dc);
        if (lines != int(h)) throw std::runtime_error("the picture's pixels cannot be read");
        for (std::size_t y = 0; y < h; ++y) {
            const char* in = dib.data() + y * stride;
            char* out = rgb.data() + y * 3 * w;
            for (std::size_t x = 0; x < w; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
    }
    return py::bytes(rgb);
}

py::object alpha_of(const Picture& p) {
    auto b = gdi::bitmap_of(p.Handle());
    if (!b || b->alpha.empty()) return py::none();
    return py::bytes(reinterpret_cast<const char*>(b->alpha.data()), b->alpha.size());
}

}  // namespace

void init_picture(py::module_& m) {
    py::class_<Picture, std::shared_ptr<Picture>>(m, "Picture")
        .def_property_readonly("Handle", &Picture::Handle)
        .def_property_readonly("Format", &Picture::Format)
        .def_property_readonly("Width", [](const Picture& p) { return desc_of(p).width; })
        .def_property_readonly("Height", [](const Picture& p) { return desc_of(p).height; })
        .def_property_readonly("BitCount", [](const Picture& p) { return desc_of(p).bits_pixel; })
        .def("pixels", &pixels_of, "R, G, B bytes of every pixel, top row first.")
        .def("alpha", &alpha_of,
             "Coverage bytes (one a pixel, top row first), or None for an opaque picture.")
        .def("__repr__", [](const Picture& p) {
            const gdi::BitmapDesc d = desc_of(p);
            return "<tavrine.Picture " + p.Format() + " " + std::to_string(d.width) + "x" +
                   std::to_string(d.height) + ", " + std::to_string(d.bits_pixel) + " bits>";
        });

    m.def(
        "LoadPicture",
        [](const std::string& path) {
            py::gil_scoped_release unlocked;
            return tavrine::LoadPicture(path);
        },
        py::arg("path"), "Reads and decodes a picture file; None when that cannot be done.");
    m.def(
        "PictureFromBytes",
        [](py::buffer data) {
            const py::buffer_info info = data.request();
            if (info.ndim > 1 || (info.ndim == 1 && info.itemsize != 1))
                throw py::type_error("PictureFromBytes takes bytes");
            const auto* p = static_cast<const std::uint8_t*>(info.ptr);
            tavrine::Bytes bytes(p, p + info.size * info.itemsize);
            py::gil_scoped_release unlocked;
            return tavrine::PictureFromBytes(bytes);
        },
        py::arg("data"), "Decodes picture bytes; None when they are not a picture.");
}
