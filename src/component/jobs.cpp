// The one-call jobs: a Resize per call, loaded from a file or bytes, running one method's
// drawing body with delivery to bytes or a file.
#include "tavrine/jobs.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "component/failures.hpp"
#include "component/files.hpp"
#include "component/methods.hpp"
#include "platform/quiet.hpp"
#include "tavrine/resize.hpp"

namespace tavrine {
namespace {

// The failure of a job as the Error it raises: the method's number and text (the fixed
// messages carry 481, the run-time number for a picture that cannot be loaded) and its cause,
// with any notice the steps would have shown.
Error job_error(const std::exception_ptr& e, const std::vector<std::string>& notices) {
    Error err = failure::describe(e).error;
    for (const auto& n : notices) err.cause += "; " + n;
    return err;
}

// Loads the picture into bytes: from memory as given, a file read whole (its Error if not, or
// when it is over the object's input limit).
void load_into(FileBytes& field, const Source& src, const ResizeState& s) {
    if (src.InMemory()) {
        field.assign(src.Data().begin(), src.Data().end());
    } else {
        field = ReadFileOrFail(src.Path(), steps::input_byte_limit(s));
    }
}

// A job's way that reads the source itself: true when it did the whole job. When it did not,
// it may have loaded the source already (SourceBytes), so that a file is read once.
using Streamed = std::function<bool(ResizeState&, const steps::Target&)>;

// Runs body(resize, target) on a fresh Resize set up by the options every job has (quality,
// orientation, colours, limits) and loaded with source, unless streamed does the job first;
// the JPEG comes back, or goes to *output when that is given.
template <class Options, class Body>
Bytes run_job(const Source& source, const Options& c, const std::string* output, Body body,
              const Streamed& streamed = {}) {
    QuietScope quiet;
    try {
        Resize r;
        r.Quality(c.quality);
        r.AutoOrient(c.auto_orient ? kTrue : kFalse);
        r.ColorConvert(c.convert_colours ? kTrue : kFalse);
        r.LimitPixels(c.limits.Pixels);
        r.LimitOutputPixels(c.limits.OutputPixels);
        r.LimitInputBytes(c.limits.InputBytes);
        r.LimitScans(c.limits.Scans);
        state_of(r).OneShot = true;
        Bytes bytes;
        const steps::Target to = output ? steps::Target{*output} : steps::Target{{}, &bytes};
        if (streamed && streamed(state_of(r), to)) return bytes;
        if (state_of(r).SourceBytes.empty()) load_into(state_of(r).SourceBytes, source, state_of(r));
        body(r, to);
        return bytes;
    } catch (...) {
        throw job_error(std::current_exception(), quiet.notices());
    }
}

// The thumbnail's output size for the source's: the size mode's, or the largest that fits
// inside width x height; without enlarging, no side beyond the source's.
steps::Size thumbnail_size(const ThumbnailOptions& o, steps::Size src) {
    steps::Size out;
    if (o.fit == Fit::Inside) {
        steps::ratio_of(src);  // the 0 x 0 failure of the size modes
        const double kw = o.width > 0 ? double(o.width) / src.width : INFINITY;
        const double kh = o.height > 0 ? double(o.height) / src.height : INFINITY;
        const double k = std::min(kw, kh);
        if (!std::isfinite(k))
            throw failure::make(failure::kInvalidArgument,
                                "fitting inside needs a width or a height");
        out = {std::max(1, steps::nearest(src.width * k)),
               std::max(1, steps::nearest(src.height * k))};
    } else {
        out = steps::spic_size(o.width, o.height, std::int32_t(o.fit), src);
    }
    if (!o.enlarge && out.width > 0 && out.height > 0 &&
        (out.width > src.width || out.height > src.height)) {
        const double k = std::min(double(src.width) / out.width, double(src.height) / out.height);
        out = {std::max(1, steps::nearest(out.width * k)),
               std::max(1, steps::nearest(out.height * k))};
    }
    return out;
}

// The size the source is decoded no smaller than (twice it, where the decoder can reduce):
// where the output size depends on the source's, the header gives it beforehand, so a photo
// fitted inside a box is reduced as far as OutputSpic reduces for that exact size.
steps::Size least_size(ResizeState& s, const ThumbnailOptions& o) {
    const std::int32_t mode = o.fit == Fit::Inside ? 0 : std::int32_t(o.fit);
    const steps::Size given = methods::least_for(o.width, o.height, mode);
    if (o.fit != Fit::Inside && o.enlarge) return given;
    try {
        QuietScope quiet;  // a header that cannot be read fails in the decode itself
        return thumbnail_size(o, steps::probe_source(s));
    } catch (...) {
        return given;
    }
}

// An uncompressed BMP thumbnailed at its own size is read row by row from the file or the
// caller's bytes, neither loaded nor decoded whole. False, with nothing drawn, elsewhere; a
// file it opened is then read whole into SourceBytes from the same descriptor.
bool thumbnail_in_rows(ResizeState& s, const steps::Target& to, const Source& source,
                       const ThumbnailOptions& o) {
    const DecodeOptions options = steps::decode_options(s);
    std::optional<OpenFile> file;
    BmpRows rows;
    bool opened;
    if (source.InMemory()) {
        opened = rows.Open(source.Data().data(), source.Data().size(), options);
    } else {
        // The file's Errors are the whole read's.
        const OpenFile& f = file.emplace(OpenFileOrFail(source.Path(), steps::input_byte_limit(s)));
        opened = rows.Open(f.size, [&f](std::uint64_t at, std::uint8_t* into, std::size_t n) {
            return ReadFileAt(f, at, into, n);
        }, options);
    }
    const steps::Size src{rows.Width(), rows.Height()};
    if (opened && thumbnail_size(o, src) == src) {
        methods::thumbnail_rows(s, to, rows, steps::kLuma2x2);
        return true;
    }
    if (file) s.SourceBytes = ReadOpenFile(*file);
    return false;
}

Bytes thumbnail(const Source& source, const std::string* output, const ThumbnailOptions& o) {
    return run_job(
        source, o, output,
        [&](Resize& r, const steps::Target& to) {
            methods::thumbnail(state_of(r), to, least_size(state_of(r), o),
                               [&](steps::Size src) { return thumbnail_size(o, src); },
                               steps::kLuma2x2);
        },
        [&](ResizeState& s, const steps::Target& to) {
            return thumbnail_in_rows(s, to, source, o);
        });
}

Bytes crop(const Source& source, const std::string* output, const CropOptions& o) {
    return run_job(source, o, output, [&](Resize& r, const steps::Target& to) {
        methods::crop(state_of(r), to, o.left, o.top, o.width, o.height);
    });
}

Bytes rotate(const Source& source, const std::string* output, const RotateOptions& o) {
    return run_job(source, o, output, [&](Resize& r, const steps::Target& to) {
        methods::rotate(state_of(r), to, o.angle, std::int32_t(o.background),
                        o.keep_size ? kFalse : kTrue);
    });
}

Bytes stamp_text(const Source& source, const std::string* output, const TextOptions& o) {
    return run_job(source, o, output, [&](Resize& r, const steps::Target& to) {
        if (!o.font.empty()) r.TxtMarkFont(o.font);
        r.TxtMarkHeight(o.size);
        r.TxtMarkWidth(o.width);
        r.MarkRotate(o.rotate);
        r.TxtMarkBond(o.bold ? kTrue : kFalse);
        r.TxtMarkItalic(o.italic ? kTrue : kFalse);
        r.TxtMarkUnderline(o.underline ? kTrue : kFalse);
        r.TxtMarkStrikethrough(o.strike ? kTrue : kFalse);
        r.TxtMarkOutlineVisible(o.outline ? kTrue : kFalse);
        r.TxtMarkOutlineColor(std::int32_t(o.outline.value_or(0)));
        r.TxtMarkOutlineWidth(o.outline_width);
        methods::text_mark(state_of(r), to, o.text, std::int32_t(o.color), o.y, o.x, o.opacity,
                           std::int32_t(o.shade), o.shade_opacity, o.shade_angle,
                           o.shade_distance, o.shade_blur);
    });
}

// The methods compare a mark's key with pixel values, 0x00RRGGBB; -1 is a key no pixel has.
std::int32_t pixel_key(const std::optional<std::uint32_t>& bgr) {
    if (!bgr) return -1;
    const std::uint32_t v = *bgr;
    return std::int32_t((v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF));
}

// The mark's name for a cause: its file, or its place among several given as bytes.
std::string mark_name(const MarkOptions& o, std::size_t at) {
    const Source& m = o.marks[at].picture;
    if (!m.InMemory()) return "the mark '" + m.Path() + "'";
    if (o.marks.size() == 1) return "the mark";
    return "mark " + std::to_string(at + 1) + " of " + std::to_string(o.marks.size());
}

Bytes mark(const Source& source, const std::string* output, const MarkOptions& o) {
    if (o.marks.empty())
        throw failure::make(failure::kInvalidArgument, "no mark given");
    std::size_t at = 0;  // the layer being laid, so that a mark that does not decode is named
    try {
        return run_job(source, o, output, [&](Resize& r, const steps::Target& to) {
            ResizeState& s = state_of(r);
            const auto load = [&](std::size_t k) {
                const MarkLayer& m = o.marks[k];
                load_into(s.MarkBytes, m.picture, s);
                return methods::MarkAt{m.x, m.y, pixel_key(m.key), m.opacity};
            };
            if (methods::marks_in_bands(s, to, o.marks.size(), load, at)) return;
            if (o.marks.size() == 1) {
                const MarkLayer& m = o.marks[0];
                load_into(s.MarkBytes, m.picture, s);
                methods::img_mark(s, to, m.x, m.y, pixel_key(m.key), m.opacity);
                return;
            }
            for (at = 0; at < o.marks.size(); ++at) {
                const MarkLayer& m = o.marks[at];
                load_into(s.MarkBytes, m.picture, s);
                methods::add_mul_img_mark(s, m.x, m.y, pixel_key(m.key), m.opacity);
            }
            methods::save_mul_img_mark(s, to);
        });
    } catch (Error& e) {
        if (e.description == kBadMarkMessage && at < o.marks.size())
            e.cause = mark_name(o, at) + ": " + e.cause;
        throw;
    }
}

}  // namespace

PictureInfo Probe(const Source& source, const PictureLimits& limits) {
    DecodeOptions options;
    options.limits = decode_limits(limits);
    FileBytes file;
    if (!source.InMemory()) file = ReadFileOrFail(source.Path(), options.limits.max_input_bytes);
    const auto data = source.InMemory() ? source.Data() : std::span<const std::uint8_t>(file);
    const SourceInfo info = probe_picture(data.data(), data.size(), options);
    if (!info.ok)
        throw Error(failure::kInvalidPicture, kBadSourceMessage,
                    info.cause.empty() ? "not a picture" : info.cause);
    return {picture_format_name(info.format), info.width, info.height, info.bit_depth,
            info.bits_per_pixel, info.alpha, info.orientation};
}

Bytes Thumbnail(const Source& source, const ThumbnailOptions& options) {
    return thumbnail(source, nullptr, options);
}
void Thumbnail(const Source& source, const ThumbnailOptions& options, const std::string& output) {
    thumbnail(source, &output, options);
}
Bytes Crop(const Source& source, const CropOptions& options) {
    return crop(source, nullptr, options);
}
void Crop(const Source& source, const CropOptions& options, const std::string& output) {
    crop(source, &output, options);
}
Bytes Rotate(const Source& source, const RotateOptions& options) {
    return rotate(source, nullptr, options);
}
void Rotate(const Source& source, const RotateOptions& options, const std::string& output) {
    rotate(source, &output, options);
}
Bytes StampText(const Source& source, const TextOptions& options) {
    return stamp_text(source, nullptr, options);
}
void StampText(const Source& source, const TextOptions& options, const std::string& output) {
    stamp_text(source, &output, options);
}
Bytes Mark(const Source& source, const MarkOptions& options) {
    return mark(source, nullptr, options);
}
void Mark(const Source& source, const MarkOptions& options, const std::string& output) {
    mark(source, &output, options);
}

}  // namespace tavrine
