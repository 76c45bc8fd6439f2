// The run-time failure numbers the component's own steps raise, with their classic texts.
// Private to src/component: every method reports them through Resize's failure convention.
#pragma once

#include <string>

#include "tavrine/error.hpp"

namespace tavrine::failure {

// | number | text                                | raised when                                        |
// |--------|-------------------------------------|----------------------------------------------------|
// |   5    | Invalid procedure call or argument  | an output size of 0 or less; a URL we do not fetch |
// |   6    | Overflow                            | a real number rounds outside its integer type      |
// |   7    | Out of memory                       | a canvas or buffer that cannot be had              |
// |   9    | Subscript out of range              | a 0-byte file: an empty byte array cannot be made  |
// |  11    | Division by zero                    | a ratio over a zero height                         |
// |  13    | Type mismatch                       | a URL that is not text                             |
// |  51    | Internal error                      | anything unexpected reaching a method's boundary   |
// |  53    | File not found                      | the file itself is missing                         |
// |  57    | Device I/O error                    | a download that the network could not complete     |
// |  61    | Disk full                           | no space left for a file being written             |
// |  70    | Permission denied                   | the file or its folder may not be read or written  |
// |  75    | Path/File access error              | a directory where a file is needed, other I/O      |
// |  76    | Path not found                      | the file's folder does not exist                   |
// |  91    | Object variable ... not set         | a drawing method called after Free                 |
// A download that the server answers with an error status carries that status (404, 500 ...).
inline constexpr int kInvalidArgument = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kSubscript = 9;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kTypeMismatch = 13;
inline constexpr int kInternal = 51;
inline constexpr int kFileNotFound = 53;
inline constexpr int kDeviceIO = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kPermissionDenied = 70;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
inline constexpr int kObjectNotSet = 91;

// The classic text of a number above ("" for one it does not know).
const char* text_of(int number);

// Error(number, text) or, with a detail, Error(number, "text: detail").
Error make(int number, const std::string& detail = {});

// An errno from a file operation on path, as one of the file numbers above. For ENOENT the
// folder is looked at: a missing folder is 76, a missing file 53.
Error from_errno(int err, const std::string& path);

}  // namespace tavrine::failure
