// Every output method writes the same bytes as before, and leaves the same canvas behind: the
// SHA-256 of each output stream and of the canvas pixels, for the bundled sample (reduced
// first, and once at its own size) and a few small fixtures. ctest runs it on the vector
// kernels and once more on the scalar ones (TAVRINE_SCALAR=1); both give these fingerprints.
//
// After a change that is meant to alter output, run it with TAVRINE_IDENTITY_PRINT=1: it prints
// every fingerprint it finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "component/resize_state.hpp"
#include "platform/gdi.hpp"
#include "sha256.hpp"
#include "tavrine/jobs.hpp"
#include "tavrine/jpeg.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/resize.hpp"
#include "text/text_font.hpp"

using namespace tavrine;
namespace fs = std::filesystem;

namespace {

// The macro is a string literal, so the compiler joins it to the path. kLogo and kFont are built
// from kData at start-up, and initialisation follows the order of definition within a file, so
// kData has to stay above them.
const std::string kData = TAVRINE_SOURCE_DIR "/tests/data/";
const std::string kSample = TAVRINE_SOURCE_DIR "/samples/dandelions.jpg";
const std::string kLogo = kData + "identity/logo.png";
const std::string kFont = kData + "fonts/DejaVuSans.ttf";

// A file that cannot be opened gives an empty result, not an error; check() then reports the empty
// output as a failed job.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The pixels of the bitmap selected into a surface, rows and padding as stored, with its size
// and depth in front.
std::string surface_print(gdi::Handle dc) {
    // A surface without a bitmap gives the word none, which cannot be mistaken for a digest of 64
    // hex digits. The padding is hashed too, so the bytes after the last pixel of a row must also
    // be the same from run to run.
    const auto b = gdi::selected_bitmap(dc);
    if (!b) return "none";
    Bytes all;
    // Size and depth go in as four bytes each, lowest first, whatever the byte order of the
    // machine: a width of 1328 (0x530) becomes 30 05 00 00. Without them two bitmaps of different
    // shape but equal bytes would share a fingerprint.
    for (std::int32_t v : {b->width, b->height, std::int32_t(b->bit_count)})
        for (int k = 0; k < 4; ++k) all.push_back(std::uint8_t(std::uint32_t(v) >> (8 * k)));
    all.insert(all.end(), b->bits, b->bits + b->byte_size());
    return identity::sha256(all);
}

// Holds the scratch directory the whole suite shares and the comparison loop. The helpers are
// public and static because the job factories below, and the encoder test outside this fixture,
// call them without an instance.
class OutputIdentity : public ::testing::Test {
public:
    // Runs once, before the first test of the suite. The font must be registered here because the
    // text jobs ask for it by family name.
    static void SetUpTestSuite() {
        ASSERT_TRUE(gdi::add_font_file(kFont));
        // The process id keeps two runs apart, such as the vector and the scalar one, when ctest
        // starts them side by side.
        dir_ = fs::temp_directory_path() / ("tavrine_identity_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // A quarter of the sample (1328 x 747) keeps the suite fast.
        Resize r;
        // reduced.jpg is made by the library under test, so a change in decoding, shrinking or
        // encoding can move the fingerprints of all jobs that start from reduced(), even where
        // their own step is untouched.
        r.Quality(92);
        r.LoadSoucePic(kSample);
        ASSERT_EQ(r.OutputSpic((dir_ / "reduced.jpg").string(), 0.25f, 0.25f, 3), 1)
            << r.ErrorInfo();
    }
    // Also clears away reduced.jpg and the output of a job that stopped check() before it removed
    // its file.
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Valid once SetUpTestSuite has set dir_; before that the directory is empty and the result
    // would be a bare relative name. Build job tables inside the test bodies, not at namespace
    // scope.
    static std::string path(const std::string& name) { return (dir_ / name).string(); }
    static std::string reduced() { return path("reduced.jpg"); }

    // One job: its output file (or bytes), then the canvas it left.
    struct Job {
        // Used as the trace label and as the name of the target file, so it should be unique and
        // fit for a file name.
        const char* name;
        std::string source;
        // Gets a Resize that already has source loaded, and returns the encoded bytes. An empty
        // result means failure.
        std::function<Bytes(Resize&, const std::string& target)> run;
        const char* output;
        // Expected surface_print() of the canvas after run, or none when the job leaves no canvas.
        const char* canvas;
    };

    // Runs the jobs in order. An empty output ends the whole list, since ASSERT returns from this
    // function, while a wrong fingerprint is recorded and the loop goes on, so one run shows all
    // that differ.
    void check(const std::vector<Job>& jobs) {
        for (const Job& job : jobs) {
            SCOPED_TRACE(job.name);
            // A new object per job keeps fonts, marks and the canvas of one job out of the next.
            Resize r;
            r.Quality(75);
            r.LoadSoucePic(job.source);
            const std::string target = path(std::string(job.name) + ".jpg");
            const Bytes out = job.run(r, target);
            ASSERT_FALSE(out.empty()) << r.ErrorInfo();
            const std::string output = identity::sha256(out);
            // Taken after run and while r still lives, as the canvas belongs to its state.
            const std::string canvas = surface_print(state_of(r).CanvasDC);
            // Printed ahead of the comparisons, with both values in quotes as the tables hold
            // them, so a line can be copied over.
            print(job.name, output, canvas);
            EXPECT_EQ(output, job.output);
            EXPECT_EQ(canvas, job.canvas);
            // Jobs that return bytes directly never create the target; removing a missing file is
            // not an error.
            fs::remove(target);
        }
    }

    static void print(const char* name, const std::string& output, const std::string& canvas) {
        if (std::getenv("TAVRINE_IDENTITY_PRINT"))
            std::printf("%s \"%s\" \"%s\"\n", name, output.c_str(), canvas.c_str());
    }

    // The output call is written as the argument for ok, so it has finished, file included, before
    // the body reads target.
    static Bytes file_of(bool ok, const std::string& target) {
        return ok ? read_file(target) : Bytes{};
    }
    // get_if yields null when the variant holds something other than bytes, such as a status
    // number; that becomes an empty result and fails in check().
    static Bytes bytes_of(const Variant& v) {
        const Bytes* b = std::get_if<Bytes>(&v);
        return b ? *b : Bytes{};
    }

    static fs::path dir_;
};

fs::path OutputIdentity::dir_;

using Job = OutputIdentity::Job;

// The tables pass both sizes with mode 0, a width and 0 with mode 1, 0 and a height with mode 2,
// and factors with mode 3, such as 0.5 and 0.75. The values are captured by copy because the job
// runs after this factory has returned.
auto spic(float W, float h, std::int32_t mode) {
    return [=](Resize& r, const std::string& t) {
        return OutputIdentity::file_of(r.OutputSpic(t, W, h, mode) == 1, t);
    };
}

// The one-call thumbnail of source at its own size, which leaves no canvas.
auto own_size_job(const std::string& source) {
    // Capturing by copy stores the string itself, not the reference, so a temporary path is fine
    // as the argument. The Resize from check() goes unused: it has loaded the source and drawn
    // nothing, hence none as the canvas.
    return [=](Resize&, const std::string&) {
        return Thumbnail(source, {.width = 1, .height = 1, .fit = Fit::Scale, .quality = 75});
    };
}

// Takes whole numbers, unlike spic(), so mode 3 can be given factors such as 1 but not 0.5. The
// target path is ignored.
auto binary(std::int32_t W, std::int32_t h, std::int32_t mode) {
    return [=](Resize& r, const std::string&) {
        return OutputIdentity::bytes_of(r.OutputBinary(W, h, mode));
    };
}

auto crop(std::int32_t l, std::int32_t t, std::int32_t w, std::int32_t h) {
    return [=](Resize& r, const std::string& target) {
        return OutputIdentity::file_of(r.CropImage(target, l, t, w, h) == 1, target);
    };
}

// Outline, shade with blur, opacities, bold and a rotation on the committed face.
auto text_mark(std::int32_t height, std::int32_t top, std::int32_t left, std::int32_t blur,
               std::int32_t opacity, std::int32_t rotate) {
    // Mind the argument order: top comes before left, while img_mark() takes x before y.
    // text_mark(64, 40, 500, 4, 55, 0) is height 64, top 40, left 500, blur 4, opacity 55 and no
    // rotation. The settings are made before AddTxtMark, the call that draws and writes the file.
    return [=](Resize& r, const std::string& t) {
        r.TxtMarkFont("DejaVu Sans");
        r.TxtMarkHeight(height);
        r.TxtMarkBond(kTrue);
        r.MarkRotate(rotate);
        r.TxtMarkOutlineVisible(kTrue);
        r.TxtMarkOutlineColor(0x2040C0);
        r.TxtMarkOutlineWidth(2);
        return OutputIdentity::file_of(r.AddTxtMark(t, "Sample watermark 2025", 0xF0F0F0, top,
                                                    left, opacity, 0x101010, 70, 45, 6, blur) ==
                                           1,
                                       t);
    };
}

auto img_mark(std::int32_t x, std::int32_t y, std::int32_t key, std::int32_t opacity) {
    // The mark is loaded inside the job because check() hands over an object with just the source
    // loaded.
    return [=](Resize& r, const std::string& t) {
        r.LoadImgMarkPic(kLogo);
        return OutputIdentity::file_of(r.AddImgMark(t, x, y, key, opacity) == 1, t);
    };
}

auto mul_marks() {
    // Two logos and a third mark from another picture gather on one object before a single save
    // writes them. A failed step returns no bytes, so check() stops there instead of comparing a
    // file with marks left out.
    return [](Resize& r, const std::string& t) {
        r.LoadImgMarkPic(kLogo);
        if (r.AddMulImgMark(10, 12, 0x00FF00, 80) != 1) return Bytes{};
        if (r.AddMulImgMark(-20, 5, 0x00FF00, 100) != 1) return Bytes{};
        r.LoadImgMarkPic(kData + "decode/png_rgba.png");
        if (r.AddMulImgMark(100, 40, 0xFFFFFF, 35) != 1) return Bytes{};
        const Variant v = r.SaveMulImgMark(t);
        // Variants are equal when both the held type and the value agree, so a 1 of another
        // integer type would count as failure.
        return OutputIdentity::file_of(v == Variant(std::int16_t(1)), t);
    };
}

auto rotate(std::int32_t angle, std::int32_t bg, bool grow) {
    return [=](Resize& r, const std::string& t) {
        return OutputIdentity::file_of(r.RotateImg(t, angle, bg, grow ? kTrue : kFalse) == 1, t);
    };
}

// Some fingerprints repeat on purpose: the 24-bit, top-down and 32-bit BMP jobs must give the same
// file as spic_bmp_own_size, which ties Thumbnail to OutputSpic at quality 75. spic_same_size and
// binary_same_size share a canvas but not their bytes, so the file and memory routes need separate
// values.
TEST_F(OutputIdentity, ThumbnailsAndCrops) {
    const std::string jpg = kData + "decode/jpeg_420.jpg", bmp = kData + "decode/bmp24.bmp";
    check({
        {"spic_exact", reduced(), spic(301, 177, 0),
         "71ec2341e7f6bff0d3e7a3385a839c99c8cc797f5ed8073b804c3c844d574451",
         "d0a558c4d4642bee19bc215b67330382bc209fa4be947d076a412c3bb599038c"},
        {"spic_width", reduced(), spic(200, 0, 1),
         "eb12425dfb697bee6f1b7c78500ca3fa79bc0e210ee50c39eb3cad4abd8eb06b",
         "692b866abf3753824a81f777e1197a9aaad5bddd2e27246213c6375a5119668a"},
        {"spic_height", reduced(), spic(0, 333, 2),
         "42abfd15ca977d9bb3ebf6ba21f0223ba7a97813e80a43db0960c0d5acb8e222",
         "c7fa7131435659a9b7bb7d9dd8fb3a91e091a093fece74af6b704edc2d58d332"},
        {"spic_scale", reduced(), spic(0.5f, 0.75f, 3),
         "3957ff99656e946e98d530ebb6bc79f8ff545b717f0c9d4b628fb57ae310517c",
         "14e4736c21c9204eea36d9936df5056a249eb7c7b3351791dc8d1bfec2e86b4d"},
        {"spic_same_size", reduced(), spic(1, 1, 3),
         "a1fa313cbbb8d32bac9fb3042376ac9326db6f71487568aa770dba38203e6075",
         "93553906b21807af5374d7432c64b57a3802e161ab446f23e66a4a2bf73a3499"},
        {"spic_enlarge", jpg, spic(97, 61, 0),
         "ad3fbfa2a17805c4535c0d6cccb2a858eda5a4091e2b999b6a41cf82f9ec200e",
         "68505522f1629ede141877281640cd8b938fa08bc64b1eb50e09eafdfdccb8aa"},
        {"spic_bmp", bmp, spic(2, 2, 3),
         "0efdea4c78be59e4a2c84863773898174721ea3994864a8595ae1327af10da22",
         "29ccf6987233d340e9c294b5ae23104b79e45fc438302e61dffa5699a7102539"},
        {"spic_bmp_own_size", bmp, spic(1, 1, 3),
         "ba1469707ea7666356b72697c04ac1cf23bce04f50ebd666d9365c00203b6e36",
         "558f159b316cd4c72f187f9b361b5523b47c19cbd199cb7117dee3922ea13abe"},
        {"job_bmp_own_size", bmp, own_size_job(bmp),
         "ba1469707ea7666356b72697c04ac1cf23bce04f50ebd666d9365c00203b6e36", "none"},
        {"job_bmp_top_down", kData + "decode/bmp24_top_down.bmp",
         own_size_job(kData + "decode/bmp24_top_down.bmp"),
         "ba1469707ea7666356b72697c04ac1cf23bce04f50ebd666d9365c00203b6e36", "none"},
        {"job_bmp32", kData + "decode/bmp32.bmp", own_size_job(kData + "decode/bmp32.bmp"),
         "ba1469707ea7666356b72697c04ac1cf23bce04f50ebd666d9365c00203b6e36", "none"},
        {"binary_width", reduced(), binary(640, 0, 1),
         "e07ef5912f5ec59bcbcb6993aa43a9ecb3bb3baf83f5717b095c0db990b729f0",
         "0db373d8e84e08a06bb324c9c20a22b2f009b6c920bda893b3f4864b341a9dcb"},
        {"binary_same_size", reduced(), binary(1, 1, 3),
         "973cbefee47eef33fb5de9c2842adefa2084416a7814c81c78660f9da20fafc9",
         "93553906b21807af5374d7432c64b57a3802e161ab446f23e66a4a2bf73a3499"},
        {"binary_small", jpg, binary(13, 9, 0),
         "bbd3b30821435d33d2bbdb7b6b868b95c52fb0874c82f788a10668e37fb61a3f",
         "f7ce2bf625bf54e6a8e21de9e52b33f465cb9dc7854ec20e385add1ff34454b3"},
        {"crop_inside", reduced(), crop(101, 57, 333, 211),
         "85c56f60f39fbb0f3aba498589464c6248d8098ba9b012caf8206a458e2cac2b",
         "c2ba162dcb8a192da77fe56b300886bfd76989a69352d9c8be222fee5a452576"},
        {"crop_beyond", jpg, crop(30, -5, 40, 30),
         "7bd62590fa7808088595df7377a7a73f856e708412ee9cdb4a8a009851d61f6e",
         "0442a475d7cdbcb4e3257a10803748072122c059739b0844b84faef86d8d96e2"},
    });
}

// text_rotated_edge starts at top 1000, below the 747 rows of the picture, and turns by 30. Its
// canvas fingerprint equals that of spic_same_size, so this job leaves the plain picture on the
// canvas; the other three have canvases of their own.
TEST_F(OutputIdentity, TextMarks) {
    check({
        {"text_plain", reduced(), text_mark(40, 120, 300, 0, 100, 0),
         "36411375310472f4dbfe3afad4dc9935982ce2b0ad21ada0962d7ffb789c1c77",
         "9378b6e3ec0fd5f23e2f428d929bff449e1caddf63c299fe0df66a3e22365290"},
        {"text_blur", reduced(), text_mark(64, 40, 500, 4, 55, 0),
         "0d7328c4af8c5361651d2251ae325e4347038b4a6a9fb18f7f20b687781330ae",
         "23a0c1424be3a9791e3a5132693d68e210ce1c90992011b6209828efe27128ee"},
        {"text_rotated_edge", reduced(), text_mark(90, 1000, 700, 2, 80, 30),
         "40cbe3814010692b83e81d665bf2ca0f271dd57eba94b30edf950343a4af966c",
         "93553906b21807af5374d7432c64b57a3802e161ab446f23e66a4a2bf73a3499"},
        {"text_small", kData + "decode/jpeg_444.jpg", text_mark(6, 2, 5, 1, 50, 0),
         "e4f329bd39d08c09af284a3eed6e80189a2aae0db04cf6b3fd36c573a1d8228c",
         "8ccabc42b8e621fcd27a435d888429ba92c880d0af02e2f46cbd41e9aed1a0b7"},
    });
}

// mark_edge places the logo at (1300, 730) on a 1328 x 747 picture, which leaves at most 28 x 17
// pixels of it inside. mark_small and the second of mul_marks start left of the picture, at x =
// -10 and -20, for clipping on the other side.
TEST_F(OutputIdentity, ImageMarks) {
    check({
        {"mark_alpha_key", reduced(), img_mark(50, 30, 0x00FF00, 70),
         "9f843705fe5bb819b7cfb48a16959c7daf232cdb34ee6b4fd0a4815154635955",
         "680dcc6f0804c994457308c308c4843658d2f254558eca9c9b631a46c4aa6607"},
        {"mark_edge", reduced(), img_mark(1300, 730, 0x00FF00, 100),
         "595cb8e9ca3815401a3e5939bbeb17f0c9b5368a1001f5850a8ec14b30878b4c",
         "11609e7297f3797928c05c746f940a99d0025f166cff223a28f0def26ca45dd6"},
        {"mark_small", kData + "decode/jpeg_420.jpg", img_mark(-10, 3, 0x000000, 45),
         "18d96a4a387140e4d3b3eb2fc5ae2bfc6d58c8e7b2e396ac3ff3cadac48e8dde",
         "3c8d2baac4914904010e1644e27ba70926aba6dd24d639dba995310b3bf33359"},
        {"mul_marks", reduced(), mul_marks(),
         "e64e4e97ae0abf3abd6e5b8fa90c534312b1fe3107cb4298304119a0aa2b5978",
         "c21bd3e97487644a67efd4f4742cb4f370e07a69db0a8864d29cb3dce7641d64"},
    });
}

// rotate_grow and rotate_keep share the canvas of spic_same_size, and rotate_bmp that of
// spic_bmp_own_size: the turned picture goes to the file while the canvas keeps the upright one. A
// canvas mismatch here therefore points at loading or drawing the source, not at the rotation.
TEST_F(OutputIdentity, Rotations) {
    check({
        {"rotate_grow", reduced(), rotate(30, 0x000000, true),
         "b85b84587c554bf675f822cffd48de17a309b70e3abc34fc392e6ceae4f1505c",
         "93553906b21807af5374d7432c64b57a3802e161ab446f23e66a4a2bf73a3499"},
        {"rotate_keep", reduced(), rotate(-75, 0x3366CC, false),
         "2788db42a5d7730ccaf9b63d33b0503806c6dec2a110d3161804be35409d2714",
         "93553906b21807af5374d7432c64b57a3802e161ab446f23e66a4a2bf73a3499"},
        {"rotate_right", kData + "decode/jpeg_420.jpg", rotate(90, 0xFFFFFF, true),
         "d66adb16c2463d86b6bdf574616ce25468aae909bc9374f707cf96693e46401c",
         "adda7fe9a230a0dc1673cbaa42b82df5ea0f99045a407c17b2c84fd4982d0d40"},
        {"rotate_bmp", kData + "decode/bmp24.bmp", rotate(200, 0x102030, true),
         "fe8748f349cd74308a493f688ed3e3ec32ee341ba14561b22d2ac7e65d359c41",
         "558f159b316cd4c72f187f9b361b5523b47c19cbd199cb7117dee3922ea13abe"},
    });
}

// The sample at its own size through the full-size paths.
TEST_F(OutputIdentity, FullSizeSample) {
    // Reads the sample directly and so does not depend on reduced.jpg. If this job holds while the
    // reduced() ones change, look first at the shrinking step of the set-up.
    check({
        {"full_spic", kSample, spic(1, 1, 3),
         "89defb695356369cff1da8d90d7f6ce30910613e8354510c3729dffb8d1190cd",
         "50998ceb700e31b4a61ab101afc4c21b8672e962ec34d17611f4217b6e6c4596"},
    });
}

// cJpeg on its own: factors, qualities, a comment and an offset rectangle.
TEST(EncoderIdentity, SampleHDCAndSaveBinary) {
    const std::shared_ptr<Picture> pic = LoadPicture(kData + "decode/jpeg_444.jpg");
    const std::shared_ptr<Picture> big = LoadPicture(kSample);
    // Checked before the surfaces are created, so a missing picture neither leaves them behind nor
    // gets dereferenced below.
    ASSERT_TRUE(pic && big);
    const gdi::Handle small_dc = gdi::CreateCompatibleDC(0), big_dc = gdi::CreateCompatibleDC(0);
    // The surfaces borrow the pictures' bitmaps, so pic and big must live until both surfaces are
    // deleted at the end.
    gdi::SelectObject(small_dc, pic->Handle());
    gdi::SelectObject(big_dc, big->Handle());
    const struct {
        const char* name;
        gdi::Handle dc;
        // Horizontal and vertical sampling factor of the three components in turn: 2, 1, 1, 1, 1,
        // 1 halves the chroma across but not down. The grey case gives zeros for the second and
        // third component.
        std::int32_t f[6];
        // Most sizes are no multiple of the coding block, to cover the filling of partial blocks
        // at the right and bottom. For 422_q30 a block covers 16 x 8 pixels: 777 = 48 * 16 + 9 and
        // 501 = 62 * 8 + 5. In small_odd a block covers 16 x 16, so the second column of blocks
        // has one real pixel column out of 17.
        std::int32_t quality, width, height, left, top;
        const char* comment;
        const char* output;
    } cases[] = {
        {"420_q75", big_dc, {2, 2, 1, 1, 1, 1}, 75, 1111, 777, 0, 0, "",
         "e0d216155674c1c9f3919fafb809527ff6069f913169404bd8a311891757c995"},
        {"444_q90", big_dc, {1, 1, 1, 1, 1, 1}, 90, 1111, 777, 2000, 1000, "",
         "a3e03864ded72b0ee7ba88de65ec2f437d8e69b2ebc22cdc05700733370bc182"},
        {"4x4_q50", big_dc, {4, 4, 4, 4, 4, 4}, 50, 999, 555, 17, 3, "",
         "3c429168f34f3cc792c47d7cfd100ccd43d13719c8c9989c7425a1bb833c1275"},
        {"422_q30", big_dc, {2, 1, 1, 1, 1, 1}, 30, 777, 501, 4000, 2000, "note",
         "35009c6114798e9fcf66d0059079869ff3d2b2c1f7ae391467e0abc3ea80352b"},
        {"grey_q100", big_dc, {1, 1, 0, 0, 0, 0}, 100, 640, 480, 11, 13, "",
         "364a154828010bc470e8d27d9e866211be69320878bffd106ef343bd4df8491d"},
        {"331_q10", big_dc, {3, 3, 1, 1, 1, 1}, 10, 515, 333, 100, 100, "",
         "eda0dbf14cb2c72f6fa9cdae634344aaf2a52ba3e32345ab54736afc3a6643f1"},
        {"2x2all_q95", big_dc, {2, 2, 2, 2, 2, 2}, 95, 703, 409, 0, 2500, "",
         "47a63db539d9b6557cd7475e27a08fd0c6d4efa74c35f8deb29c43937121ef1d"},
        {"small_420", small_dc, {2, 2, 1, 1, 1, 1}, 75, 48, 32, 0, 0, "",
         "8880a3e64a11bf71380145587975917c3837922ae19f4814d28cdcdd1acbee61"},
        {"small_odd", small_dc, {2, 2, 1, 2, 2, 1}, 60, 17, 9, 5, 7, "",
         "7b122899faa721cd1f27973089814e0bafb2498a621257d707273ce670bd79a2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new encoder per case, so no factors, quality or comment carry over. All three are set
        // before SampleHDC.
        cJpeg j;
        j.Quality(c.quality);
        j.SetSamplingFrequencies(c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]);
        j.Comment(c.comment);
        // Success is 0 here, whereas the Resize output calls return 1. The rectangle must be
        // sampled before SaveBinary has anything to encode.
        ASSERT_EQ(j.SampleHDC(c.dc, c.width, c.height, c.left, c.top), 0);
        const std::string output = identity::sha256(j.SaveBinary());
        OutputIdentity::print(c.name, output, "");
        EXPECT_EQ(output, c.output);
    }
    // The surfaces go first; pic and big let go of the bitmaps when the test body ends.
    gdi::DeleteDC(small_dc);
    gdi::DeleteDC(big_dc);
}

}  // namespace
