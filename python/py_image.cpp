// tavrine.cImage: conversions only; the GIL is released around pixel work.
#include <pybind11/pybind11.h>

#include "tavrine/image.hpp"

namespace py = pybind11;
using tavrine::cImage;

void init_image(py::module_& m) {
    using release = py::call_guard<py::gil_scoped_release>;
    py::class_<cImage>(m, "cImage")
        .def(py::init<>())
        .def_property_readonly("Width", &cImage::Width)
        .def_property_readonly("Height", &cImage::Height)
        .def_property_readonly("BitCount", &cImage::BitCount)
        .def_property_readonly("hDC", &cImage::hDC)
        .def_property_readonly("DIBitsPtr", &cImage::DIBitsPtr)
        .def_property_readonly("BytesPerScanLine", &cImage::BytesPerScanLine)
        .def("Create", &cImage::Create, py::arg("lWidth"), py::arg("lHeight"),
             py::arg("iBitCount"), release())
        .def(
            "CopyStdPicture",
            [](cImage& self, const py::object& TheStdPicture, std::int16_t iBitCount) {
                bool ok = false;
                // None, as PictureFromBytes gives for bad bytes, is simply no copy.
                if (!TheStdPicture.is_none()) {
                    auto picture = TheStdPicture.cast<std::shared_ptr<tavrine::Picture>>();
                    py::gil_scoped_release unlocked;
                    ok = self.CopyStdPicture(*picture, iBitCount);
                }
                return py::make_tuple(ok, iBitCount);
            },
            py::arg("TheStdPicture"), py::arg("iBitCount") = 0)
        .def("CopyHDC", &cImage::CopyHDC, py::arg("lHDC"), py::arg("lWidth"), py::arg("lHeight"),
             py::arg("iBitCount") = 0, py::arg("lSrcLeft") = 0, py::arg("lSrcTop") = 0,
             release())
        .def("CopyPalletHDC", &cImage::CopyPalletHDC, py::arg("lHDC"), release())
        .def("PaintHDC", &cImage::PaintHDC, py::arg("lHDC"), py::arg("lDestLeft") = 0,
             py::arg("lDestTop") = 0, py::arg("eRop") = 0xCC0020u, release())
        .def("Greyscale", &cImage::Greyscale, release())
        .def("Resample", &cImage::Resample, py::arg("lWidth"), py::arg("lHeight"), release())
        .def("Mirror", &cImage::Mirror, py::arg("Vertical"), release())
        .def("Rotate", &cImage::Rotate, py::arg("Degrees"), release());
}
