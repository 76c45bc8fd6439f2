// The one failure type of the library: a number and a description, as hosts read them, and
// the cause behind them where one is known.
#pragma once

#include <exception>
#include <string>

namespace tavrine {

struct Error : std::exception {
    Error(int n, std::string d, std::string c = {})
        : number(n), description(std::move(d)), cause(std::move(c)) {}
    const char* what() const noexcept override { return description.c_str(); }

    int number;
    std::string description;
    // Why, in words: "'a.jpg': No such file or directory", "not a picture: ...", the
    // decoder's own message; the description itself when there is nothing more to say.
    std::string cause;
};

// The numbers an Error carries and ErrorInfo begins with ("number:description").
namespace failure {

// | number | description                         | raised when                                        |
// |--------|-------------------------------------|----------------------------------------------------|
// |   1    | the encoder's message               | cJpeg refuses a factor, a comment or a table       |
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
// | 481    | Invalid picture                     | a one-call job's picture that cannot be decoded    |
// A download that the server answers with an error status carries that status (404, 500 ...).
inline constexpr int kEncoder = 1;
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
inline constexpr int kInvalidPicture = 481;

}  // namespace failure

}  // namespace tavrine
