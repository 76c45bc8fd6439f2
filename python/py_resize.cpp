// tavrine.Resize: the members under their interface names; the twelve properties write-only.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "bytes_arg.hpp"
#include "gil.hpp"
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

// Runs f on the wrapped object and returns its result by value, so a member that returns a
// reference has its result copied out while the lock is still held. f must not touch Python
// objects, so callers convert arguments before this call and results after it.
template <class F>
auto unlocked(PyResize& self, F&& f) {
    // Being declared first, it is destroyed last: the mutex is free before this thread waits to
    // get the GIL back.
    GilRelease nogil;
    // A nested call from the same thread enters at once and only raises the lock count; other
    // threads stay out until the outermost call returns.
    std::lock_guard lock(self.mu);
    return f(self.r);
}

// Picks the Python type from the alternative the Variant holds; std::visit needs a matching
// overload for every alternative. It creates Python objects, so it must run with the GIL held,
// outside the callable given to unlocked.
py::object to_py(const Variant& v) {
    struct Visitor {
        py::object operator()(std::monostate) const { return py::none(); }
        // This is also the alternative from_py makes of a bool, so a True that goes in and is
        // handed back unchanged arrives as an int, not as a bool.
        py::object operator()(std::int16_t n) const { return py::int_(n); }
        py::object operator()(std::int32_t n) const { return py::int_(n); }
        // The text must be UTF-8; py::str raises when it cannot decode the bytes.
        py::object operator()(const std::string& s) const { return py::str(s); }
        py::object operator()(const tavrine::Bytes& b) const {
            return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
        }
    };
    return std::visit(Visitor{}, v);
}

// The way back from to_py, with bool and bytearray accepted as well. It reads Python objects, so
// it needs the GIL, and the order of its tests matters. The result holds copies and may be used
// after the GIL is released.
Variant from_py(const py::handle& o) {
    if (o.is_none()) return {};
    // Tested before int because Python's bool is a subclass of int: True would otherwise become a
    // 32-bit 1 instead of the 16-bit kTrue.
    if (py::isinstance<py::bool_>(o))
        return std::int16_t(o.cast<bool>() ? tavrine::kTrue : tavrine::kFalse);
    // An int that does not fit 32 bits, such as 2147483648, makes the cast throw; it is not
    // truncated.
    if (py::isinstance<py::int_>(o)) return o.cast<std::int32_t>();
    if (py::isinstance<py::str>(o)) return o.cast<std::string>();
    if (py::isinstance<py::bytes>(o) || py::isinstance<py::bytearray>(o)) {
        // Either way the contents are copied into s, so later changes to a bytearray do not reach
        // the Variant.
        const std::string s = py::isinstance<py::bytes>(o)
                                  ? o.cast<std::string>()
                                  : std::string(py::bytearray(o.cast<py::object>()));
        return tavrine::Bytes(s.begin(), s.end());
    }
    throw py::type_error("expected None, int, str or bytes");
}

// A Boolean of the interface: True is -1, False 0; an int is taken as the 16-bit value itself.
std::int16_t to_boolean(const py::handle& o) {
    // Without this branch True would be cast as the int 1 and not become kTrue.
    if (py::isinstance<py::bool_>(o)) return o.cast<bool>() ? tavrine::kTrue : tavrine::kFalse;
    // Nothing is normalised: 1 stays 1. A value outside 16 bits, such as 40000, or an object that
    // is not a number makes the cast throw.
    return o.cast<std::int16_t>();
}

// Every String parameter of the members bound through method() is a file name.
template <class A>
struct PyArg {
    using type = A;
};
// Makes pybind11 convert the argument as a PathArg. The member itself still wants a string, so
// method() relies on PathArg converting to one implicitly when it passes the argument on.
template <>
struct PyArg<const std::string&> {
    using type = const PathArg&;
};

// A member bound under its interface name and arguments: GIL released, the object locked, a
// Variant result converted.
template <class R, class... A>
auto method(R (Resize::*f)(A...)) {
    // PyArg rewrites the parameter list type by type: a member taking (const std::string&,
    // std::int32_t) gives a lambda taking (PyResize&, const PathArg&, std::int32_t). The member
    // pointer is captured by value because the lambda outlives this call.
    return [f](PyResize& self, typename PyArg<A>::type... a) {
        // The result is complete before the lock is dropped, and the GIL is back when the next
        // line looks at it. R cannot be void here.
        R result = unlocked(self, [&](Resize& r) { return (r.*f)(a...); });
        // It has to be if constexpr: the branches return different types, and with a plain if the
        // lambda's return type could not be deduced.
        if constexpr (std::is_same_v<R, Variant>) {
            return to_py(result);
        } else {
            return result;
        }
    };
}
// A pointer to a const member does not match the template above, so const members without
// arguments get this one. It returns R as it is, with no Variant conversion.
template <class R>
auto method(R (Resize::*f)() const) {
    return [f](PyResize& self) { return unlocked(self, [&](Resize& r) { return (r.*f)(); }); };
}

// A write-only property: reading raises AttributeError; a written In goes through convert to
// the setter.
template <class In, class T, class Convert>
void write_only(py::class_<PyResize>& c, const char* name, void (Resize::*set)(T),
                Convert convert, const char* doc) {
    // Built once at binding time and captured by value, because the getter runs long after this
    // function has returned.
    const std::string message = std::string(name) + " is write-only";
    c.def_property(
        name, [message](py::object) -> py::object { throw py::attribute_error(message); },
        [set, convert](PyResize& self, In v) {
            // Runs while the GIL is held, since convert may read a Python object as to_boolean
            // does. Only the finished C++ value goes into the unlocked part.
            const auto value = convert(v);
            unlocked(self, [&](Resize& r) { (r.*set)(value); });
        },
        doc);
}

// The form for setters whose Python value needs no conversion, so In and T are the same type. The
// lambda returns by value, which drops the reference: for const std::string& the setter works on a
// separate copy of the text.
template <class T>
void write_only(py::class_<PyResize>& c, const char* name, void (Resize::*set)(T),
                const char* doc) {
    write_only<T>(c, name, set, [](T v) { return v; }, doc);
}

// Takes the value as a py::object so that to_boolean sees the original bool. Declared as
// std::int16_t, the property would receive True as 1, because pybind11 would convert it first.
void write_only_boolean(py::class_<PyResize>& c, const char* name,
                        void (Resize::*set)(std::int16_t), const char* doc) {
    write_only<py::object>(c, name, set, [](const py::object& v) { return to_boolean(v); }, doc);
}

}  // namespace

// Members are bound in three ways. Setters go through write_only, and members whose arguments
// convert one for one go through method(). The rest have a lambda of their own, because an
// argument has to be converted under the GIL first, may be left out, or is a string that is not a
// file name.
void init_resize(py::module_& m) {
    py::class_<PyResize> c(
        m, "Resize",
        "The thumbnail and watermark component: load a picture, write JPEG.\n\n"
        "Loading and writing are a sequence: use one object per request or thread. Shared\n"
        "code (a web service) uses the one-call functions thumbnail, crop, rotate, stamp_text\n"
        "and mark instead.");
    c.def(py::init<>());

    // The type given here must be exactly the setter's parameter type, since the setter is matched
    // as void (Resize::*)(T). A different type fails to compile and is not converted silently.
    write_only<std::int32_t>(c, "Quality", &Resize::Quality,
        "Write-only int: JPEG quality 1..100 handed to every encoder the object makes; a value\noutside 1..100 (or none set) leaves the encoder at its default, 75.");
    // A face name is plain text, so it stays a std::string; the switch to PathArg happens only in
    // method().
    write_only<const std::string&>(c, "TxtMarkFont", &Resize::TxtMarkFont,
        "Write-only str: face name of the text watermark's font; empty means the default, 宋体\n(a Song face).");
    write_only<std::int32_t>(c, "TxtMarkWidth", &Resize::TxtMarkWidth,
        "Write-only int: average character width of the text watermark, in quarters of a pixel\n(4 x N pixels); 0 takes the face's own.");
    write_only<std::int32_t>(c, "TxtMarkHeight", &Resize::TxtMarkHeight,
        "Write-only int: character height of the text watermark, in quarters of a pixel\n(4 x N pixels); 0 takes the face's own.");
    write_only<std::int32_t>(c, "MarkRotate", &Resize::MarkRotate,
        "Write-only int: angle of the text watermark, degrees counter-clockwise about its\nreference point.");
    write_only_boolean(c, "TxtMarkItalic", &Resize::TxtMarkItalic,
                       "Write-only bool: draw the text watermark in italics.");
    write_only_boolean(c, "TxtMarkUnderline", &Resize::TxtMarkUnderline,
                       "Write-only bool: underline the text watermark.");
    write_only_boolean(c, "TxtMarkStrikethrough", &Resize::TxtMarkStrikethrough,
                       "Write-only bool: strike the text watermark through.");
    write_only_boolean(c, "TxtMarkBond", &Resize::TxtMarkBond,
                       "Write-only bool: draw the text watermark in bold.");
    write_only_boolean(c, "TxtMarkOutlineVisible", &Resize::TxtMarkOutlineVisible,
                       "Write-only bool: draw the text watermark with an outline of TxtMarkOutlineColor.");
    write_only<std::int32_t>(c, "TxtMarkOutlineColor", &Resize::TxtMarkOutlineColor,
        "Write-only int: colour of the text outline, 0x00BBGGRR (red in the low byte).");
    // The 16-bit parameter limits what Python can pass: 40000 raises TypeError before the setter
    // is called.
    write_only<std::int16_t>(c, "TxtMarkOutlineWidth", &Resize::TxtMarkOutlineWidth,
        "Write-only int: width of the text outline's pen, pixels.");
    // 64 bits wide, so a limit above 2147483647 can be set.
    write_only<std::int64_t>(c, "LimitPixels", &Resize::LimitPixels,
        "Write-only int: the most pixels (width x height) a decoded picture may have\n(268402689 at first; 0 lifts the limit). A picture beyond it is refused with its cause.");
    write_only<std::int64_t>(c, "LimitOutputPixels", &Resize::LimitOutputPixels,
        "Write-only int: the most pixels an output or canvas may have (268402689 at first; 0\nlifts the limit); beyond it a call fails with 7 before allocating.");
    write_only<std::int64_t>(c, "LimitInputBytes", &Resize::LimitInputBytes,
        "Write-only int: the most bytes a picture file or byte string may have (256 MiB at\nfirst; 0 lifts the limit).");
    write_only<std::int32_t>(c, "LimitScans", &Resize::LimitScans,
        "Write-only int: the most scans a progressive JPEG may have (100 at first; 0 lifts the\nlimit).");
    write_only_boolean(c, "AllowPrivateHosts", &Resize::AllowPrivateHosts,
                       "Write-only bool: let downloads connect to loopback, private, link-local and\nunspecified addresses (False at first: they are refused, redirects included).");
    write_only<std::int64_t>(c, "DownloadMaxBytes", &Resize::DownloadMaxBytes,
        "Write-only int: the most bytes a download may bring (64 MiB at first; 0 lifts the\ncap).");
    write_only<std::int32_t>(c, "DownloadTimeout", &Resize::DownloadTimeout,
        "Write-only int: seconds a whole download may take (60 at first; 0 lifts the bound).");
    write_only_boolean(c, "AutoOrient", &Resize::AutoOrient,
                       "Write-only bool: turn the decoded source upright by its EXIF orientation before\nany step, so sizes and positions refer to the upright picture (False at first). Mark\npictures are taken as stored.");
    write_only_boolean(c, "ColorConvert", &Resize::ColorConvert,
                       "Write-only bool: convert a picture with an embedded ICC profile to sRGB when it is\ndecoded (True at first); False takes the numbers as stored.");

    c.def(
        "FileDownload",
        [](PyResize& self, py::object surl, std::optional<PathArg> TargetFile) {
            // Built while the GIL is held. A None, int or bytes value also gets through and is
            // left for FileDownload to judge; a type from_py does not know raises TypeError here,
            // before any download starts.
            Variant url = from_py(surl);
            return unlocked(self, [&](Resize& r) {
                // When TargetFile is None or left out, the member is called with the URL alone, so
                // the default file name is kept in one place, outside this binding.
                return TargetFile ? r.FileDownload(url, TargetFile->value) : r.FileDownload(url);
            });
        },
        py::arg("surl"), py::arg("TargetFile") = py::none(),
        "Downloads surl (an http or https URL, str) into the file TargetFile, by default\n"
        "test.jpg in the current working directory; a failed download leaves no file.\n"
        "Returns True; raises tavrine.Error (number, description) when the URL is refused or\n"
        "the download fails.");
    c.def("LoadSoucePic", method(&Resize::LoadSoucePic), py::arg("FilePath"),
          "Reads the whole file FilePath (str) as the source picture of the methods that\n"
          "follow; each of them decodes it afresh. Returns None; a file that cannot be read\n"
          "leaves the reason in ErrorInfo() (and shows a notice).");
    c.def("LoadImgMarkPic", method(&Resize::LoadImgMarkPic), py::arg("FilePath"),
          "Reads the whole file FilePath (str) as the mark picture of AddImgMark and\n"
          "AddMulImgMark. Returns None; a failure leaves the reason in ErrorInfo().");
    c.def(
        "LoadSourceBinary",
        [](PyResize& self, const py::buffer& data) {
            // Copied with the GIL held: a bytearray could change under a released one.
            const tavrine::Bytes bytes = bytes_of(data);
            // to_py wraps the whole unlocked call because it makes Python objects, which needs the
            // GIL back.
            return to_py(unlocked(self, [&](Resize& r) { return r.LoadSourceBinary(bytes); }));
        },
        py::arg("data"), "Loads the source from bytes, bytearray or memoryview.");
    c.def(
        "GetSourceInfo",
        [](PyResize& self, py::object Width, py::object Height) {
            // w and h stand in for variables passed by reference: they start as the caller's
            // values, the member may overwrite them, and the tuple carries them back. The Python
            // objects passed in are not changed. With Width=5 and a source that cannot be decoded,
            // the result is (0, 5, None).
            Variant w = from_py(Width), h = from_py(Height);
            const std::int32_t rc =
                unlocked(self, [&](Resize& r) { return r.GetSourceInfo(w, h); });
            return py::make_tuple(rc, to_py(w), to_py(h));
        },
        py::arg("Width") = py::none(), py::arg("Height") = py::none(),
        "Decodes the source picture and measures it. Width and Height stand for the\n"
        "variables the method writes; it returns (result, Width, Height): (1, width,\n"
        "height) in pixels, or (0, Width, Height) unchanged with the reason in ErrorInfo().");
    // method() carries only types, so the py::arg names must follow the C++ parameter order.
    // Swapping two names of the same type would still compile and would silently cross the keyword
    // arguments.
    c.def("OutputSpic", method(&Resize::OutputSpic), py::arg("strOutputPic"), py::arg("W"),
          py::arg("h"), py::arg("lngType"),
          "Writes a thumbnail of the source picture as the JPEG file strOutputPic (str; an\n"
          "existing file there is replaced). W and h (float) are the width and height in\n"
          "pixels, or in size mode 3 factors of the source's sides (0.5 halves them).\n"
          "lngType is the size mode: 0 (SIZE_EXACT) W x h; 1 (SIZE_FIXED_WIDTH) W wide, the\n"
          "height in proportion; 2 (SIZE_FIXED_HEIGHT) h high, the width in proportion;\n"
          "3 (SIZE_SCALE) W and h times the source's width and height. Returns 1 when\n"
          "written, 0 on failure (the reason in ErrorInfo(); no file is left).");
    c.def("OutputBinary", method(&Resize::OutputBinary), py::arg("W"), py::arg("h"),
          py::arg("lngType"),
          "Makes a thumbnail as OutputSpic does and returns the JPEG as bytes (None on\n"
          "failure, the reason in ErrorInfo()). W and h are whole numbers: pixels, or in mode\n"
          "3 whole factors of the source's sides. lngType: the size mode 0..3 as for\n"
          "OutputSpic.");
    c.def("CropImage", method(&Resize::CropImage), py::arg("TargetFile"), py::arg("lLeft"),
          py::arg("lTop"), py::arg("lWidth"), py::arg("lHeight"),
          "Writes the lWidth x lHeight rectangle of the source picture whose top left corner\n"
          "is lLeft, lTop pixels from the picture's left and top as the JPEG file TargetFile\n"
          "(replaced if it exists). Returns 1 when written, 0 on failure.");
    // Not bound through method(), which would treat strText as a file name too; it is text to draw
    // and has to arrive unchanged.
    c.def(
        "AddTxtMark",
        [](PyResize& self, const PathArg& TargetFile, const std::string& strText,
           std::int32_t TextColor, std::int32_t lTop, std::int32_t lLeft, std::int32_t nTxtOpacity,
           std::int32_t nShadeColor, std::int32_t nShadeOpacity, std::int32_t nShadeAngle,
           std::int32_t nShadeDistance, std::int32_t nShadeBlur) {
            return unlocked(self, [&](Resize& r) {
                // Passed on by position, and most of these are plain 32-bit ints, so the compiler
                // cannot notice two that are swapped. lTop comes before lLeft, as in the Python
                // signature.
                return r.AddTxtMark(TargetFile, strText, TextColor, lTop, lLeft, nTxtOpacity,
                                    nShadeColor, nShadeOpacity, nShadeAngle, nShadeDistance,
                                    nShadeBlur);
            });
        },
        py::arg("TargetFile"), py::arg("strText"),
          py::arg("TextColor"), py::arg("lTop"), py::arg("lLeft"), py::arg("nTxtOpacity") = 100,
          py::arg("nShadeColor") = 0, py::arg("nShadeOpacity") = 100,
          py::arg("nShadeAngle") = 45, py::arg("nShadeDistance") = 0,
          py::arg("nShadeBlur") = 0,
          "Writes the source picture stamped with one line of text strText (str) as the JPEG\n"
          "file TargetFile. TextColor: colour 0x00BBGGRR. lTop, lLeft: y and x in pixels of\n"
          "the text's reference point. nTxtOpacity: opacity of text and shade, per cent.\n"
          "nShadeColor: colour of the drop shade. nShadeOpacity: the shade's opacity, per\n"
          "cent. nShadeAngle: direction of the shade's offset, degrees clockwise from the\n"
          "right. nShadeDistance: that offset, pixels (0: the shade lies under the text).\n"
          "nShadeBlur: extra blurred passes of the shade. Font and style come from the TxtMark*\n"
          "and MarkRotate properties. Returns 1 when written, 0 on failure.");
    // The arguments are handed over in the order given, with no swap of the two positions. The
    // colour order differs from AddTxtMark: pure red is 0xFF0000 as TransColor but 0x0000FF as
    // TextColor.
    c.def("AddImgMark", method(&Resize::AddImgMark), py::arg("TargetFile"), py::arg("lTop"),
          py::arg("lLeft"), py::arg("TransColor"), py::arg("nOpacity"),
          "Writes the source picture with the mark picture (LoadImgMarkPic) laid over it as\n"
          "the JPEG file TargetFile. Mind the names: lTop is the x of the mark's left edge and\n"
          "lLeft the y of its top edge, pixels. TransColor: the mark's pixel value left out,\n"
          "0x00RRGGBB (red in bits 16-23). nOpacity: the mark's opacity, per cent. Returns 1\n"
          "when written, 0 on failure.");
    // The canvas lives in the object between calls, while the lock covers just one call. Another
    // thread using the same object can load a different mark or save in between, so a sequence of
    // marks needs an object of its own.
    c.def("AddMulImgMark", method(&Resize::AddMulImgMark), py::arg("lTop"), py::arg("lLeft"),
          py::arg("TransColor"), py::arg("nOpacity"),
          "Lays the loaded mark picture over the object's canvas (made from the source picture\n"
          "by the first call) and writes nothing; arguments as for AddImgMark. Load another\n"
          "mark and call again to add it; SaveMulImgMark writes the result. Returns 1, or 0 on\n"
          "failure.");
    c.def("SaveMulImgMark", method(&Resize::SaveMulImgMark), py::arg("TargetFile"),
          "Writes the canvas with every mark AddMulImgMark laid so far as the JPEG file\n"
          "TargetFile. Returns 1 when written, 0 on failure.");
    c.def(
        "RotateImg",
        [](PyResize& self, const PathArg& TargetFile, std::int32_t nAngle,
           std::int32_t bgColor, py::object autoSize) {
            // Converted before the GIL is released, because it reads a Python object. The default
            // is a real bool, so it arrives as kTrue; an int keeps its own value.
            const std::int16_t a = to_boolean(autoSize);
            return unlocked(self, [&](Resize& r) {
                return r.RotateImg(TargetFile, nAngle, bgColor, a);
            });
        },
        py::arg("TargetFile"), py::arg("nAngle"), py::arg("bgColor"),
        py::arg("autoSize") = true,
        "Writes the source picture turned by nAngle degrees (positive clockwise as shown, any\n"
        "value) as the JPEG file TargetFile. bgColor: colour 0x00BBGGRR of the corners the\n"
        "picture leaves. autoSize: True makes the output the bounding box of the turned\n"
        "picture, False keeps the picture's size. Returns 1 when written, 0 on failure.");
    // Read in a separate locked call after the failing one, so on a shared object another thread's
    // failure may already have replaced the text.
    c.def("ErrorInfo", method(&Resize::ErrorInfo),
          "The text of the most recent failure, \"number:description\" or a fixed message; a\n"
          "later success does not clear it.");
    c.def("ErrorCause", method(&Resize::ErrorCause),
          "Why the failure ErrorInfo reports happened, in words; \"\" when there was none.");
    c.def("CopyRight", method(&Resize::CopyRight),
          "The product banner: two lines, each ended by CR LF.");
    // Takes the same lock as the other members, so it waits for a call running in another thread
    // and does not release surfaces in the middle of it. The recursive lock does not hold back a
    // handler that calls it from inside a running member.
    c.def("Free", method(&Resize::Free),
          "Releases the object's drawing surfaces and canvas; loading, GetSourceInfo and\n"
          "ErrorInfo still work afterwards. Returns 1.");
}
