/*
 * Reads files into memory, turns bytes into pictures, and replaces a target by renaming a finished
 * neighbour over it. Reading is layered: OpenFileOrFail opens and checks, ReadFileAt loops over
 * pread, ReadOpenFile takes the whole, and each raises Error. ReadFileBytes and
 * PictureFromBytesReduced sit on top and turn those failures into a notice and an empty result. A
 * write constructs a TempBeside, lets the caller fill path(), then calls commit(); without the
 * commit, the destructor removes the file.
 */
#include "component/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>
#include <random>

#include "component/failures.hpp"
#include "platform/memory.hpp"
#include "tavrine/services.hpp"

namespace tavrine {
namespace {

void notice_failure(const Error& e) { Notice(std::to_string(e.number) + " - " + e.description); }

}  // namespace

// A moved-from OpenFile holds -1, so the descriptor is closed once, by its last holder.
OpenFile::~OpenFile() {
    if (fd >= 0) ::close(fd);
}

OpenFile OpenFileOrFail(const std::string& path, std::uint64_t max_bytes) {
    OpenFile f;
    f.path = path;
    do {
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
    } while (f.fd < 0 && errno == EINTR);
    if (f.fd < 0) throw failure::from_errno(errno, path);
    struct stat st {};
    // fstat looks at the open descriptor rather than the path, so the checks hold for the very
    // file that is read later, even if the name is replaced meanwhile. A throw from here on closes
    // the descriptor through f.
    if (::fstat(f.fd, &st) != 0) throw failure::from_errno(errno, path);
    if (!S_ISREG(st.st_mode))
        throw failure::make(failure::kPathFileAccess, "'" + path + "' is not a regular file");
    if (st.st_size == 0) throw failure::make(failure::kSubscript, "'" + path + "' is empty");
    // A file of exactly max_bytes passes.
    if (std::uint64_t(st.st_size) > max_bytes) {
        const std::string detail = "'" + path + "' is " + std::to_string(st.st_size) +
                                   " bytes, over the input limit of " +
                                   std::to_string(max_bytes) + " bytes";
        Error e = failure::make(failure::kPathFileAccess, detail);
        e.cause = detail;
        throw e;
    }
    f.size = std::uint64_t(st.st_size);
    return f;
}

std::size_t ReadFileAt(const OpenFile& f, std::uint64_t offset, std::uint8_t* to, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's own position alone, so reads may come in any order. After
        // a short read of 4 bytes out of 10, the next turn asks for 6 at offset + 4.
        const ssize_t r = ::pread(f.fd, to + got, n - got, off_t(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) throw failure::from_errno(errno, f.path);
        if (r == 0) break;  // the file shrank under us
        got += std::size_t(r);
    }
    return got;
}

FileBytes ReadOpenFile(const OpenFile& f) {
    FileBytes out(static_cast<std::size_t>(f.size));
    // The size dates from the opening: a file that has shrunk since is cut to what was read, and
    // growth is ignored.
    out.resize(ReadFileAt(f, 0, out.data(), out.size()));
    if (out.empty()) throw failure::make(failure::kSubscript, "'" + f.path + "' is empty");
    return out;
}

FileBytes ReadFileOrFail(const std::string& path, std::uint64_t max_bytes) {
    return ReadOpenFile(OpenFileOrFail(path, max_bytes));
}

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void KillFile(const std::string& path) {
    if (!FileExists(path)) return;
    // ENOENT means the file vanished after the check above, which is the result wanted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw failure::from_errno(errno, path);
}

FileBytes ReadFileBytes(const std::string& path, std::string* cause, std::uint64_t max_bytes) {
    std::string why;
    FileBytes out;
    if (!FileExists(path)) {
        why = path.empty() ? "no file name given" : "'" + path + "': no such file";
    } else {
        try {
            out = ReadFileOrFail(path, max_bytes);
        } catch (const Error& e) {
            notice_failure(e);
            why = e.cause.empty() ? e.description : e.cause;
        } catch (const std::bad_alloc&) {
            const Error e = failure::make(failure::kOutOfMemory, "'" + path + "'");
            notice_failure(e);
            why = e.description;
        }
    }
    if (cause) *cause = std::move(why);
    return out;
}

std::shared_ptr<Picture> PictureFromBytes(const Bytes& bytes) {
    return PictureFromBytesReduced(bytes, 0, 0).picture;
}

ScaledPicture PictureFromBytesReduced(std::span<const std::uint8_t> bytes, int min_width,
                                      int min_height, const DecodeOptions& options) {
    if (bytes.empty()) {
        Notice("You must pass a non-empty byte array to this function!");
        return {};
    }
    try {
        return DecodePictureScaled(bytes.data(), bytes.size(), min_width, min_height, options);
    } catch (const Error& e) {
        notice_failure(e);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so it must be caught before the general handler,
        // which would report it as kInternal.
        notice_failure(failure::make(failure::kOutOfMemory));
    } catch (const std::exception& e) {
        notice_failure(failure::make(failure::kInternal, e.what()));
    }
    return {};
}

// ---------------------------------------------------------------------------------------------

TempBeside::TempBeside(const std::string& target) : target_(target) {
    if (target.empty()) throw failure::make(failure::kPathFileAccess, "no file name given");
    if (is_directory(target))
        throw failure::make(failure::kPathFileAccess, "'" + target + "' is a directory");
    renew();
}

TempBeside::~TempBeside() {
    if (!done_) ::unlink(temp_.c_str());
}

// For "out/a.jpg" the name looks like "out/.a.jpg.part-<pid>-<counter>-<random>". Staying in the
// target's folder matters because rename cannot cross file systems. The base is cut to 120 bytes
// to leave room for the suffix within usual name limits.
void TempBeside::renew() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937 rng{std::random_device{}()};
    const auto slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    temp_ = dir + "." + base.substr(0, 120) + ".part-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
    held_.hold(temp_);
}

void TempBeside::commit() {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(temp_.c_str());
        done_ = true;
        held_.release();
        throw failure::from_errno(err, target_);
    }
    done_ = true;
    held_.release();
}

// Returns the Error for the caller to throw, and names the target rather than the temporary file.
Error TempBeside::write_failure(int err) const {
    if (err != 0) return failure::from_errno(err, target_);
    // The writer did not say why: look at the folder.
    const auto slash = target_.find_last_of('/');
    // "a.jpg" gives ".", "/a.jpg" gives "/" (the cut would leave an empty string), and "out/a.jpg"
    // gives "out".
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
    if (!is_directory(dir)) return failure::from_errno(ENOENT, target_);
    if (::access(dir.c_str(), W_OK) != 0) return failure::from_errno(errno, target_);
    return failure::make(failure::kPathFileAccess, "'" + target_ + "' could not be written");
}

}  // namespace tavrine
