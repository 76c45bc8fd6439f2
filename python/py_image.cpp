// tavrine.cImage: conversions only; the GIL is released around pixel work, and one object
// serves one call at a time.
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <type_traits>

#include "tavrine/image.hpp"

namespace py = pybind11;
using tavrine::cImage;

namespace {

// A Python thread that calls an image another thread is using waits for it. The GIL goes
// before the lock is taken, so the waiting thread never holds it against the one inside.
struct PyImage {
    std::unique_ptr<cImage> image = std::make_unique<cImage>();
    std::mutex busy;
};

template <class F>
auto unlocked(PyImage& self, F&& f) {
    py::gil_scoped_release released;
    std::lock_guard<std::mutex> lock(self.busy);
    return f(*self.image);
}

// A transform's new image becomes a Python object with a lock of its own; null stays None.
template <class R>
auto wrapped(R result) {
    if constexpr (std::is_same_v<R, std::unique_ptr<cImage>>) {
        std::unique_ptr<PyImage> out;
        if (result) {
            out = std::make_unique<PyImage>();
            out->image = std::move(result);
        }
        return out;
    } else {
        return result;
    }
}

// A member run on the object under its lock, const or not.
template <class M, class R, class... A>
auto locked_member(M f) {
    return [f](PyImage& self, A... a) {
        if constexpr (std::is_void_v<R>) {
            unlocked(self, [&](cImage& i) { (i.*f)(a...); });
        } else {
            return wrapped(unlocked(self, [&](cImage& i) { return (i.*f)(a...); }));
        }
    };
}
template <class R, class... A>
auto method(R (cImage::*f)(A...)) {
    return locked_member<decltype(f), R, A...>(f);
}
template <class R, class... A>
auto method(R (cImage::*f)(A...) const) {
    return locked_member<decltype(f), R, A...>(f);
}

}  // namespace

void init_image(py::module_& m) {
    py::class_<PyImage>(m, "cImage")
        .def(py::init<>())
        .def_property_readonly("Width", method(&cImage::Width))
        .def_property_readonly("Height", method(&cImage::Height))
        .def_property_readonly("BitCount", method(&cImage::BitCount))
        .def_property_readonly("hDC", method(&cImage::hDC))
        .def_property_readonly("DIBitsPtr", method(&cImage::DIBitsPtr))
        .def_property_readonly("BytesPerScanLine", method(&cImage::BytesPerScanLine))
        .def("Create", method(&cImage::Create), py::arg("lWidth"), py::arg("lHeight"),
             py::arg("iBitCount"))
        .def(
            "CopyStdPicture",
            [](PyImage& self, const py::object& TheStdPicture, std::int16_t iBitCount) {
                bool ok = false;
                // None, as PictureFromBytes gives for bad bytes, is simply no copy.
                if (!TheStdPicture.is_none()) {
                    auto picture = TheStdPicture.cast<std::shared_ptr<tavrine::Picture>>();
                    ok = unlocked(self, [&](cImage& i) {
                        return i.CopyStdPicture(*picture, iBitCount);
                    });
                }
                return py::make_tuple(ok, iBitCount);
            },
            py::arg("TheStdPicture"), py::arg("iBitCount") = 0)
        .def("CopyHDC", method(&cImage::CopyHDC), py::arg("lHDC"), py::arg("lWidth"),
             py::arg("lHeight"), py::arg("iBitCount") = 0, py::arg("lSrcLeft") = 0,
             py::arg("lSrcTop") = 0)
        .def("CopyPalletHDC", method(&cImage::CopyPalletHDC), py::arg("lHDC"))
        .def("PaintHDC", method(&cImage::PaintHDC), py::arg("lHDC"), py::arg("lDestLeft") = 0,
             py::arg("lDestTop") = 0, py::arg("eRop") = tavrine::kSrcCopy)
        .def("Greyscale", method(&cImage::Greyscale))
        .def("Resample", method(&cImage::Resample), py::arg("lWidth"), py::arg("lHeight"))
        .def("Mirror", method(&cImage::Mirror), py::arg("Vertical"))
        .def("Rotate", method(&cImage::Rotate), py::arg("Degrees"));
}
