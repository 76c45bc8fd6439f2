// tavrine.Resize: the members under their interface names; the twelve properties write-only.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "path_arg.hpp"
#include "tavrine/resize.hpp"

namespace py = pybind11;
using tavrine::Resize;
using tavrine::Variant;

namespace {

// Members run with the GIL released (always before taking the lock, so a handler that needs
// the GIL cannot deadlock against a waiting thread); the lock keeps two Python threads from
// entering one object at once (the component's objects are single-threaded). It is recursive
// so that a yield or notice handler may call back into the same object, as the component
// allows.
struct PyResize {
    Resize r;
    std::recursive_mutex mu;
};

template <class F>
auto unlocked(PyResize& self, F&& f) {
    py::gil_scoped_release nogil;
    std::lock_guard lock(self.mu);
    return f(self.r);
}

py::object to_py(const Variant& v) {
    struct Visitor {
        py::object operator()(std::monostate) const { return py::none(); }
        py::object operator()(std::int16_t n) const { return py::int_(n); }
        py::object operator()(std::int32_t n) const { return py::int_(n); }
        py::object operator()(const std::string& s) const { return py::str(s); }
        py::object operator()(const tavrine::Bytes& b) const {
            return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
        }
    };
    return std::visit(Visitor{}, v);
}

Variant from_py(const py::handle& o) {
    if (o.is_none()) return {};
    if (py::isinstance<py::bool_>(o))
        return std::int16_t(o.cast<bool>() ? tavrine::kTrue : tavrine::kFalse);
    if (py::isinstance<py::int_>(o)) return o.cast<std::int32_t>();
    if (py::isinstance<py::str>(o)) return o.cast<std::string>();
    if (py::isinstance<py::bytes>(o) || py::isinstance<py::bytearray>(o)) {
        const std::string s = py::isinstance<py::bytes>(o)
                                  ? o.cast<std::string>()
                                  : std::string(py::bytearray(o.cast<py::object>()));
        return tavrine::Bytes(s.begin(), s.end());
    }
    throw py::type_error("expected None, int, str or bytes");
}

// A Boolean of the interface: True is -1, False 0; an int is taken as the 16-bit value itself.
std::int16_t to_boolean(const py::handle& o) {
    if (py::isinstance<py::bool_>(o)) return o.cast<bool>() ? tavrine::kTrue : tavrine::kFalse;
    return o.cast<std::int16_t>();
}

// Every String parameter of the members bound through method() is a file name.
template <class A>
struct PyArg {
    using type = A;
};
template <>
struct PyArg<const std::string&> {
    using type = const PathArg&;
};

// A member bound under its interface name and arguments: GIL released, the object locked, a
// Variant result converted.
template <class R, class... A>
auto method(R (Resize::*f)(A...)) {
    return [f](PyResize& self, typename PyArg<A>::type... a) {
        R result = unlocked(self, [&](Resize& r) { return (r.*f)(a...); });
        if constexpr (std::is_same_v<R, Variant>) {
            return to_py(result);
        } else {
            return result;
        }
    };
}
template <class R>
auto method(R (Resize::*f)() const) {
    return [f](PyResize& self) { return unlocked(self, [&](Resize& r) { return (r.*f)(); }); };
}

// A write-only property: reading raises AttributeError; a written In goes through convert to
// the setter.
template <class In, class T, class Convert>
void write_only(py::class_<PyResize>& c, const char* name, void (Resize::*set)(T),
                Convert convert) {
    const std::string message = std::string(name) + " is write-only";
    c.def_property(
        name, [message](py::object) -> py::object { throw py::attribute_error(message); },
        [set, convert](PyResize& self, In v) {
            const auto value = convert(v);
            unlocked(self, [&](Resize& r) { (r.*set)(value); });
        });
}

template <class T>
void write_only(py::class_<PyResize>& c, const char* name, void (Resize::*set)(T)) {
    write_only<T>(c, name, set, [](T v) { return v; });
}

void write_only_boolean(py::class_<PyResize>& c, const char* name,
                        void (Resize::*set)(std::int16_t)) {
    write_only<py::object>(c, name, set, [](const py::object& v) { return to_boolean(v); });
}

}  // namespace

void init_resize(py::module_& m) {
    py::class_<PyResize> c(m, "Resize",
                           "The thumbnail and watermark component: load a picture, write JPEG.");
    c.def(py::init<>());

    write_only<std::int32_t>(c, "Quality", &Resize::Quality);
    write_only<const std::string&>(c, "TxtMarkFont", &Resize::TxtMarkFont);
    write_only<std::int32_t>(c, "TxtMarkWidth", &Resize::TxtMarkWidth);
    write_only<std::int32_t>(c, "TxtMarkHeight", &Resize::TxtMarkHeight);
    write_only<std::int32_t>(c, "MarkRotate", &Resize::MarkRotate);
    write_only_boolean(c, "TxtMarkItalic", &Resize::TxtMarkItalic);
    write_only_boolean(c, "TxtMarkUnderline", &Resize::TxtMarkUnderline);
    write_only_boolean(c, "TxtMarkStrikethrough", &Resize::TxtMarkStrikethrough);
    write_only_boolean(c, "TxtMarkBond", &Resize::TxtMarkBond);
    write_only_boolean(c, "TxtMarkOutlineVisible", &Resize::TxtMarkOutlineVisible);
    write_only<std::int32_t>(c, "TxtMarkOutlineColor", &Resize::TxtMarkOutlineColor);
    write_only<std::int16_t>(c, "TxtMarkOutlineWidth", &Resize::TxtMarkOutlineWidth);
    write_only_boolean(c, "AllowPrivateHosts", &Resize::AllowPrivateHosts);
    write_only<std::int64_t>(c, "DownloadMaxBytes", &Resize::DownloadMaxBytes);
    write_only<std::int32_t>(c, "DownloadTimeout", &Resize::DownloadTimeout);
    write_only_boolean(c, "AutoOrient", &Resize::AutoOrient);
    write_only_boolean(c, "ColorConvert", &Resize::ColorConvert);

    c.def(
        "FileDownload",
        [](PyResize& self, py::object surl, std::optional<std::string> TargetFile) {
            Variant url = from_py(surl);
            return unlocked(self, [&](Resize& r) {
                return TargetFile ? r.FileDownload(url, *TargetFile) : r.FileDownload(url);
            });
        },
        py::arg("surl"), py::arg("TargetFile") = py::none(),
        "Downloads an http or https URL into ./test.jpg or TargetFile; raises tavrine.Error.");
    c.def("LoadSoucePic", method(&Resize::LoadSoucePic), py::arg("FilePath"));
    c.def("LoadImgMarkPic", method(&Resize::LoadImgMarkPic), py::arg("FilePath"));
    c.def(
        "LoadSourceBinary",
        [](PyResize& self, const py::buffer& data) {
            const py::buffer_info info = data.request();
            const auto* p = static_cast<const std::uint8_t*>(info.ptr);
            // Copied with the GIL held: a bytearray could change under a released one.
            const tavrine::Bytes bytes(p, p + info.size * info.itemsize);
            return to_py(unlocked(self, [&](Resize& r) { return r.LoadSourceBinary(bytes); }));
        },
        py::arg("data"), "Loads the source from bytes, bytearray or memoryview.");
    c.def(
        "GetSourceInfo",
        [](PyResize& self, py::object Width, py::object Height) {
            Variant w = from_py(Width), h = from_py(Height);
            const std::int32_t rc =
                unlocked(self, [&](Resize& r) { return r.GetSourceInfo(w, h); });
            return py::make_tuple(rc, to_py(w), to_py(h));
        },
        py::arg("Width") = py::none(), py::arg("Height") = py::none(),
        "-> (result, Width, Height)");
    c.def("OutputSpic", method(&Resize::OutputSpic), py::arg("strOutputPic"), py::arg("W"),
          py::arg("h"), py::arg("lngType"));
    c.def("OutputBinary", method(&Resize::OutputBinary), py::arg("W"), py::arg("h"),
          py::arg("lngType"));
    c.def("CropImage", method(&Resize::CropImage), py::arg("TargetFile"), py::arg("lLeft"),
          py::arg("lTop"), py::arg("lWidth"), py::arg("lHeight"));
    c.def(
        "AddTxtMark",
        [](PyResize& self, const PathArg& TargetFile, const std::string& strText,
           std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft, std::int32_t nTxtOpacity,
           std::int32_t nShadeColor, std::int32_t nShadeOpacity, std::int32_t nShadeAngle,
           std::int32_t nShadeDistance, std::int32_t nShadeBlur) {
            return unlocked(self, [&](Resize& r) {
                return r.AddTxtMark(TargetFile, strText, TextColor, lTop, lLeft, nTxtOpacity,
                                    nShadeColor, nShadeOpacity, nShadeAngle, nShadeDistance,
                                    nShadeBlur);
            });
        },
        py::arg("TargetFile"), py::arg("strText"),
          py::arg("TextColor"), py::arg("lTop"), py::arg("lLeft"), py::arg("nTxtOpacity") = 100,
          py::arg("nShadeColor") = 0, py::arg("nShadeOpacity") = 100,
          py::arg("nShadeAngle") = 45, py::arg("nShadeDistance") = 0,
          py::arg("nShadeBlur") = 0);
    c.def("AddImgMark", method(&Resize::AddImgMark), py::arg("TargetFile"), py::arg("lTop"),
          py::arg("lLeft"), py::arg("TransColor"), py::arg("nOpacity"));
    c.def("AddMulImgMark", method(&Resize::AddMulImgMark), py::arg("lTop"), py::arg("lLeft"),
          py::arg("TransColor"), py::arg("nOpacity"));
    c.def("SaveMulImgMark", method(&Resize::SaveMulImgMark), py::arg("TargetFile"));
    c.def(
        "RotateImg",
        [](PyResize& self, const PathArg& TargetFile, std::int32_t nAngle,
           std::int32_t bgColor, py::object autoSize) {
            const std::int16_t a = to_boolean(autoSize);
            return unlocked(self, [&](Resize& r) {
                return r.RotateImg(TargetFile, nAngle, bgColor, a);
            });
        },
        py::arg("TargetFile"), py::arg("nAngle"), py::arg("bgColor"),
        py::arg("autoSize") = true);
    c.def("ErrorInfo", method(&Resize::ErrorInfo));
    c.def("ErrorCause", method(&Resize::ErrorCause),
          "Why the failure ErrorInfo reports happened, in words; \"\" when there was none.");
    c.def("CopyRight", method(&Resize::CopyRight));
    c.def("Free", method(&Resize::Free));
}
