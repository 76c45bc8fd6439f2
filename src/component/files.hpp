// The component's file and picture routines, and the write-beside-then-rename delivery that
// every file it writes goes through. Paths are taken literally: no wildcard is ever expanded.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/decode.hpp"
#include "platform/memory.hpp"
#include "platform/partial_files.hpp"
#include "tavrine/error.hpp"
#include "tavrine/picture.hpp"
#include "tavrine/variant.hpp"

namespace tavrine {

inline constexpr std::uint64_t kNoByteLimit = ~std::uint64_t(0);

// On this platform a file is any directory entry that is not a directory (symbolic links are
// followed). Read-only means no write permission for the owner; there is no hidden or system
// attribute, so a name beginning with a dot is an ordinary file that every routine finds.

// True when path names an existing file; false for "", a directory or nothing.
bool FileExists(const std::string& path);

// Deletes the file at path if FileExists says there is one, read-only or not (deleting does not
// depend on the file's own mode here). Raises Error when the deletion fails.
void KillFile(const std::string& path);

// The whole content of the file at path. A path that names no file gives an empty array and
// no notice; a file that cannot be read, or one of 0 bytes (number 9), gives an empty array and
// the notice "number - description". Never raises. *cause, when given, says why the array is
// empty ("" when it is not). A file of more than max_bytes is not read (75).
FileBytes ReadFileBytes(const std::string& path, std::string* cause = nullptr,
                        std::uint64_t max_bytes = kNoByteLimit);

// The whole content of the file at path; raises the file's Error (53 no such file, 70, 75 not a
// regular file or over max_bytes, 9 empty ...) where ReadFileBytes would show a notice.
FileBytes ReadFileOrFail(const std::string& path, std::uint64_t max_bytes = kNoByteLimit);

// A file opened for reading as ReadFileOrFail opens it, with its size then.
struct OpenFile {
    int fd = -1;
    std::uint64_t size = 0;
    std::string path;
    OpenFile() = default;
    OpenFile(OpenFile&& o) noexcept
        : fd(std::exchange(o.fd, -1)), size(o.size), path(std::move(o.path)) {}
    OpenFile& operator=(OpenFile&&) = delete;
    ~OpenFile();
};
// The checks and Errors of ReadFileOrFail before it reads.
OpenFile OpenFileOrFail(const std::string& path, std::uint64_t max_bytes = kNoByteLimit);
// Up to n bytes at offset; fewer where the file ends. Raises the file's Error as ReadFileOrFail.
std::size_t ReadFileAt(const OpenFile& f, std::uint64_t offset, std::uint8_t* to, std::size_t n);
// The rest of ReadFileOrFail: the whole file, or its Error.
FileBytes ReadOpenFile(const OpenFile& f);

// PictureFromBytes (tavrine/picture.hpp) for a picture that will only be reduced: a JPEG may come decoded at 1/2, 1/4 or 1/8
// of its size as long as it keeps twice min_width x min_height (0 constrains nothing).
// Under the object's options (limits, colour conversion); the result's cause says why a
// picture was refused.
ScaledPicture PictureFromBytesReduced(std::span<const std::uint8_t> bytes, int min_width,
                                      int min_height, const DecodeOptions& options = {});

// A file written under a fresh name in target's own folder, moved over target by commit().
// Until then target is untouched; a TempBeside that is not committed removes its file.
class TempBeside {
public:
    explicit TempBeside(const std::string& target);  // raises Error for "" or a directory
    ~TempBeside();
    TempBeside(const TempBeside&) = delete;
    TempBeside& operator=(const TempBeside&) = delete;

    const std::string& path() const { return temp_; }

    // Picks another fresh name after a writer refused the current one as existing; the file
    // that has that name is not ours and stays. The name is held for RemovePartialFiles from
    // here on: whoever creates the file does so within a FileCreation.
    void renew();
    // Renames the file over target (also over a read-only one). Raises Error on failure, after
    // removing the file.
    void commit();
    // The Error for a write into path() that failed with errno err (0: reason unknown).
    Error write_failure(int err) const;

private:
    std::string target_;
    std::string temp_;
    bool done_ = false;
    PartialFile held_;
};

}  // namespace tavrine
