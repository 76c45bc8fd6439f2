// The C interface of the one-call jobs: options structs with the command's defaults, each call
// handed to tavrine/jobs.hpp; failures go to the calling thread's record.
#include "tavrine/jobs.hpp"

#include "capi/capi.hpp"

using namespace tavrine;
using capi::null_argument;

namespace {

// Runs a whole picture job from one C call. The host fills an options struct by its init function,
// changes what it wants and passes it with a source; run_job converts both to their C++ forms,
// runs the job and delivers to a file or to memory. The job functions differ only in the small
// lambda that copies their own fields, since the shared ones go through set_common. No handle is
// involved, so an error stays in the calling thread's record until its next call that uses it.
Source source_of(const tavrine_source* s) {
    if (!s) null_argument("source");
    // A path wins over data when both are set.
    if (s->path) return Source(std::string(s->path));
    if (!s->data && s->size) null_argument("source data");
    // The bytes are passed as a view, not copied here, so the host must keep them in place until
    // the job returns. Null data with size 0 becomes an empty span.
    return Source(
        std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(s->data), s->size));
}

// Shares its name with capi::need, which checks strings; that one has to be written out in full
// here, as the text job does.
template <class O>
const O& need(const O* o) {
    if (!o) null_argument("options");
    return *o;
}

template <class C, class O>
void set_common(O& o, const C& c) {
    o.quality = c.quality;
    o.auto_orient = c.auto_orient != 0;
    o.convert_colours = c.convert_colours != 0;
    // The list goes by position, so it must follow the order in which PictureLimits declares its
    // fields.
    o.limits = {c.limits.pixels, c.limits.output_pixels, c.limits.input_bytes, c.limits.scans};
}

template <class C>
void init_common(C* c) {
    c->quality = 0;
    c->auto_orient = 1;
    c->convert_colours = 1;
    // The limits are read from a default PictureLimits, so a changed default there reaches C hosts
    // without an edit here.
    const PictureLimits d;
    c->limits = {d.Pixels, d.OutputPixels, d.InputBytes, d.Scans};
}

// Runs a job: the C options converted by convert(c, o) into the C++ ones, then the job to the
// file output, or into *jpeg and *size. Every failure is the call's.
template <class O, class C, class Convert>
int run_job(const tavrine_source* source, const C* options, const char* output,
            unsigned char** jpeg, std::size_t* size, Convert convert,
            Bytes (*to_bytes)(const Source&, const O&),
            void (*to_file)(const Source&, const O&, const std::string&)) {
    // Options are checked and converted before the source is looked at, so with both null the
    // error names the options.
    return capi::run(capi::thread_error(), [&] {
        const C& c = need(options);
        O o;
        convert(c, o);
        set_common(o, c);
        const Source src = source_of(source);
        // With an output path, jpeg and size are neither needed nor written. Without one jpeg is
        // required, and size may still be null.
        if (output) {
            to_file(src, o, output);
            return;
        }
        if (!jpeg) null_argument("jpeg");
        const Bytes b = to_bytes(src, o);
        *jpeg = capi::copy_bytes(b.data(), b.size());
        capi::put(size, b.size());
    });
}

}  // namespace

extern "C" {

// Reads the thread's record only; the pointer is never null and holds until that record is next
// written.
const char* tavrine_error_cause(void) { return capi::thread_error().cause.c_str(); }

// The answer is 1 for a colour and 0 for none, not a status code, and no error is recorded. bgr is
// written only for a valid colour and may be null to just test the text.
int tavrine_parse_color(const char* text, uint32_t* bgr) {
    const auto c = text ? ParseColor(text) : std::nullopt;
    if (c && bgr) *bgr = *c;
    return c ? 1 : 0;
}

void tavrine_thumbnail_options_init(tavrine_thumbnail_options* o) {
    if (!o) return;
    *o = {};
    o->width = 200;
    o->height = 0;
    o->fit = TAVRINE_FIT_WIDTH;
    o->enlarge = 1;
    init_common(o);
}

void tavrine_crop_options_init(tavrine_crop_options* o) {
    if (!o) return;
    *o = {};
    init_common(o);
}

void tavrine_rotate_options_init(tavrine_rotate_options* o) {
    if (!o) return;
    *o = {};
    o->background = 0xFFFFFF;
    init_common(o);
}

void tavrine_text_options_init(tavrine_text_options* o) {
    if (!o) return;
    *o = {};
    // Taking the values from TextOptions keeps both sets of defaults alike. Fields not listed stay
    // zero, and the job copies most of them as they are, so a new field with another default needs
    // a line here.
    const TextOptions d;
    o->x = d.x;
    o->y = d.y;
    o->color = d.color;
    o->opacity = d.opacity;
    o->outline_width = d.outline_width;
    o->shade = d.shade;
    o->shade_opacity = d.shade_opacity;
    o->shade_angle = d.shade_angle;
    o->shade_distance = d.shade_distance;
    o->shade_blur = d.shade_blur;
    init_common(o);
}

void tavrine_mark_layer_init(tavrine_mark_layer* m) {
    if (!m) return;
    *m = {};
    // A zeroed layer would carry opacity 0 into the job. Layers are set up one by one here, as
    // tavrine_mark_options_init does not touch them.
    m->opacity = 100;
}

void tavrine_mark_options_init(tavrine_mark_options* o) {
    if (!o) return;
    *o = {};
    init_common(o);
}

int tavrine_thumbnail(const tavrine_source* source, const tavrine_thumbnail_options* options,
                      const char* output, unsigned char** jpeg, size_t* size) {
    // Thumbnail is passed twice because it is overloaded: the parameter types of run_job pick the
    // version that returns bytes and the one that writes a file.
    return run_job<ThumbnailOptions>(
        source, options, output, jpeg, size,
        [](const tavrine_thumbnail_options& c, ThumbnailOptions& o) {
            // The cast to Fit below checks nothing, so the range is tested first. A fit added past
            // TAVRINE_FIT_INSIDE has to widen this test.
            if (c.fit < TAVRINE_FIT_EXACT || c.fit > TAVRINE_FIT_INSIDE)
                throw Error(failure::kInvalidArgument,
                            "Invalid procedure call or argument: fit " + std::to_string(c.fit));
            o.width = c.width;
            o.height = c.height;
            o.fit = Fit(c.fit);
            o.enlarge = c.enlarge != 0;
        },
        &Thumbnail, &Thumbnail);
}

int tavrine_crop(const tavrine_source* source, const tavrine_crop_options* options,
                 const char* output, unsigned char** jpeg, size_t* size) {
    return run_job<CropOptions>(
        source, options, output, jpeg, size,
        [](const tavrine_crop_options& c, CropOptions& o) {
            o.left = c.left;
            o.top = c.top;
            o.width = c.width;
            o.height = c.height;
        },
        &Crop, &Crop);
}

int tavrine_rotate(const tavrine_source* source, const tavrine_rotate_options* options,
                   const char* output, unsigned char** jpeg, size_t* size) {
    return run_job<RotateOptions>(
        source, options, output, jpeg, size,
        [](const tavrine_rotate_options& c, RotateOptions& o) {
            o.angle = c.angle;
            o.background = c.background;
            o.keep_size = c.keep_size != 0;
        },
        &Rotate, &Rotate);
}

int tavrine_stamp_text(const tavrine_source* source, const tavrine_text_options* options,
                       const char* output, unsigned char** jpeg, size_t* size) {
    return run_job<TextOptions>(
        source, options, output, jpeg, size,
        [](const tavrine_text_options& c, TextOptions& o) {
            // The one field without a usable default: the init function leaves it null, and null
            // is refused.
            o.text = capi::need(c.text, "text");
            o.x = c.x;
            o.y = c.y;
            o.color = c.color;
            o.opacity = c.opacity;
            // A null font keeps the default of TextOptions.
            if (c.font) o.font = c.font;
            o.size = c.size;
            o.width = c.width;
            o.rotate = c.rotate;
            o.bold = c.bold != 0;
            o.italic = c.italic != 0;
            o.underline = c.underline != 0;
            o.strike = c.strike != 0;
            // A separate flag switches the outline on, so that 0 remains usable as an outline
            // colour.
            if (c.outline) o.outline = c.outline_color;
            o.outline_width = c.outline_width;
            o.shade = c.shade;
            o.shade_opacity = c.shade_opacity;
            o.shade_angle = c.shade_angle;
            o.shade_distance = c.shade_distance;
            o.shade_blur = c.shade_blur;
        },
        &StampText, &StampText);
}

int tavrine_mark(const tavrine_source* source, const tavrine_mark_options* options,
                 const char* output, unsigned char** jpeg, size_t* size) {
    return run_job<MarkOptions>(
        source, options, output, jpeg, size,
        [](const tavrine_mark_options& c, MarkOptions& o) {
            if (!c.marks && c.count) null_argument("marks");
            for (std::size_t i = 0; i < c.count; ++i) {
                const tavrine_mark_layer& m = c.marks[i];
                // Layers keep the order of the host's array. has_key tells a key of 0 from no key
                // at all, and a null source pointer cannot occur as the picture is part of the
                // layer.
                o.marks.push_back({source_of(&m.picture), m.x, m.y,
                                   m.has_key ? std::optional<std::uint32_t>(m.key) : std::nullopt,
                                   m.opacity});
            }
        },
        &tavrine::Mark, &tavrine::Mark);
}

}  // extern "C"
