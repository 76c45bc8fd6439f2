// Segment layouts, the two saves and their differences, and the save's failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "jpeg_fixture.hpp"
#include "libjpeg_reader.hpp"

namespace tavrine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using Bytes8 = std::vector<std::uint8_t>;

// A 3-component encoder with coefficients of a 40 x 24 picture: some AC values everywhere.
cJpeg::Impl sampled(int width = 40, int height = 24) {
    // Coefficients come from a formula, so a failure repeats exactly. DC runs from -100 to 99. AC
    // values sit at multiples of 5 + c, which gives the three components different statistics: for
    // component 0 and k = 5 the value is 5 - b % 7, from 5 down to -1.
    cJpeg::Impl j;
    fill_coefficients(j, width, height, [](int c, long long b, int k) {
        return k == 0 ? int(b * 13 % 200) - 100 : (k % (5 + c) == 0 ? int(k - b % 7) : 0);
    });
    return j;
}

Bytes8 bytes_of(const std::string& s) { return Bytes8(s.begin(), s.end()); }

std::vector<int> markers_of(const std::vector<Segment>& segs) {
    std::vector<int> m;
    for (const Segment& s : segs) m.push_back(s.marker);
    return m;
}

TEST(JpegWriter, ColourStreamLayout) {
    // No user comment is set, so the fixed comment follows the JFIF header directly and the
    // segment indices below can be constants.
    cJpeg::Impl j = sampled();
    const Bytes8 s = j.SaveBinary();
    ASSERT_GE(s.size(), 4u);
    EXPECT_THAT(Bytes8(s.begin(), s.begin() + 2), ElementsAre(0xFF, 0xD8));
    // The byte-array save ends with two zero bytes after the end-of-image marker; the file save in
    // the Comments test ends at the marker itself.
    EXPECT_THAT(Bytes8(s.end() - 4, s.end()), ElementsAre(0xFF, 0xD9, 0x00, 0x00));
    // These 18 bytes are the marker and a segment of length 0x10 = 16: two length bytes and 14 of
    // content. WriteJfifHeader needs exactly this much room, which the last test relies on.
    EXPECT_THAT(Bytes8(s.begin() + 2, s.begin() + 20),
                ElementsAre(0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00,
                            0x00, 0x01, 0x00, 0x01, 0x00, 0x00));
    const auto segs = segments_of(s);
    EXPECT_THAT(markers_of(segs),
                ElementsAre(0xE0, 0xFE, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA));
    EXPECT_EQ(segs[1].body, bytes_of(cJpeg::Impl::BinaryComment()));
    for (int t = 0; t < 2; ++t) {
        const Segment& dqt = segs[std::size_t(2 + t)];
        ASSERT_EQ(dqt.body.size(), 65u);  // length 67
        // The high half of this byte is the precision, 0 for 8-bit entries, and the low half is
        // the table number, so tables 0 and 1 give plain 0 and 1.
        EXPECT_EQ(dqt.body[0], t);
        for (std::size_t k = 0; k < 64; ++k)
            EXPECT_EQ(dqt.body[1 + k], j.QuantTables[std::size_t(t)].Values[k]);
    }
    // Precision 8, height 24, width 40, then three components as id, sampling factors and
    // quantization table. 0x22 means the first component has twice the samples of the others in
    // both directions.
    EXPECT_THAT(segs[4].body, ElementsAre(8, 0, 24, 0, 40, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1));
    // DHT: DC 0, AC 0, DC 1, AC 1, each Bits and the used part of HuffVal.
    const HuffmanTable* tables[4] = {&j.DcTables[0], &j.AcTables[0], &j.DcTables[1],
                                     &j.AcTables[1]};
    // High half 1 marks an AC table, low half is the table number. The order must match the tables
    // array above.
    const int classes[4] = {0x00, 0x10, 0x01, 0x11};
    for (std::size_t i = 0; i < 4; ++i) {
        Bytes8 expected{std::uint8_t(classes[i])};
        // Bits holds the number of codes of each length, so their sum n is how many HuffVal
        // entries are in use. Entries beyond n must not reach the stream.
        std::size_t n = 0;
        for (std::uint8_t b : tables[i]->Bits) expected.push_back(b), n += b;
        expected.insert(expected.end(), tables[i]->HuffVal.begin(),
                        tables[i]->HuffVal.begin() + std::ptrdiff_t(n));
        EXPECT_EQ(segs[5 + i].body, expected) << i;
    }
}

TEST(JpegWriter, GreyStreamLayout) {
    cJpeg::Impl j;
    // Zero factors for the second and third components leave a picture with one component, so the
    // frame below lists one and a single pair of Huffman tables is enough.
    j.SetSamplingFrequencies(1, 1, 0, 0, 0, 0);
    fill_coefficients(j, 9, 17, [](int, long long b, int k) { return k == 0 ? int(b) : 0; });
    const auto segs = segments_of(j.SaveBinary());
    EXPECT_THAT(markers_of(segs), ElementsAre(0xE0, 0xFE, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA));
    EXPECT_THAT(segs[3].body, ElementsAre(8, 0, 17, 0, 9, 1, 1, 0x11, 0));  // Lf = 11
    EXPECT_EQ(segs[4].body[0], 0x00);
    EXPECT_EQ(segs[5].body[0], 0x10);
    // One component with id 1 using DC table 0 and AC table 0, then coefficients 0 to 0x3F, the
    // whole block in one sequential scan.
    EXPECT_THAT(segs[6].body, ElementsAre(1, 1, 0x00, 0x00, 0x3F, 0x00));
}

TEST(JpegWriter, Comments) {
    const struct {
        const char* name;
        std::string text;
        Bytes8 segment;  // the user's COM body; empty when none
    } cases[] = {
        {"none", "", {}},
        {"abc", "abc", {'a', 'b', 'c'}},
        {"Latin-1", "caf\xC3\xA9 \xC2\xA0\xC3\xBF", {'c', 'a', 'f', 0xE9, ' ', 0xA0, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cJpeg::Impl j = sampled();
        j.Comment(c.text);
        const fs::path path =
            fs::path(::testing::TempDir()) / ("jpeg_comment_" + std::string(c.name) + ".jpg");
        // SaveFile refuses a path that already exists with result 2, so a file left by an earlier
        // run has to go first.
        fs::remove(path);
        ASSERT_EQ(j.SaveFile(path.string()), 0);
        std::ifstream in(path, std::ios::binary);
        const Bytes8 file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fs::remove(path);
        const auto segs = segments_of(file);
        // Segment 0 is the JFIF header. A user comment takes slot 1 and pushes the fixed comment
        // to slot 2; an empty text writes no segment at all, not an empty one.
        std::size_t i = 1;
        if (!c.segment.empty()) {
            ASSERT_EQ(segs[i].marker, 0xFE);
            // The text goes in as UTF-8 and comes out as one byte per character: C3 A9 becomes E9.
            EXPECT_EQ(segs[i].body, c.segment);
            ++i;
        }
        EXPECT_EQ(segs[i].marker, 0xFE);
        EXPECT_EQ(segs[i].body, bytes_of("JPEG Encoder Class"));
        EXPECT_EQ(segs[i + 1].marker, 0xDB);
        EXPECT_THAT(Bytes8(file.end() - 2, file.end()), ElementsAre(0xFF, 0xD9));
    }
    cJpeg::Impl j = sampled();
    j.OutputBytes.clear();  // every store is checked
    expect_error(9, "Subscript out of range", [&] { j.WriteComment("abc"); });
    j.OutputBytes.assign(16, 0);
    j.OutputPosition = 0;
    // The stored length counts its own two bytes, so three characters give 5.
    j.WriteComment("abc");
    EXPECT_THAT(Bytes8(j.OutputBytes.begin(), j.OutputBytes.begin() + 7),
                ElementsAre(0xFF, 0xFE, 0x00, 0x05, 'a', 'b', 'c'));
}

TEST(JpegWriter, CommentCharacterOutsideLatin1) {
    cJpeg::Impl j = sampled();
    j.Comment("price \xE2\x82\xAC 5");  // the euro sign has no Latin-1 byte
    expect_error(6, "Overflow", [&] { j.SaveBinary(); });
    const fs::path path = fs::path(::testing::TempDir()) / "jpeg_euro.jpg";
    fs::remove(path);
    // The same failure that SaveBinary raises as an error is turned into result 3 by SaveFile, and
    // no file may appear.
    EXPECT_EQ(j.SaveFile(path.string()), 3);
    EXPECT_FALSE(fs::exists(path));
}

TEST(JpegWriter, LongestCommentFitsATinyPicture) {
    cJpeg::Impl j = sampled(1, 1);
    // 65533 characters and the two length bytes make 65535, the largest value a segment length can
    // hold. The picture is one pixel, so an output buffer sized from the picture alone would be
    // far too small.
    j.Comment(std::string(65533, 'z'));
    const Bytes8 s = j.SaveBinary();
    const auto segs = segments_of(s);
    ASSERT_EQ(segs[1].marker, 0xFE);
    EXPECT_EQ(segs[1].body.size(), 65533u);
    EXPECT_EQ(segs[2].body, bytes_of(cJpeg::Impl::BinaryComment()));
}

TEST(JpegWriter, SavesRepeatAndDecode) {
    cJpeg::Impl j = sampled(33, 17);
    // Two saves in a row must agree, which fails if the first leaves encoder state behind, such as
    // DC predictions, pending bits or an output position.
    const Bytes8 a = j.SaveBinary(), b = j.SaveBinary();
    EXPECT_EQ(a, b);
    EXPECT_EQ(j.OutputBytes, a);  // kept until the next save
    const fs::path path = fs::path(::testing::TempDir()) / "jpeg_twice.jpg";
    fs::remove(path);
    ASSERT_EQ(j.SaveFile(path.string()), 0);
    // Unlike SaveBinary, SaveFile does not keep its bytes in the object.
    EXPECT_TRUE(j.OutputBytes.empty());
    std::ifstream in(path, std::ios::binary);
    const Bytes8 file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    const Decoded d = read_coefficients(file);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.width, 33);
    // The file differs from the byte array only in the fixed comment and the two zero bytes.
    const std::size_t extra = cJpeg::Impl::BinaryComment().size() - cJpeg::Impl::FileComment().size();
    // Both streams come from the same coefficients, so the sizes differ by the length of the two
    // fixed texts plus the two zero bytes. The tail comparison below skips those zeros by ending
    // at a.end() - 2.
    EXPECT_EQ(file.size() + extra + 2, a.size());
    EXPECT_TRUE(std::equal(file.end() - 200, file.end(), a.end() - 202));
}

TEST(JpegWriter, SaveFileResults) {
    const fs::path dir = fs::path(::testing::TempDir()) / "jpeg_savefile";
    fs::remove_all(dir);
    fs::create_directories(dir);
    cJpeg::Impl j = sampled();
    EXPECT_EQ(j.SaveFile(""), 1);

    // An existing file (plain, hidden, read-only, or a dangling link) is never touched.
    const fs::path existing = dir / "old.jpg", hidden = dir / ".hidden.jpg",
                   locked = dir / "ro.jpg";
    for (const fs::path& p : {existing, hidden, locked}) std::ofstream(p) << "keep";
    fs::permissions(locked, fs::perms::owner_read);
    // The link points to nothing, so an existence test that follows links would report the name as
    // free and writing would create the target. The check for "nowhere" after the loop catches
    // that.
    fs::create_symlink(dir / "nowhere", dir / "link.jpg");
    for (const fs::path& p : {existing, hidden, locked, dir / "link.jpg"}) {
        EXPECT_EQ(j.SaveFile(p.string()), 2) << p;
        if (!fs::is_symlink(p)) {
            std::ifstream in(p);
            std::string content;
            in >> content;
            EXPECT_EQ(content, "keep");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));

    // Cannot be written: a folder by that name, a missing folder. Nothing is left behind.
    fs::create_directory(dir / "folder.jpg");
    // A folder gives 3, not the 2 of an existing file.
    EXPECT_EQ(j.SaveFile((dir / "folder.jpg").string()), 3);
    EXPECT_EQ(j.SaveFile((dir / "missing" / "x.jpg").string()), 3);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // The explicit length 5 keeps the zero byte in the name. Handed on as a C string the path
    // would end at "cut", so a file of that name must not appear.
    EXPECT_EQ(j.SaveFile((dir / "cut").string() + std::string("\0.jpg", 5)), 3);
    EXPECT_FALSE(fs::exists(dir / "cut"));

    // A failed encoding leaves no file either: here the size no longer fits the coefficients.
    j.ImageHeight = 25;
    EXPECT_EQ(j.SaveFile((dir / "stale.jpg").string()), 3);
    EXPECT_FALSE(fs::exists(dir / "stale.jpg"));
    j.ImageHeight = 24;

    ASSERT_EQ(j.SaveFile((dir / "new.jpg").string()), 0);
    EXPECT_GT(fs::file_size(dir / "new.jpg"), 100u);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) (void)e, ++entries;
    EXPECT_EQ(entries, 6u);  // old, hidden, ro, link, folder, new: no temporary files
    fs::permissions(locked, fs::perms::owner_all);
    fs::remove_all(dir);
}

TEST(JpegWriter, QuantTableForms) {
    cJpeg::Impl j;
    j.OutputBytes.assign(300, 0);
    j.OutputPosition = 0;
    // 300 does not fit in one byte, so at the default precision the table is refused; with
    // SamplePrecision 12 it is written with two bytes per entry.
    j.QuantTables[2].Values.fill(300);
    j.QuantTables[2].Values[0] = 1;
    expect_error(1, "Illegal precission in Quantization Table", [&] { j.WriteQuantTable(0, 2); });
    j.SamplePrecision = 12;
    j.OutputPosition = 0;
    j.WriteQuantTable(0, 2);
    EXPECT_EQ(j.OutputPosition, 2 + 2 + 1 + 128);
    // Length 131 is 2 + 1 + 128. 0x12 means 16-bit entries for table 2, then the values follow
    // high byte first: 1 as 00 01 and 300 as 01 2C.
    EXPECT_THAT(Bytes8(j.OutputBytes.begin(), j.OutputBytes.begin() + 9),
                ElementsAre(0xFF, 0xDB, 0x00, 131, 0x12, 0x00, 0x01, 0x01, 0x2C));
    // A second table at the same start joins the segment and rewrites its length.
    j.WriteQuantTable(0, 0);
    // Table 0 adds one header byte and 64 values although SamplePrecision is still 12, so the
    // entry size follows the table's values. The new length, 196, still fits in the low length
    // byte.
    EXPECT_EQ(j.OutputPosition, 133 + 65);
    EXPECT_EQ(j.OutputBytes[3], 131 + 65);
    EXPECT_EQ(j.OutputBytes[133], 0x00);
}

TEST(JpegWriter, FrameLimitsAndBufferChecks) {
    cJpeg::Impl wide;
    wide.SetSamplingFrequencies(1, 1, 0, 0, 0, 0);
    // The frame header stores width in 16 bits, so 65536 must fail instead of wrapping to 0, while
    // 65535 below is written as FF FF.
    fill_coefficients(wide, 65536, 1, [](int, long long, int) { return 0; });
    expect_error(6, "Overflow", [&] { wide.SaveBinary(); });
    cJpeg::Impl edge;
    edge.SetSamplingFrequencies(1, 1, 0, 0, 0, 0);
    fill_coefficients(edge, 65535, 1, [](int, long long, int) { return 0; });
    const auto segs = segments_of(edge.SaveBinary());
    ASSERT_EQ(segs[3].marker, 0xC0);
    EXPECT_THAT(Bytes8(segs[3].body.begin(), segs[3].body.begin() + 5),
                ElementsAre(8, 0, 1, 0xFF, 0xFF));

    cJpeg::Impl j;
    // One byte short of the 18 that the header takes.
    j.OutputBytes.assign(17, 0);
    j.OutputPosition = 0;
    expect_error(9, "Subscript out of range", [&] { j.WriteJfifHeader(); });
    EXPECT_EQ(j.OutputPosition, 0);  // checked before any byte is stored
}

}  // namespace
}  // namespace tavrine
