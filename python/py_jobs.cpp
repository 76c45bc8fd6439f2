// tavrine.thumbnail, crop, rotate, stamp_text and mark: the one-call jobs. Arguments are
// converted with the GIL held; the job runs without it.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "bytes_arg.hpp"
#include "gil.hpp"
#include "path_arg.hpp"
#include "tavrine/jobs.hpp"

namespace py = pybind11;
using namespace tavrine;

namespace {

// A picture argument: a file name (str, os.PathLike) or bytes-like. An immutable bytes object
// is read in place (it is kept alive for the call); other buffers are copied first, since
// their contents could change while the GIL is released.
struct PySource {
    // Keeps the caller's bytes object referenced while view points into its storage. It stays
    // empty for a copied buffer or a path.
    py::object held;
    // Owns the copied contents of any other buffer. view then points into this vector, so a
    // PySource must stay where it is, and alive, while a job reads from it.
    Bytes copy;
    std::string path;
    // Points into held's bytes or into copy and owns nothing itself.
    std::span<const std::uint8_t> view;
    // Tells empty picture bytes from a path: b"" gives a view of size 0, which on its own would
    // look the same as no view at all.
    bool in_memory = false;

    explicit PySource(const py::handle& o, const char* what) {
        // bytes must be tested before the buffer protocol, which it also supports; in the other
        // order every bytes argument would be copied.
        if (PyBytes_Check(o.ptr())) {
            held = py::reinterpret_borrow<py::object>(o);
            view = {reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(o.ptr())),
                    std::size_t(PyBytes_GET_SIZE(o.ptr()))};
            in_memory = true;
        } else if (PyObject_CheckBuffer(o.ptr())) {
            copy = bytes_of(o);
            view = copy;
            in_memory = true;
        } else {
            // A str has no buffer interface, so it arrives here with the path-like objects and
            // with everything unusable, such as None or a number.
            try {
                path = o.cast<PathArg>().value;
            } catch (const py::cast_error&) {
                // Only a failed conversion is reworded, with the argument's name in front. The
                // ValueError that PathArg's caster raises for a NUL inside the name is another
                // exception type and passes through unchanged.
                throw py::type_error(std::string(what) +
                                     " must be a file name (str, os.PathLike) or bytes-like");
            }
        }
    }
    // Touches no Python object, so it may be called while the GIL is released. The result for
    // bytes refers to this object's view and must not outlive it.
    Source source() const { return in_memory ? Source(view) : Source(path); }
};

// A colour argument: an int in the interface's order 0x00BBGGRR, or "#rgb", "#rrggbb" or a
// CSS colour name.
std::uint32_t colour_of(const py::handle& o, const char* what) {
    // The two forms order their digits differently: the text "#FF0000" is red, while the int
    // 0xFF0000 has its high byte in the blue place and is blue.
    if (py::isinstance<py::str>(o)) {
        const std::string text = o.cast<std::string>();
        if (auto c = ParseColor(text)) return *c;
        throw py::value_error(std::string(what) + ": '" + text +
                              "' is not #rgb, #rrggbb or a colour name");
    }
    // bool is a subclass of int in Python, so without the second test True would pass as the
    // colour 1, an almost black red. It falls through to the TypeError instead.
    if (py::isinstance<py::int_>(o) && !py::isinstance<py::bool_>(o)) {
        // Read as a signed 64-bit value so that negative numbers and those above 0xFFFFFF reach
        // the range test below instead of wrapping into a valid colour.
        const long long v = o.cast<long long>();
        if (v >= 0 && v <= 0xFFFFFF) return std::uint32_t(v);
        throw py::value_error(std::string(what) + " must be within 0..0xFFFFFF (0x00BBGGRR)");
    }
    throw py::type_error(std::string(what) + " must be an int 0x00BBGGRR or a colour name");
}

// None becomes an absent colour, which stays distinct from black, whose value is 0.
std::optional<std::uint32_t> optional_colour(const py::handle& o, const char* what) {
    if (o.is_none()) return std::nullopt;
    return colour_of(o, what);
}

// None is passed on as 0. A number is only converted here, and its range is not checked.
std::int32_t quality_of(const py::object& q) { return q.is_none() ? 0 : q.cast<std::int32_t>(); }

// limit_pixels, limit_output_pixels, limit_input_bytes, limit_scans (the command's
// --limit-* options; 0 lifts one, a negative one is a ValueError as the command refuses it,
// not a limit lifted by a slip); any other keyword is a TypeError.
PictureLimits limits_of(const py::kwargs& kw) {
    // Starts from the defaults of PictureLimits; a keyword that is not given leaves its field as
    // it is.
    PictureLimits l;
    for (const auto& [key, value] : kw) {
        const std::string name = py::str(key);
        // Converts the value only when a branch below calls it, so an unknown keyword is reported
        // as such even if its value is no number. The name goes into the message, since one check
        // serves all four limits.
        const auto whole = [&] {
            const std::int64_t v = value.cast<std::int64_t>();
            if (v < 0) throw py::value_error(name + " wants 0 or more, not " + std::to_string(v));
            return v;
        };
        if (name == "limit_pixels") {
            l.Pixels = whole();
        } else if (name == "limit_output_pixels") {
            l.OutputPixels = whole();
        } else if (name == "limit_input_bytes") {
            l.InputBytes = whole();
        } else if (name == "limit_scans") {
            // Goes through a Python int so that the narrowing to 32 bits is checked. A plain
            // conversion would turn 4294967296 into 0, and 0 lifts the limit; here the cast fails
            // instead.
            l.Scans = py::int_(whole()).cast<std::int32_t>();
        } else {
            // The bound functions collect their leftover keywords in kwargs, so a misspelt name of
            // any argument, not just of a limit, ends here instead of being ignored.
            throw py::type_error("unexpected keyword argument '" + name + "'");
        }
    }
    return l;
}

template <class O>
void set_common(O& o, const py::object& quality, bool auto_orient, bool keep_colours,
                const py::kwargs& limits) {
    // A template because the options of each job are a separate type; it relies only on these four
    // field names being the same in all of them.
    o.quality = quality_of(quality);
    o.auto_orient = auto_orient;
    // The sense is turned round: Python asks to keep the colours, the options ask to convert them.
    o.convert_colours = !keep_colours;
    o.limits = limits_of(limits);
}

// Runs job(output or null) without the GIL; bytes back, or None after writing output.
template <class Job>
py::object run(const py::object& output, Job job) {
    std::optional<std::string> out;
    // Converted before the GIL is released, as reading a path may call the object's __fspath__.
    // The string lives in this frame, so the pointer handed to the job is good for the whole call.
    if (!output.is_none()) out = output.cast<PathArg>().value;
    Bytes bytes;
    {
        // The inner block ends before the result is built, since making None or a bytes object
        // needs the GIL. If the job throws, unwinding out of the block takes the GIL back before
        // pybind11 turns the exception into a Python one.
        GilRelease nogil;
        bytes = job(out ? &*out : nullptr);
    }
    if (out) return py::none();
    // Copies the data into a new Python object, so bytes may go when this function returns.
    return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Both forms of one job: the file, or the bytes.
template <class Options, class F, class G>
py::object dispatch(const py::object& output, const PySource& src, const Options& o, F to_bytes,
                    G to_file) {
    // This body runs without the GIL and must use no Python object; src and o were filled in
    // beforehand. Capturing by reference is enough because run calls it before returning.
    return run(output, [&](const std::string* path) {
        if (path) {
            to_file(src.source(), o, *path);
            // A placeholder that run discards, since it returns None whenever there is a path.
            return Bytes{};
        }
        return to_bytes(src.source(), o);
    });
}

Fit fit_of(const py::object& fit, bool has_width, bool has_height) {
    if (fit.is_none()) {  // as the command picks
        // With neither side given this picks Width, for which sides_of then supplies 200. A height
        // alone gives Height, and both give Exact.
        return has_width && has_height ? Fit::Exact : has_height ? Fit::Height : Fit::Width;
    }
    const std::string name = fit.cast<std::string>();
    // Names are compared exactly, so "Width" or an empty string is refused below rather than taken
    // as the default.
    static const std::pair<const char*, Fit> kFits[] = {{"exact", Fit::Exact},
                                                        {"width", Fit::Width},
                                                        {"height", Fit::Height},
                                                        {"scale", Fit::Scale},
                                                        {"inside", Fit::Inside}};
    for (const auto& [n, f] : kFits) {
        if (name == n) return f;
    }
    throw py::value_error("fit must be 'width', 'height', 'exact', 'scale' or 'inside', not '" +
                          name + "'");
}

// Width and height for the fit, with the command's defaults; a side the fit needs and that is
// missing is a ValueError.
void sides_of(ThumbnailOptions& o, const py::object& width, const py::object& height) {
    // Reads o.fit, so the fit must be set first. Optionals keep a missing side apart from an
    // explicit 0: width=0 counts as given here and is passed on.
    std::optional<float> w, h;
    if (!width.is_none()) w = width.cast<float>();
    if (!height.is_none()) h = height.cast<float>();
    switch (o.fit) {
        case Fit::Scale:
            // With no factor both become 0.5. With one, the other copies it, so width=0.25 alone
            // scales both sides by 0.25. When both are given they stay independent.
            if (!w && !h) w = h = 0.5f;
            if (!w) w = h;
            if (!h) h = w;
            break;
        case Fit::Width:
            if (!w) w = 200;
            break;
        case Fit::Height:
            if (!h) throw py::value_error("fit='height' needs a height");
            break;
        case Fit::Exact:
            if (!w || !h) throw py::value_error("fit='exact' needs a width and a height");
            break;
        // One side is enough. The other one stays missing and is handed on as 0 below.
        case Fit::Inside:
            if (!w && !h) throw py::value_error("fit='inside' needs a width or a height");
            break;
    }
    // A side that is still missing becomes 0. A side the fit does not need is not dropped: with
    // Fit::Width a given height is passed on too.
    o.width = w.value_or(0);
    o.height = h.value_or(0);
}

MarkLayer layer_of(const py::handle& item, const py::object& x, const py::object& y,
                   const py::object& key, const py::object& opacity,
                   std::vector<PySource>& sources) {
    py::object picture = py::reinterpret_borrow<py::object>(item);
    // Start from the values shared by the whole call; a dict replaces just those it contains. With
    // x=10 for the call, a mark {'mark': m, 'y': 5} is placed at x 10 and y 5.
    py::object ix = x, iy = y, ikey = key, iop = opacity;
    if (py::isinstance<py::dict>(item)) {
        const py::dict d = py::reinterpret_borrow<py::dict>(item);
        // All keys are checked before any is used, so a misspelt 'opacity' is an error and not a
        // mark silently laid with the shared value.
        for (const auto& kv : d) {
            const std::string k = kv.first.cast<std::string>();
            if (k != "mark" && k != "x" && k != "y" && k != "key" && k != "opacity")
                throw py::value_error("a mark has 'mark', 'x', 'y', 'key' and 'opacity', not '" +
                                      k + "'");
        }
        if (!d.contains("mark")) throw py::value_error("a mark given as a dict needs 'mark'");
        picture = d["mark"];
        if (d.contains("x")) ix = d["x"];
        if (d.contains("y")) iy = d["y"];
        // Presence counts, not the value: 'key': None in a dict switches off a key colour given
        // for the whole call.
        if (d.contains("key")) ikey = d["key"];
        if (d.contains("opacity")) iop = d["opacity"];
    }
    // The caller's vector owns the picture data, because the returned layer may refer to it and is
    // used long after this function ends. The caller must have reserved room, so that adding a
    // later mark does not move the earlier entries.
    sources.emplace_back(picture, "mark");
    // The shared values are converted here, once for each mark that uses them, so a bad shared x
    // raises an error only if some mark does not bring its own.
    return MarkLayer{sources.back().source(), ix.cast<std::int32_t>(), iy.cast<std::int32_t>(),
                     optional_colour(ikey, "key"), iop.cast<std::int32_t>()};
}

}  // namespace

// Each function registered here converts its arguments into plain C++ values while it holds the
// GIL, and only then releases it for the work. The trailing kwargs carry the limits.
void init_jobs(py::module_& m) {
    m.def(
        "probe",
        [](const py::object& src, const py::kwargs& limits) {
            const PySource s(src, "src");
            const PictureLimits l = limits_of(limits);
            // Declared outside the block without the GIL, so that the dict can be filled from it
            // once the GIL is held again.
            PictureInfo info;
            {
                GilRelease nogil;
                info = Probe(s.source(), l);
            }
            py::dict d;
            d["format"] = info.format;
            d["width"] = info.width;
            d["height"] = info.height;
            d["bit_depth"] = info.bit_depth;
            d["bits_per_pixel"] = info.bits_per_pixel;
            d["alpha"] = info.alpha;
            d["orientation"] = info.orientation;
            return d;
        },
        py::arg("src"),
        "What the header of src (a file name or bytes) says, the pixels not decoded: a dict\n"
        "with format, width and height (as stored), bit_depth (per sample), bits_per_pixel,\n"
        "alpha and orientation (EXIF, 1 to 8; 5 to 8 swap the sides). Raises Error (481 and the\n"
        "cause for what is no picture, or is beyond limit_pixels, limit_input_bytes or\n"
        "limit_scans, the limits of the one-call functions).");

    m.def(
        "thumbnail",
        [](const py::object& src, const py::object& width, const py::object& height,
           const py::object& fit, bool enlarge, const py::object& quality, bool auto_orient,
           bool keep_colours, const py::object& output, const py::kwargs& limits) {
            const PySource s(src, "src");
            ThumbnailOptions o;
            // The fit is settled before the sides, because sides_of chooses its defaults and its
            // errors by it.
            o.fit = fit_of(fit, !width.is_none(), !height.is_none());
            sides_of(o, width, height);
            o.enlarge = enlarge;
            set_common(o, quality, auto_orient, keep_colours, limits);
            // Thumbnail is overloaded, so its name alone does not say which function is meant. The
            // first cast picks the form that returns the JPEG bytes, the second the one that also
            // takes a file name.
            return dispatch(output, s, o, py::overload_cast<const Source&, const ThumbnailOptions&>(&Thumbnail),
                            py::overload_cast<const Source&, const ThumbnailOptions&, const std::string&>(&Thumbnail));
        },
        py::arg("src"), py::arg("width") = py::none(), py::arg("height") = py::none(), py::kw_only(),
        py::arg("fit") = py::none(), py::arg("enlarge") = true, py::arg("quality") = py::none(),
        py::arg("auto_orient") = true, py::arg("keep_colours") = false,
        py::arg("output") = py::none(),
        "A thumbnail of src (a file name or bytes) as JPEG bytes, or written to output.\n"
        "fit: 'width' (the given width, height in proportion; 200 when no size is given),\n"
        "'height', 'exact', 'scale' (width and height are factors) or 'inside' (the largest\n"
        "size inside width x height); by default 'exact' with both sizes, 'height' with the\n"
        "height only, else 'width'. enlarge=False: never larger than the source.");

    m.def(
        "crop",
        [](const py::object& src, std::int32_t width, std::int32_t height, std::int32_t left,
           std::int32_t top, const py::object& quality, bool auto_orient, bool keep_colours,
           const py::object& output, const py::kwargs& limits) {
            const PySource s(src, "src");
            // Filled by position: the corner comes first here, while the Python signature lists
            // width and height first. Swapping them would still compile, as all four have the same
            // type.
            CropOptions o{left, top, width, height};
            set_common(o, quality, auto_orient, keep_colours, limits);
            return dispatch(output, s, o, py::overload_cast<const Source&, const CropOptions&>(&Crop),
                            py::overload_cast<const Source&, const CropOptions&, const std::string&>(&Crop));
        },
        py::arg("src"), py::kw_only(), py::arg("width"), py::arg("height"), py::arg("left") = 0,
        py::arg("top") = 0, py::arg("quality") = py::none(), py::arg("auto_orient") = true,
        py::arg("keep_colours") = false, py::arg("output") = py::none(),
        "The width x height rectangle of src at (left, top), without scaling, as JPEG.");

    m.def(
        "rotate",
        [](const py::object& src, std::int32_t angle, const py::object& background,
           bool keep_size, const py::object& quality, bool auto_orient, bool keep_colours,
           const py::object& output, const py::kwargs& limits) {
            const PySource s(src, "src");
            RotateOptions o;
            o.angle = angle;
            // Has to be a colour: None raises a TypeError here, unlike the optional colours of the
            // other jobs.
            o.background = colour_of(background, "background");
            o.keep_size = keep_size;
            set_common(o, quality, auto_orient, keep_colours, limits);
            return dispatch(output, s, o, py::overload_cast<const Source&, const RotateOptions&>(&Rotate),
                            py::overload_cast<const Source&, const RotateOptions&, const std::string&>(&Rotate));
        },
        py::arg("src"), py::arg("angle"), py::kw_only(), py::arg("background") = "#FFFFFF",
        py::arg("keep_size") = false, py::arg("quality") = py::none(),
        py::arg("auto_orient") = true, py::arg("keep_colours") = false,
        py::arg("output") = py::none(),
        "src turned by angle degrees clockwise, on the background colour, as JPEG.");

    m.def(
        "stamp_text",
        [](const py::object& src, const std::string& text, std::int32_t x, std::int32_t y,
           const py::object& color, std::int32_t opacity, const py::object& font,
           std::int32_t size, std::int32_t width, std::int32_t rotate, bool bold, bool italic,
           bool underline, bool strike, const py::object& outline, std::int16_t outline_width,
           const py::object& shade, std::int32_t shade_opacity, std::int32_t shade_angle,
           std::int32_t shade_distance, std::int32_t shade_blur, const py::object& quality,
           bool auto_orient, bool keep_colours, const py::object& output, const py::kwargs& limits) {
            const PySource s(src, "src");
            TextOptions o;
            o.text = text;
            o.x = x;
            o.y = y;
            o.color = colour_of(color, "color");
            o.opacity = opacity;
            // None leaves the font that TextOptions starts with.
            if (!font.is_none()) o.font = font.cast<std::string>();
            o.size = size;
            o.width = width;
            o.rotate = rotate;
            o.bold = bold;
            o.italic = italic;
            o.underline = underline;
            o.strike = strike;
            // None means no outline colour at all, whereas shade below must be given a colour and
            // has black as its default.
            o.outline = optional_colour(outline, "outline");
            o.outline_width = outline_width;
            o.shade = colour_of(shade, "shade");
            o.shade_opacity = shade_opacity;
            o.shade_angle = shade_angle;
            o.shade_distance = shade_distance;
            o.shade_blur = shade_blur;
            set_common(o, quality, auto_orient, keep_colours, limits);
            return dispatch(output, s, o, py::overload_cast<const Source&, const TextOptions&>(&StampText),
                            py::overload_cast<const Source&, const TextOptions&, const std::string&>(&StampText));
        },
        py::arg("src"), py::arg("text"), py::kw_only(), py::arg("x") = 10, py::arg("y") = 10,
        py::arg("color") = "#FFFFFF", py::arg("opacity") = 100, py::arg("font") = py::none(),
        py::arg("size") = 0, py::arg("width") = 0, py::arg("rotate") = 0,
        py::arg("bold") = false, py::arg("italic") = false, py::arg("underline") = false,
        py::arg("strike") = false, py::arg("outline") = py::none(),
        py::arg("outline_width") = 1, py::arg("shade") = "#000000",
        py::arg("shade_opacity") = 100, py::arg("shade_angle") = 45,
        py::arg("shade_distance") = 0, py::arg("shade_blur") = 0,
        py::arg("quality") = py::none(), py::arg("auto_orient") = true,
        py::arg("keep_colours") = false, py::arg("output") = py::none(),
        "src stamped with one line of text at (x, y), at its own size, as JPEG.");

    m.def(
        "mark",
        [](const py::object& src, const py::object& marks, const py::object& x,
           const py::object& y, const py::object& key, const py::object& opacity,
           const py::object& quality, bool auto_orient, bool keep_colours,
           const py::object& output, const py::kwargs& limits) {
            const PySource s(src, "src");
            // Declared in this frame so that the pictures behind the layers live until dispatch
            // has returned.
            std::vector<PySource> sources;
            MarkOptions o;
            // Tells one mark from a collection of them. The test is needed because str, bytes and
            // dict can be iterated too: "a.png" would otherwise become five marks named by its
            // letters, and bytes a row of integers.
            const bool one = PyBytes_Check(marks.ptr()) || PyObject_CheckBuffer(marks.ptr()) ||
                             py::isinstance<py::str>(marks) || py::isinstance<py::dict>(marks) ||
                             py::hasattr(marks, "__fspath__");
            // Gathered first so that their number is known before any layer is made, which also
            // lets a generator serve as marks. Each entry holds a reference, since an item that a
            // generator yields may have no other owner.
            std::vector<py::object> items;
            if (one) {
                items.push_back(marks);
            } else {
                for (const py::handle& item : marks) items.push_back(py::reinterpret_borrow<py::object>(item));
            }
            sources.reserve(items.size());  // the layers point into these
            // Layers are added in the order given, and a fault in any mark raises before the job
            // starts.
            for (const py::object& item : items)
                o.marks.push_back(layer_of(item, x, y, key, opacity, sources));
            set_common(o, quality, auto_orient, keep_colours, limits);
            return dispatch(output, s, o, py::overload_cast<const Source&, const MarkOptions&>(&Mark),
                            py::overload_cast<const Source&, const MarkOptions&, const std::string&>(&Mark));
        },
        py::arg("src"), py::arg("marks"), py::kw_only(), py::arg("x") = 0, py::arg("y") = 0,
        py::arg("key") = py::none(), py::arg("opacity") = 100, py::arg("quality") = py::none(),
        py::arg("auto_orient") = true, py::arg("keep_colours") = false,
        py::arg("output") = py::none(),
        "src with one or several mark pictures laid on it, as JPEG. marks: a mark (file name or\n"
        "bytes) or a list of them, each possibly a dict {'mark': ..., 'x', 'y', 'key',\n"
        "'opacity'}; x, y, key (a colour left out of the mark) and opacity apply to marks that\n"
        "do not give their own.");
}
