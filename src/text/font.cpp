// Fonts: faces found through the project's fontconfig configuration (or files an application
// adds), realised at the size a LogFont asks for, and lines of text laid out as device-space
// glyph outlines with HarfBuzz shaping and per-character fallback.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "text_libraries.hpp"

namespace tavrine::gdi {

// ---------------------------------------------------------------------------------------------
// Outlines

FT_Outline Outline::view() const {
    // The view borrows the vectors' storage and copies nothing, so it holds only until they are
    // resized or destroyed. The const casts are there because FreeType's struct has mutable
    // pointers; stroke_outline does write through a view, on an outline it owns.
    FT_Outline o{};
    o.n_points = short(points.size());
    o.n_contours = short(contours.size());
    o.points = const_cast<FT_Vector*>(points.data());
    o.tags = reinterpret_cast<char*>(const_cast<unsigned char*>(tags.data()));
    o.contours = const_cast<short*>(contours.data());
    o.flags = FT_OUTLINE_NONE;
    return o;
}

void Outline::update_box() {
    box = FT_BBox{};
    if (points.empty()) return;
    box = {points[0].x, points[0].y, points[0].x, points[0].y};
    // Curve control points count too, so the box may be larger than the drawn shape but is not
    // smaller, which is what the clip tests need.
    for (const FT_Vector& p : points) {
        box.xMin = std::min(box.xMin, p.x);
        box.yMin = std::min(box.yMin, p.y);
        box.xMax = std::max(box.xMax, p.x);
        box.yMax = std::max(box.yMax, p.y);
    }
}

void Outline::translate(FT_Pos dx, FT_Pos dy) {
    for (FT_Vector& p : points) {
        p.x += dx;
        p.y += dy;
    }
    // The box moves by the same amounts, which saves a rescan but relies on its being up to date
    // before the call.
    box.xMin += dx;
    box.xMax += dx;
    box.yMin += dy;
    box.yMax += dy;
}

// ---------------------------------------------------------------------------------------------
// Faces

namespace {

// A glyph's outline in font units, after any synthetic bold or slant.
struct GlyphOutline {
    std::vector<FT_Vector> points;
    std::vector<unsigned char> tags;
    std::vector<short> contours;
};

}  // namespace

struct FaceEntry {
    ~FaceEntry() {
        // Runs for half-built entries as well, when face_locked gives up between opening the file
        // and filling in the metrics, so each handle is tested.
        if (hb_font) hb().font_destroy(hb_font);
        if (face) ft().Done_Face(face);
    }

    std::string file;
    int index = 0;
    int weight = 400;  // OpenType scale
    bool italic = false;

    FT_Face face = nullptr;        // used under mu only: a face is not safe across threads
    hb_font_t* hb_font = nullptr;  // immutable after creation, at the face's own units
    double upem = 1000;
    double cell_ascent = 0, cell_descent = 0;  // font units, positive
    double average_width = 0;
    double underline_position = 0, underline_thickness = 0;  // centre of the stroke, y up
    double strike_position = 0, strike_size = 0;             // top of the stroke, y up

    std::mutex mu;
    std::unordered_map<std::uint64_t, GlyphOutline> glyphs;  // under mu

    // Takes no lock, since it reads the immutable hb_font and leaves the FreeType face alone.
    // Glyph 0 is the missing-glyph box, so a character mapped to it counts as absent.
    bool has_char(char32_t ch) const {
        hb_codepoint_t g = 0;
        return hb().font_get_nominal_glyph(hb_font, ch, &g) && g != 0;
    }

    // The outline of a glyph in font units (empty for a blank or bitmap-only glyph). Called
    // with mu held; the reference stays valid while it is.
    const GlyphOutline& outline(hb_codepoint_t gid, bool bold, bool slant);
};

struct FontState::Fallbacks {
    std::mutex mu;
    bool sorted = false;
    FcFontSet* set = nullptr;                    // fontconfig's order for the request
    // Sized once, together with set, and filled slot by slot. face_for hands out pointers into it
    // after releasing mu, so it must not be resized again nor a filled slot replaced.
    std::vector<std::optional<SubFont>> loaded;  // by index into set
    std::unordered_map<char32_t, int> chosen;    // -1: no face has it
    ~Fallbacks() {
        if (set) fc().FontSetDestroy(set);
    }
};

namespace {

constexpr std::size_t kMaxCachedGlyphs = 8192;  // per face
constexpr std::size_t kMaxCachedFonts = 64;
constexpr double kDefaultEmPixels = 16;  // 12 points at 96 dots per inch

// A face file chosen for a request, with the style it really has.
struct FaceRef {
    std::string file;
    int index = 0;
    int weight = 400;
    bool italic = false;
};

std::string ascii_lower(std::string s) {
    // Bytes from 0x80 up stay as they are, so UTF-8 family names survive, but their non-ASCII
    // letters compare case-sensitively.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int opentype_weight(int fc_weight) {
    return int(std::lround(fc().WeightToOpenTypeDouble(double(fc_weight))));
}

FaceRef face_ref_of(FcPattern* p) {
    FaceRef r;
    FcChar8* file = nullptr;
    if (fc().PatternGetString(p, FC_FILE, 0, &file) == FcResultMatch && file)
        r.file = reinterpret_cast<const char*>(file);
    fc().PatternGetInteger(p, FC_INDEX, 0, &r.index);
    int w = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    if (fc().PatternGetInteger(p, FC_WEIGHT, 0, &w) == FcResultMatch) r.weight = opentype_weight(w);
    // Oblique faces count as italic, so sub_font does not slant them a second time.
    if (fc().PatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch)
        r.italic = slant != FC_SLANT_ROMAN;
    return r;
}

// What the request asks of a face, for fontconfig.
FcPattern* pattern_of(const LogFont& lf) {
    FcPattern* p = fc().PatternCreate();
    if (!p) return nullptr;
    if (!lf.face_name.empty())
        fc().PatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(lf.face_name.c_str()));
    // Weight 0 means no preference: it is left out here, and match compares application files with
    // 400 instead.
    if (lf.weight > 0)
        fc().PatternAddInteger(p, FC_WEIGHT,
                               int(std::lround(fc().WeightFromOpenTypeDouble(double(lf.weight)))));
    if (lf.italic) fc().PatternAddInteger(p, FC_SLANT, FC_SLANT_ITALIC);
    fc().PatternAddBool(p, FC_SCALABLE, FcTrue);
    return p;
}

bool wants_bold(const LogFont& lf) { return lf.weight >= 600; }

class Library {
public:
    // Never destroyed: worker threads may still draw while the process exits.
    static Library& get() {
        static Library* lib = new Library;
        return *lib;
    }

    std::shared_ptr<FaceEntry> face(const FaceRef& ref) {
        // mu_ is not recursive, so code that already holds it, such as realize, must call
        // face_locked instead.
        std::lock_guard lock(mu_);
        return face_locked(ref);
    }

    std::shared_ptr<FontState> realize(const LogFont& lf);
    bool add_file(const std::string& path);

    // Fonts in fontconfig's order of preference for the request (for fallback); the set
    // belongs to the caller.
    FcFontSet* sorted_fonts(const LogFont& lf) {
        std::lock_guard lock(mu_);
        if (!config_) return nullptr;
        FcPattern* p = pattern_of(lf);
        if (!p) return nullptr;
        // Both substitutions must come before the sort: the first applies the configuration's
        // rules, such as aliases, the second fills in what is still unset.
        fc().ConfigSubstitute(config_, p, FcMatchPattern);
        fc().DefaultSubstitute(p);
        FcResult result = FcResultNoMatch;
        // FcTrue trims fonts that add no characters to those before them, which keeps face_for's
        // search short.
        FcFontSet* set = fc().FontSort(config_, p, FcTrue, nullptr, &result);
        fc().PatternDestroy(p);
        return set;
    }

private:
    Library() {
        // Leaves ft_ and config_ null; add_file, face_locked, match and sorted_fonts test them
        // before they call a library, so requests fail with null or false.
        if (!text_libraries().cause.empty()) return;  // no font is made
        if (ft().Init_FreeType(&ft_) != 0) ft_ = nullptr;
        config_ = load_config();
        // HarfBuzz makes the default language on first use; make it here, once, before any
        // thread shapes.
        hb().language_get_default();
    }
    // The system configuration with the project's own rules (the Song/Ming aliases) on top,
    // kept to this process: the process-wide default configuration is not touched.
    static FcConfig* load_config() {
        const std::string dir = font_rules_dir();
        FcConfig* cfg = fc().ConfigCreate();
        if (!cfg) return nullptr;
        FcChar8* system = fc().ConfigFilename(nullptr);
        if (system) {
            fc().ConfigParseAndLoad(cfg, system, FcFalse);
            fc().StrFree(system);
        }
        const std::string own = dir + "/fonts.conf";
        if (!dir.empty() && file_exists(own))
            fc().ConfigParseAndLoad(cfg, reinterpret_cast<const FcChar8*>(own.c_str()), FcTrue);
        if (!fc().ConfigBuildFonts(cfg)) {
            fc().ConfigDestroy(cfg);
            return nullptr;
        }
        return cfg;
    }

    std::shared_ptr<FaceEntry> face_locked(const FaceRef& ref);
    std::optional<FaceRef> match(const LogFont& lf);

    std::mutex mu_;
    FT_Library ft_ = nullptr;
    FcConfig* config_ = nullptr;
    // Nothing is removed from this map, so a face stays open for the life of the process and is
    // shared by the realised fonts of each size that use it.
    std::map<std::pair<std::string, int>, std::shared_ptr<FaceEntry>> faces_;

    struct AppFont {
        std::vector<std::string> families;  // ASCII lower case
        FaceRef ref;
    };
    std::vector<AppFont> app_fonts_;

    // Realised fonts, most recently made last.
    std::list<std::pair<std::string, std::shared_ptr<FontState>>> fonts_;
};

std::shared_ptr<FaceEntry> Library::face_locked(const FaceRef& ref) {
    const auto key = std::make_pair(ref.file, ref.index);
    if (auto it = faces_.find(key); it != faces_.end()) return it->second;
    if (!ft_) return nullptr;
    auto e = std::make_shared<FaceEntry>();
    e->file = ref.file;
    e->index = ref.index;
    e->weight = ref.weight;
    e->italic = ref.italic;
    if (ft().New_Face(ft_, ref.file.c_str(), ref.index, &e->face) != 0) {
        // Null keeps the destructor from passing a face that was not opened to Done_Face. A
        // failure is not cached, so a later request tries the file again.
        e->face = nullptr;
        return nullptr;
    }
    FT_Face f = e->face;
    // Bitmap-only faces have no outlines to lay out, and a zero em would become a divisor in
    // sub_font.
    if (!FT_IS_SCALABLE(f) || f->units_per_EM == 0) return nullptr;
    // HarfBuzz reads the file on its own, so shaping needs no lock on the FreeType face.
    hb_blob_t* blob = hb().blob_create_from_file_or_fail(ref.file.c_str());
    if (!blob) return nullptr;
    hb_face_t* hf = hb().face_create(blob, unsigned(ref.index));
    hb().blob_destroy(blob);
    e->hb_font = hb().font_create(hf);
    hb().face_destroy(hf);
    hb().font_make_immutable(e->hb_font);

    e->upem = f->units_per_EM;
    const auto* os2 = static_cast<const TT_OS2*>(ft().Get_Sfnt_Table(f, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF. The Windows ascent and descent are
    // both positive distances, and a zero sum is refused because realize divides by it.
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        e->cell_ascent = os2->usWinAscent;
        e->cell_descent = os2->usWinDescent;
    } else if (f->ascender - f->descender > 0) {
        e->cell_ascent = f->ascender;
        // The descender is negative below the baseline, so its sign is turned: -200 gives a
        // cell_descent of 200.
        e->cell_descent = -double(f->descender);
    } else {
        e->cell_ascent = 0.8 * e->upem;
        e->cell_descent = 0.2 * e->upem;
    }
    hb_codepoint_t x_glyph = 0;
    if (os2 && os2->version != 0xFFFF && os2->xAvgCharWidth > 0) {
        e->average_width = os2->xAvgCharWidth;
    } else if (hb().font_get_nominal_glyph(e->hb_font, 'x', &x_glyph)) {
        e->average_width = hb().font_get_glyph_h_advance(e->hb_font, x_glyph);
    }
    if (e->average_width <= 0) e->average_width = e->upem / 2;
    // A 1000-unit em without values of its own gets a stroke 50 units thick, centred 100 below the
    // baseline.
    e->underline_thickness = f->underline_thickness > 0 ? f->underline_thickness : e->upem / 20;
    e->underline_position = f->underline_position != 0 ? f->underline_position : -e->upem / 10;
    if (os2 && os2->version != 0xFFFF && os2->yStrikeoutSize > 0) {
        e->strike_size = os2->yStrikeoutSize;
        e->strike_position = os2->yStrikeoutPosition;
    } else {
        e->strike_size = e->underline_thickness;
        e->strike_position = 0.3 * e->upem;
    }
    faces_.emplace(key, e);
    return e;
}

std::optional<FaceRef> Library::match(const LogFont& lf) {
    const std::string name = ascii_lower(lf.face_name);
    if (!name.empty()) {
        // The application's own file of that family whose style fits best.
        const AppFont* best = nullptr;
        int best_cost = 0;
        for (const AppFont& a : app_fonts_) {
            if (std::find(a.families.begin(), a.families.end(), name) == a.families.end()) continue;
            // Weight distance plus 1000 for the wrong slant: for 700 italic, a 400 italic file
            // costs 300 and a 700 upright one 1000, so the italic wins. On a tie the file added
            // first stays.
            const int cost = std::abs(a.ref.weight - (lf.weight > 0 ? lf.weight : 400)) +
                             (a.ref.italic != bool(lf.italic) ? 1000 : 0);
            if (!best || cost < best_cost) {
                best = &a;
                best_cost = cost;
            }
        }
        if (best) return best->ref;
    }
    if (!config_) return std::nullopt;
    FcPattern* p = pattern_of(lf);
    if (!p) return std::nullopt;
    fc().ConfigSubstitute(config_, p, FcMatchPattern);
    fc().DefaultSubstitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern* m = fc().FontMatch(config_, p, &result);
    fc().PatternDestroy(p);
    if (!m) return std::nullopt;
    FaceRef r = face_ref_of(m);
    fc().PatternDestroy(m);
    if (r.file.empty()) return std::nullopt;
    return r;
}

bool Library::add_file(const std::string& path) {
    std::lock_guard lock(mu_);
    if (!ft_) return false;
    FT_Face probe = nullptr;
    // Index -1 opens the file just to learn how many faces it has; a collection has several.
    if (ft().New_Face(ft_, path.c_str(), -1, &probe) != 0) return false;
    const long faces = probe->num_faces;
    ft().Done_Face(probe);
    bool any = false;
    for (long i = 0; i < faces; ++i) {
        int count = 0;
        FcPattern* p = fc().FreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()),
                                          int(i), nullptr, &count);
        if (!p) continue;
        AppFont a;
        a.ref = face_ref_of(p);
        // The path and index given here override the pattern's, so that face_locked opens
        // precisely this file.
        a.ref.file = path;
        a.ref.index = int(i);
        FcChar8* fam = nullptr;
        for (int k = 0; fc().PatternGetString(p, FC_FAMILY, k, &fam) == FcResultMatch; ++k)
            a.families.push_back(ascii_lower(reinterpret_cast<const char*>(fam)));
        fc().PatternDestroy(p);
        if (a.families.empty()) continue;
        app_fonts_.push_back(std::move(a));
        any = true;
    }
    if (any) fonts_.clear();  // names may resolve differently now
    return any;
}

std::string key_of(const LogFont& lf) {
    std::string k;
    // The name goes last, where commas in it cannot be taken for separators. Height -16, weight
    // 700, italic gives "-16,0,0,700,100," and then the name.
    for (std::int32_t v : {lf.height, lf.width, lf.escapement, lf.weight}) {
        k += std::to_string(v);
        k += ',';
    }
    k += char('0' + (lf.italic != 0));
    k += char('0' + (lf.underline != 0));
    k += char('0' + (lf.strike_out != 0));
    k += ',';
    k += lf.face_name;
    return k;
}

SubFont sub_font(std::shared_ptr<FaceEntry> face, const LogFont& lf, double em, double aspect) {
    SubFont s;
    // Scales turn font units into pixels: em 16 over 1000 units is 0.016, so an advance of 500
    // becomes 8 pixels at aspect 1.
    s.y_scale = em / face->upem;
    s.x_scale = s.y_scale * aspect;
    // Style is synthesised only where the face lacks it: weight 700 on a 400 face is emboldened,
    // on a 600 face it is not.
    s.embolden = wants_bold(lf) && face->weight < 600;
    s.oblique = lf.italic && !face->italic;
    s.face = std::move(face);
    return s;
}

std::shared_ptr<FontState> Library::realize(const LogFont& lf) {
    const std::string key = key_of(lf);
    std::lock_guard lock(mu_);
    for (auto it = fonts_.begin(); it != fonts_.end(); ++it) {
        if (it->first == key) {
            // Moving a hit to the back makes the front the least recently used entry, the one
            // dropped below at the limit.
            fonts_.splice(fonts_.end(), fonts_, it);
            return fonts_.back().second;
        }
    }
    const std::optional<FaceRef> ref = match(lf);
    if (!ref) return nullptr;
    std::shared_ptr<FaceEntry> face = face_locked(*ref);
    if (!face) return nullptr;

    const double cell = face->cell_ascent + face->cell_descent;
    double em = kDefaultEmPixels;
    // A negative height is the em size, a positive one the whole cell, ascent plus descent. Height
    // 20 on a face of 1000 units with a cell of 1200 gives an em of 16.67 pixels; -20 gives 20.
    if (lf.height < 0) em = -double(lf.height);
    if (lf.height > 0) em = double(lf.height) * face->upem / cell;
    const double width = std::abs(double(lf.width));
    // Sizes out of range fail here; a tiny em would otherwise bring the divisor in the next step
    // close to zero.
    if (em > kMaxFontPixels || width > kMaxFontPixels || em < 1e-3) return nullptr;
    // A width asks for an average character width. At an em of 20 pixels, an average of 500 in
    // 1000 units is 10 pixels, so a width of 5 gives an aspect of 0.5 and narrows each glyph by
    // half. The sign is ignored.
    const double aspect = lf.width != 0 ? width / (face->average_width * em / face->upem) : 1.0;

    auto fs = std::make_shared<FontState>();
    fs->fallbacks = std::make_unique<FontState::Fallbacks>();
    fs->request = lf;
    fs->aspect = aspect;
    fs->primary = sub_font(face, lf, em, aspect);
    fs->ascent = face->cell_ascent * fs->primary.y_scale;
    fs->descent = face->cell_descent * fs->primary.y_scale;
    fonts_.emplace_back(key, fs);
    if (fonts_.size() > kMaxCachedFonts) fonts_.pop_front();
    return fs;
}

}  // namespace

const GlyphOutline& FaceEntry::outline(hb_codepoint_t gid, bool bold, bool slant) {
    // The glyph number takes the low 32 bits, bold bit 32 and slant bit 33, so the four styles of
    // a glyph are cached apart.
    const std::uint64_t key =
        std::uint64_t(gid) | std::uint64_t(bold) << 32 | std::uint64_t(slant) << 33;
    if (auto it = glyphs.find(key); it != glyphs.end()) return it->second;
    // Clearing drops all entries and with them any reference returned earlier, so a caller must be
    // done with one outline before it asks for the next.
    if (glyphs.size() >= kMaxCachedGlyphs) glyphs.clear();
    // The entry exists before loading, so a glyph that fails to load or has no outline is
    // remembered as empty and not tried again until the cache is cleared.
    GlyphOutline& g = glyphs[key];
    if (ft().Load_Glyph(face, gid, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0 ||
        face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
        return g;
    FT_Outline& o = face->glyph->outline;
    if (bold) {
        // 2048 units give a strength of 85. layout_text widens the advance by the same lround(upem
        // / 24); the two must change together.
        const FT_Pos strength = FT_Pos(std::lround(upem / 24));
        ft().Outline_EmboldenXY(&o, strength, strength);
    }
    if (slant) {
        // 0x0366A / 0x10000 is 0.2126: a point 1000 units above the baseline moves 213 to the
        // right, one on the baseline stays.
        const FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
        ft().Outline_Transform(&o, &shear);
    }
    g.points.assign(o.points, o.points + o.n_points);
    g.tags.assign(reinterpret_cast<unsigned char*>(o.tags),
                  reinterpret_cast<unsigned char*>(o.tags) + o.n_points);
    g.contours.assign(o.contours, o.contours + o.n_contours);
    return g;
}

FontState::~FontState() = default;

std::shared_ptr<FontState> realize_font(const LogFont& lf) { return Library::get().realize(lf); }

bool add_font_file(const std::string& path) { return Library::get().add_file(path); }

// ---------------------------------------------------------------------------------------------
// Layout

namespace {

constexpr std::size_t kMaxFallbackMemo = 4096;

std::u32string decode_utf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;  // continuation bytes
        char32_t cp = c;
        // The smallest value that needs this length, used to reject overlong forms: E0 80 80
        // decodes to 0, below 0x800.
        char32_t min = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else if (c >= 0x80) {
            // Stray continuation bytes, C0, C1 and F5 upwards cannot start a character; each gives
            // a replacement of its own.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t k = 1;
        // E4 B8 AD takes cp through 0x4, 0x138 and 0x4E2D. A byte that is no continuation ends the
        // loop with k <= n.
        for (; k <= n && i + k < s.size(); ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) break;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Truncated sequences, overlong forms, surrogates and values past U+10FFFF are not
        // characters: one replacement for the bytes looked at.
        if (k <= n || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // The byte that broke the sequence is not skipped: E4 followed by 'A' gives one
            // replacement and then 'A'.
            i += k;
        } else {
            out.push_back(cp);
            i += n + 1;
        }
    }
    return out;
}

// Characters that belong with the one before them rather than deciding a face of their own.
bool joins_previous(char32_t ch) {
    // The zero-width non-joiner, the joiner and the variation selectors act on their neighbours,
    // so splitting them off into another face's run would lose the effect.
    if (ch == 0x200C || ch == 0x200D || (ch >= 0xFE00 && ch <= 0xFE0F) ||
        (ch >= 0xE0100 && ch <= 0xE01EF))
        return true;
    const hb_unicode_general_category_t cat =
        hb().unicode_general_category(hb().unicode_funcs_get_default(), ch);
    return cat == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           cat == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK ||
           cat == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK;
}

// The face that draws ch: 0 for the primary face, k > 0 for fallback k - 1, or 0 again when no
// face has it (the primary face's missing-glyph box shows).
const SubFont* face_for(FontState& fs, char32_t ch, int* which) {
    *which = 0;
    if (fs.primary.face->has_char(ch)) return &fs.primary;
    auto& fb = *fs.fallbacks;
    std::lock_guard lock(fb.mu);
    if (!fb.sorted) {
        fb.sorted = true;
        // Takes the library's lock while fb.mu is held, as the face call below does. Library code
        // must therefore not take fb.mu while holding its own.
        fb.set = Library::get().sorted_fonts(fs.request);
        if (fb.set) fb.loaded.resize(std::size_t(fb.set->nfont));
    }
    if (auto it = fb.chosen.find(ch); it != fb.chosen.end()) {
        if (it->second < 0) return &fs.primary;
        *which = it->second + 1;
        return &*fb.loaded[std::size_t(it->second)];
    }
    if (fb.chosen.size() >= kMaxFallbackMemo) fb.chosen.clear();
    int found = -1;
    for (int i = 0; fb.set && i < fb.set->nfont && found < 0; ++i) {
        FcCharSet* cs = nullptr;
        // The pattern's character set is tested first, so that a font file is opened only if it is
        // listed as having ch.
        if (fc().PatternGetCharSet(fb.set->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch ||
            !fc().CharSetHasChar(cs, FcChar32(ch)))
            continue;
        auto& slot = fb.loaded[std::size_t(i)];
        if (!slot) {
            std::shared_ptr<FaceEntry> face = Library::get().face(face_ref_of(fb.set->fonts[i]));
            if (!face) continue;
            // Multiplying the primary's units back in recovers the em in pixels, so a fallback
            // with another upem comes out the same size: 0.016 times 1000 is 16, and a 2048-unit
            // face gets 16 / 2048.
            const double em = fs.primary.y_scale * fs.primary.face->upem;
            slot = sub_font(std::move(face), fs.request, em, fs.aspect);
        }
        if (slot->face->has_char(ch)) found = i;
    }
    fb.chosen[ch] = found;
    if (found < 0) return &fs.primary;
    *which = found + 1;
    return &*fb.loaded[std::size_t(found)];
}

// Maps text-space pixels (u along the baseline, v up from it) to device space.
struct Placement {
    std::int64_t x = 0, y = 0;  // reference point
    double ascent = 0;          // cell top above the baseline
    double c = 1, s = 0;        // escapement

    // Rounded relative to the reference point (half up), so that moving the text by whole
    // pixels moves every point by exactly that much.
    FT_Vector fixed(double u, double v) const {
        // The reference point is the top left of the cell, so a v equal to ascent maps to Y = 0
        // and the baseline lies ascent pixels lower; device y grows downwards.
        const double X = u, Y = ascent - v;
        return FT_Vector{FT_Pos(x * 64 + std::int64_t(std::floor((X * c + Y * s) * 64 + 0.5))),
                         FT_Pos(y * 64 + std::int64_t(std::floor((Y * c - X * s) * 64 + 0.5)))};
    }
};

// The escapement as an exact rotation where it is a quarter turn.
void rotation_of(std::int32_t tenths, double* c, double* s) {
    // The double remainder brings negative angles into 0 to 3599: -900 becomes 2700.
    const std::int32_t t = ((tenths % 3600) + 3600) % 3600;
    switch (t) {
        case 0:
            *c = 1, *s = 0;
            return;
        case 900:
            *c = 0, *s = 1;
            return;
        case 1800:
            *c = -1, *s = 0;
            return;
        case 2700:
            *c = 0, *s = -1;
            return;
        default: {
            const double a = double(t) / 10.0 * 3.14159265358979323846 / 180.0;
            *c = std::cos(a);
            *s = std::sin(a);
        }
    }
}

Outline rectangle(const Placement& at, double u0, double v0, double u1, double v1) {
    Outline o;
    o.points = {at.fixed(u0, v0), at.fixed(u1, v0), at.fixed(u1, v1), at.fixed(u0, v1)};
    o.tags.assign(4, FT_CURVE_TAG_ON);
    o.contours = {3};
    o.update_box();
    return o;
}

bool outside(const FT_BBox& b, std::int64_t w, std::int64_t h) {
    // Boxes are in 1/64 pixel. The margin around the clip area keeps glyphs just outside it; one
    // is dropped if it lies wholly beyond the margin on any side.
    const std::int64_t m = kClipMargin * 64;
    return b.xMax < -m || b.yMax < -m || b.xMin > w * 64 + m || b.yMin > h * 64 + m;
}

}  // namespace

void layout_text(FontState& fs, std::string_view utf8, std::int32_t x, std::int32_t y,
                 std::int64_t clip_w, std::int64_t clip_h, TextShape& out) {
    out.glyphs.clear();
    Placement at;
    at.x = x;
    at.y = y;
    at.ascent = fs.ascent;
    rotation_of(fs.request.escapement, &at.c, &at.s);

    const std::u32string text = decode_utf8(utf8);

    // Runs of characters drawn by one face.
    std::vector<std::pair<std::size_t, const SubFont*>> runs;  // start, face
    int prev = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A leading mark still gets a face, as there is nothing before it, so a non-empty text has
        // a run starting at 0.
        if (i > 0 && joins_previous(text[i])) continue;
        int which = 0;
        const SubFont* sf = face_for(fs, text[i], &which);
        if (which != prev) {
            runs.emplace_back(i, sf);
            prev = which;
        }
    }

    double pen = 0;  // pixels along the baseline
    hb_buffer_t* buf = hb().buffer_create();
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t start = runs[r].first;
        const std::size_t end = r + 1 < runs.size() ? runs[r + 1].first : text.size();
        const SubFont& sf = *runs[r].second;
        FaceEntry& face = *sf.face;
        hb().buffer_reset(buf);
        // HarfBuzz gets the whole text with the run as a range, so letters next to a run's edge
        // can still shape by their neighbours.
        hb().buffer_add_utf32(buf, reinterpret_cast<const std::uint32_t*>(text.data()),
                              int(text.size()), unsigned(start), int(end - start));
        hb().buffer_guess_segment_properties(buf);
        hb().shape(face.hb_font, buf, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* info = hb().buffer_get_glyph_infos(buf, &n);
        const hb_glyph_position_t* pos = hb().buffer_get_glyph_positions(buf, &n);
        const double bold_advance = sf.embolden ? std::lround(face.upem / 24) * sf.x_scale : 0;

        // Held for the rest of the run, since face.outline needs it and go refers into the cache.
        // Shaping came before and needs no lock.
        std::lock_guard lock(face.mu);
        for (unsigned g = 0; g < n; ++g) {
            const double ox = pen + pos[g].x_offset * sf.x_scale;
            const double oy = pos[g].y_offset * sf.y_scale;
            const GlyphOutline& go = face.outline(info[g].codepoint, sf.embolden, sf.oblique);
            if (!go.points.empty()) {
                Outline o;
                o.points.reserve(go.points.size());
                for (const FT_Vector& p : go.points)
                    o.points.push_back(
                        at.fixed(ox + double(p.x) * sf.x_scale, oy + double(p.y) * sf.y_scale));
                o.tags = go.tags;
                o.contours = go.contours;
                o.update_box();
                // A glyph outside is left out, yet the pen moves on below, so advance and cell
                // measure the whole text.
                if (!outside(o.box, clip_w, clip_h)) out.glyphs.push_back(std::move(o));
            }
            // Zero-advance glyphs such as combining marks get no bold widening, which would push
            // the text after them apart.
            pen += pos[g].x_advance * sf.x_scale + (pos[g].x_advance != 0 ? bold_advance : 0);
        }
    }
    hb().buffer_destroy(buf);

    const FaceEntry& face = *fs.primary.face;
    const double ys = fs.primary.y_scale;
    if (pen > 0) {
        if (fs.request.underline) {
            // At least one pixel thick, so small text keeps its line: 50 units at 0.016 would be
            // 0.8.
            const double th = std::max(1.0, face.underline_thickness * ys);
            const double mid = face.underline_position * ys;
            out.glyphs.push_back(rectangle(at, 0, mid + th / 2, pen, mid - th / 2));
        }
        if (fs.request.strike_out) {
            const double th = std::max(1.0, face.strike_size * ys);
            const double top = face.strike_position * ys;
            out.glyphs.push_back(rectangle(at, 0, top, pen, top - th));
        }
        // The glyphs passed this test already, so it can drop just the two lines added above.
        std::erase_if(out.glyphs, [&](const Outline& o) { return outside(o.box, clip_w, clip_h); });
    }
    out.cell = rectangle(at, 0, fs.ascent, pen, -fs.descent);
    out.advance = pen;
}

// ---------------------------------------------------------------------------------------------
// Diagnostics

namespace {

std::shared_ptr<FontState> state_of(Handle font) {
    auto o = object_of(font);
    if (!o || o->kind != Kind::Font) return nullptr;
    auto f = std::static_pointer_cast<Font>(o);
    return f->state ? f->state : realize_font(LogFont{});
}

}  // namespace

std::string font_file_of(Handle font) {
    auto fs = state_of(font);
    return fs ? fs->primary.face->file : std::string();
}

std::string font_file_for(Handle font, char32_t ch) {
    auto fs = state_of(font);
    if (!fs) return {};
    int which = 0;
    const SubFont* sf = face_for(*fs, ch, &which);
    // face_for falls back to the primary face when no face has ch, so the answer is tested before
    // its file is named.
    if (!sf->face->has_char(ch)) return {};
    return sf->face->file;
}

}  // namespace tavrine::gdi
