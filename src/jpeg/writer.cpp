// The stream writer: segment writers, the assembly of a whole stream in one buffer sized from
// the statistics, and the two saves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "jpeg/internal.hpp"
#include "platform/partial_files.hpp"

namespace tavrine {

namespace {

// A checked store at a fixed index (the length fields written after their segment).
void store_at(cJpegFields& f, std::int64_t index, std::uint8_t b) {
    if (index < 0 || std::size_t(index) >= f.OutputBytes.size()) jpeg::raise_subscript();
    f.OutputBytes[std::size_t(index)] = b;
}

// Begins a segment at s unless one is begun there: marker now, length when it is complete.
void begin_segment(cJpegFields& f, std::int32_t s, std::uint8_t code) {
    // Callers pass the current position as s, so the test fails and a segment is begun. With s =
    // 100 the position moves to 104, the marker goes to 100 and 101, and bytes 102 and 103 wait
    // for end_segment.
    if (f.OutputPosition >= std::int64_t(s) + 4) return;
    f.OutputPosition = s + 4;
    store_at(f, s, 0xFF);
    store_at(f, std::int64_t(s) + 1, code);
}

void end_segment(cJpegFields& f, std::int32_t s) {
    // The length counts its own two bytes but not the marker. A byte-sized quantization table
    // begun at 20 ends at 89 (4 + 1 + 64 bytes), which gives 67.
    const std::int64_t length = std::int64_t(f.OutputPosition) - s - 2;
    store_at(f, std::int64_t(s) + 2, std::uint8_t(length >> 8));
    store_at(f, std::int64_t(s) + 3, std::uint8_t(length));
}

// Narrows a header value to one byte and raises an overflow instead of dropping high bits.
std::uint8_t byte_of(std::int32_t v) {
    if (v < 0 || v > 255) jpeg::raise_overflow();
    return std::uint8_t(v);
}

// Bytes a COM segment of the text takes.
std::size_t comment_bytes(const std::string& text) {
    // Two marker bytes and two length bytes precede the text. An empty text counts as nothing
    // because WriteComment writes no segment for it.
    return text.empty() ? 0 : 4 + jpeg::characters_of(text);
}

// ---------------------------------------------------------------------------------------------
// Files: written beside the target under a fresh name, then moved onto the name only if
// nothing has taken it meanwhile.

enum class Publish { Done, Exists, Failed };

bool is_directory(const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a symbolic link to a directory is not taken for a directory.
    return ::lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string temp_name_beside(const std::string& name) {
    // The counter separates names within the process and the process id separates running
    // processes. The counter is shared by the threads and therefore atomic, while each thread has
    // its own generator and needs no lock.
    static std::atomic<unsigned> counter{0};
    thread_local std::minstd_rand random{std::random_device{}()};
    // The temporary file stays in the target's directory, because a rename or a hard link cannot
    // cross file systems. "a/b.jpg" gives "a/", and a bare name gives the current directory.
    const auto slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
    char tail[64];
    std::snprintf(tail, sizeof tail, ".tavrine-%ld-%u-%08x.tmp", long(::getpid()),
                  counter.fetch_add(1), unsigned(random()));
    return dir + tail;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // One call may write fewer bytes than asked, so the loop goes on from where it stopped. On
        // failure errno is left for publish() to read.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

Publish publish(const std::string& name, const std::uint8_t* bytes, std::size_t n) {
    std::string temp;
    PartialFile held;
    int fd = -1;
    // Only a name collision leads to another attempt, up to 16 in all; any other open error ends
    // the save at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = temp_name_beside(name);
        // The name is held before the file is created, so there is no moment when the file exists
        // without being held.
        held.hold(temp);
        const FileCreation creation;
        if (!creation.ok()) return Publish::Failed;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            held.release();  // a file of that name is not ours
            if (errno != EEXIST) return Publish::Failed;
        }
    }
    if (fd < 0) return Publish::Failed;
    bool written = write_all(fd, bytes, n);
    int error = written ? 0 : errno;
    // Some file systems report a failed write as late as close. Its error is taken only if the
    // writes succeeded, so that the first error is the one reported.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        errno = error;  // the caller may tell "file too large" or "disk full" from the rest
        return Publish::Failed;
    }
    int r = -1;
    if (const FileCreation creation; creation.ok()) {
        // The test for an existing name and the move are one step here. A file that appeared after
        // SaveFile's own test makes this fail with EEXIST and is not overwritten.
        r = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot rename exclusively: a hard link refuses an existing name.
            r = ::link(temp.c_str(), name.c_str());
        }
        // Saved before the unlink below can change errno. After a hard link that unlink removes
        // the second name of the same file; after a rename the temporary name is already gone.
        error = r == 0 ? 0 : errno;
    } else {
        // Any value other than EEXIST serves here: the result must be Failed, not Exists.
        error = EINTR;
    }
    ::unlink(temp.c_str());
    if (r == 0) return Publish::Done;
    // A directory in the way is reported as Failed, so SaveFile returns 3 for it and 2 for an
    // existing file.
    if (error == EEXIST && !is_directory(name)) return Publish::Exists;
    return Publish::Failed;
}

// Whether a file (not a folder) of that name is there; a test that fails counts as one.
bool file_exists(const std::string& name) {
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // These two errors prove that the name is absent. With another one, such as EACCES, the name
    // may be in use, so SaveFile returns 2 without assembling anything.
    return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace

const std::string& cJpeg::Impl::FileComment() {
    static const std::string text = "JPEG Encoder Class";
    return text;
}

const std::string& cJpeg::Impl::BinaryComment() {
    static const std::string text =
        "JPEG Encoder Class\r\n"
        "Written by the Tavrine developers\r\n"
        "Source kept in the Tavrine project repository";
    return text;
}

// Writes a marker alone. The stream's start and end markers have no length field, and
// WriteFrameHeader adds its own, which it knows beforehand.
void cJpeg::Impl::WriteMarker(std::int32_t code) {
    jpeg::put_byte(*this, 0xFF);
    jpeg::put_byte(*this, std::uint8_t(code));
}

void cJpeg::Impl::WriteJfifHeader() {
    static constexpr std::uint8_t kApp0[18] = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                                               'I',  'F',  0x00, 0x01, 0x01, 0x00,
                                               0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
    // Room is checked once for all 18 bytes, so a buffer that is too short gets no partial header.
    if (OutputPosition < 0 || std::size_t(OutputPosition) + 18 > OutputBytes.size())
        jpeg::raise_subscript();
    for (std::uint8_t b : kApp0) jpeg::put_byte(*this, b);
}

void cJpeg::Impl::WriteComment(const std::string& text) {
    if (text.empty()) return;
    jpeg::put_byte(*this, 0xFF);
    jpeg::put_byte(*this, 0xFE);
    const std::size_t n = jpeg::characters_of(text);
    // The 16-bit length field includes itself, so the longest text is 65533 characters: 65533 + 2
    // = 65535.
    if (n > 65533) jpeg::raise_overflow();
    jpeg::put_word(*this, std::uint32_t(n + 2));
    // One Latin-1 byte per character: code points up to 255, which UTF-8 holds in one byte or
    // in a 0xC2/0xC3 pair; anything else does not fit.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = std::uint8_t(text[i]);
        if (b < 0x80) {
            jpeg::put_byte(*this, b);
        } else if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size() &&
                   (std::uint8_t(text[i + 1]) & 0xC0) == 0x80) {
            // Joins the low bits of both bytes: 0xC3 0xA9 gives 3 << 6 | 0x29 = 0xE9. The
            // increment of i skips the second byte.
            jpeg::put_byte(*this, std::uint8_t((b & 0x1F) << 6 | (std::uint8_t(text[++i]) & 0x3F)));
        } else {
            jpeg::raise_overflow();
        }
    }
}

void cJpeg::Impl::WriteQuantTable(std::int32_t segmentStart, std::int32_t table) {
    if (table < 0 || table > 3) jpeg::raise_subscript();
    begin_segment(*this, segmentStart, 0xDB);
    const auto& values = QuantTables[std::size_t(table)].Values;
    bool bytes = true;
    // One entry size serves the whole table, so a single 256 turns all 64 values into words. A
    // negative value passes this test and is stopped by byte_of or by the check in the word
    // branch.
    for (std::int16_t v : values) bytes = bytes && v <= 255;
    if (bytes) {
        jpeg::put_byte(*this, std::uint8_t(table));
        for (std::int16_t v : values) jpeg::put_byte(*this, byte_of(v));
    } else if (SamplePrecision == 12) {
        // The high four bits select 16-bit entries and the low four name the table: table 1 gives
        // 0x11.
        jpeg::put_byte(*this, std::uint8_t(0x10 + table));
        for (std::int16_t v : values) {
            if (v < 0) jpeg::raise_overflow();
            jpeg::put_word(*this, std::uint32_t(v));
        }
    } else {
        jpeg::raise_invalid("Illegal precission in Quantization Table");
    }
    end_segment(*this, segmentStart);
}

void cJpeg::Impl::WriteFrameHeader(std::int32_t code) {
    auto word_of = [](std::int32_t v) {
        if (v < 0 || v > 65535) jpeg::raise_overflow();
        return std::uint32_t(v);
    };
    WriteMarker(code);
    // The length follows from the component count, so nothing is patched afterwards: three
    // components give 8 + 9 = 17.
    jpeg::put_word(*this, word_of(8 + 3 * ComponentCount));
    jpeg::put_byte(*this, byte_of(SamplePrecision));
    jpeg::put_word(*this, word_of(ImageHeight));
    jpeg::put_word(*this, word_of(ImageWidth));
    jpeg::put_byte(*this, byte_of(ComponentCount));
    for (std::int32_t i = 0; i < ComponentCount; ++i) {
        // ComponentCount is separate from the size of Components, so each index is checked before
        // use.
        if (std::size_t(i) >= Components.size()) jpeg::raise_subscript();
        const ComponentInfo& c = Components[std::size_t(i)];
        jpeg::put_byte(*this, byte_of(c.Id));
        // Both sampling factors share a byte, horizontal in the high half: 2 and 1 give 0x21.
        jpeg::put_byte(*this, byte_of(c.HSampling * 16 + c.VSampling));
        jpeg::put_byte(*this, byte_of(c.QuantTableIndex));
    }
}

void cJpeg::Impl::WriteHuffmanTable(std::int32_t segmentStart, std::int32_t table, bool isAc) {
    if (table < 0 || table > 3) jpeg::raise_subscript();
    begin_segment(*this, segmentStart, 0xC4);
    const HuffmanTable& t = (isAc ? AcTables : DcTables)[std::size_t(table)];
    // The high four bits tell AC from DC: AC table 1 is 0x11, DC table 1 is 0x01.
    jpeg::put_byte(*this, std::uint8_t(isAc ? 0x10 + table : table));
    std::size_t n = 0;
    for (std::uint8_t b : t.Bits) {
        jpeg::put_byte(*this, b);
        n += b;
    }
    // The code counts add up to the number of symbols, which is checked before the first symbol is
    // read.
    if (n > t.HuffVal.size()) jpeg::raise_subscript();
    for (std::size_t i = 0; i < n; ++i) jpeg::put_byte(*this, t.HuffVal[i]);
    end_segment(*this, segmentStart);
}

// Leaves the finished stream in OutputBytes and its length in OutputPosition; the buffer itself is
// usually longer. Coefficients must be current, since the tables and the size are worked out from
// them before the first byte is written.
void cJpeg::Impl::assemble(const std::string& fixedComment) {
    if (coefficients_stale_) jpeg::raise_subscript();
    const auto count = std::size_t(ComponentCount < 0 ? 0 : ComponentCount);
    std::vector<std::int32_t> components(count), dc(count), ac(count);
    for (std::size_t p = 0; p < count; ++p) {
        components[p] = std::int32_t(p);
        // The first component uses Huffman table pair 0 and the others share pair 1.
        dc[p] = ac[p] = p == 0 ? 0 : 1;
    }
    const std::int32_t last = ComponentCount - 1;
    ScanSymbols symbols;
    // Must run before WriteHuffmanTable, which writes the tables chosen here. The symbols go on to
    // write_scans.
    const std::int32_t estimate = optimize_tables(components, dc, ac, 0, last, &symbols);

    // Every comment byte written, the segment headers included, has room.
    const double size =
        std::nearbyint(double(estimate) * 1.3 + 1000.0 + double(comment_bytes(CommentText)) +
                       double(comment_bytes(fixedComment)));
    // An estimate of 100000 with no user comment and the 18-character file comment gives 130000 +
    // 1000 + 22 = 131022, and 131023 bytes are allocated. The limit leaves room for that extra
    // byte within 32 bits.
    if (size > double(std::numeric_limits<std::int32_t>::max() - 1)) jpeg::raise_overflow();
    OutputBytes.assign(std::size_t(size) + 1, 0);
    OutputPosition = 0;

    WriteMarker(0xD8);
    WriteJfifHeader();
    WriteComment(CommentText);
    WriteComment(fixedComment);
    // The position is passed by value as the segment's start, so it stays fixed while the segment
    // grows.
    WriteQuantTable(OutputPosition, 0);
    if (ComponentCount > 1) WriteQuantTable(OutputPosition, 1);
    WriteFrameHeader(0xC0);
    WriteHuffmanTable(OutputPosition, 0, false);
    WriteHuffmanTable(OutputPosition, 0, true);
    // Pair 1 is written only when there is a second component to use it.
    if (ComponentCount > 1) {
        WriteHuffmanTable(OutputPosition, 1, false);
        WriteHuffmanTable(OutputPosition, 1, true);
    }
    write_scans(components, dc, ac, 0, last, symbols);
    WriteMarker(0xD9);
}

// Returns 0 when saved, 1 for an empty name, 2 when the file exists and 3 for any other failure.
// Exceptions from assembling or writing also become 3, as none may leave a noexcept function.
std::int32_t cJpeg::Impl::SaveFile(const std::string& FileName) noexcept {
    if (FileName.empty()) return 1;
    // No file can have this name; its first part must not be written instead.
    if (FileName.find('\0') != std::string::npos) return 3;
    // An early answer that saves the encoding work; publish() decides again at the moment of the
    // move.
    if (file_exists(FileName)) return 2;
    std::int32_t result = 3;
    try {
        assemble(FileComment());
        switch (publish(FileName, OutputBytes.data(), std::size_t(OutputPosition))) {
            case Publish::Done:
                result = 0;
                break;
            case Publish::Exists:
                result = 2;
                break;
            case Publish::Failed:
                result = 3;
                break;
        }
    } catch (...) {
        result = 3;
    }
    const int error = errno;  // of a failed write, for the caller's message
    OutputBytes.clear();
    OutputBytes.shrink_to_fit();
    errno = error;
    return result;
}

Bytes cJpeg::Impl::SaveStream() {
    assemble(FileComment());
    // Copies just the written part, without the unused tail of the estimate. Exceptions from
    // assemble() reach the caller here, unlike in SaveFile.
    Bytes out(OutputBytes.begin(), OutputBytes.begin() + OutputPosition);
    OutputBytes.clear();
    OutputBytes.shrink_to_fit();
    return out;
}

Bytes cJpeg::Impl::SaveBinary() {
    assemble(BinaryComment());
    // Cuts the buffer to the stream plus two zero bytes after the end marker. The buffer stays
    // filled after the return, whereas the other two saves free it.
    OutputBytes.resize(std::size_t(OutputPosition) + 2);
    OutputBytes[std::size_t(OutputPosition)] = 0;
    OutputBytes[std::size_t(OutputPosition) + 1] = 0;
    return OutputBytes;
}

}  // namespace tavrine
