// FileDownload: an http or https URL fetched into a file (test.jpg in the working directory
// unless the host names one), within a size cap and a time limit, reaching only the addresses
// the host allows.
#include "component/download.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "component/failures.hpp"
#include "component/files.hpp"
#include "component/resize_state.hpp"
#include "platform/partial_files.hpp"
#include "platform/runtime_library.hpp"
#include "tavrine/resize.hpp"

namespace tavrine {
namespace {

// The file that the component downloads into when the host names none.
constexpr const char* kDownloadTarget = "test.jpg";
// Bounds the connection phase alone, so an unreachable host is given up even when the settings set
// no overall time limit.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;  // less than one byte a second for this long ends it

std::string url_text(const Variant& v) {
    struct Visitor {
        std::string operator()(std::monostate) const { return {}; }
        std::string operator()(std::int16_t n) const { return std::to_string(n); }
        std::string operator()(std::int32_t n) const { return std::to_string(n); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const Bytes&) const {
            throw failure::make(failure::kTypeMismatch, "the URL must be text");
        }
    };
    return std::visit(Visitor{}, v);
}

bool has_prefix_nocase(const std::string& s, const char* prefix) {
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= s.size() || std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    }
    return true;
}

const char* private_v4_kind(std::uint32_t a) {
    if ((a >> 24) == 0) return "unspecified";
    if ((a >> 24) == 127) return "loopback";
    if ((a >> 24) == 10 || (a & 0xFFF00000u) == 0xAC100000u || (a & 0xFFFF0000u) == 0xC0A80000u ||
        (a & 0xFFC00000u) == 0x64400000u)  // 10/8, 172.16/12, 192.168/16, shared 100.64/10
        return "private";
    if ((a & 0xFFFF0000u) == 0xA9FE0000u) return "link-local";
    return nullptr;
}

// Joins four bytes in network order into a host-order number, whatever the machine's byte order:
// 10, 0, 0, 1 becomes 0x0A000001, the form private_v4_kind expects.
std::uint32_t v4_at(const std::uint8_t* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

std::string address_text(const sockaddr& a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, text, sizeof text);
    else if (a.sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, text,
                    sizeof text);
    return text;
}

// State shared between download() and the libcurl callbacks. The callbacks can only stop a
// transfer, not throw through C code, so they leave the reason here and download() turns it into
// an Error afterwards. The file and settings are borrowed from download().
struct Sink {
    std::FILE* file = nullptr;
    const DownloadSettings* settings = nullptr;
    int error = 0;              // errno of a failed write
    std::int64_t received = 0;  // body bytes so far
    bool too_large = false;
    std::string refused;        // why a connection was not made
    std::string status_line;    // the last "HTTP/..." line: redirects give several
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * n;
    const std::int64_t cap = sink->settings->max_bytes;
    // Tested before writing, so a chunk that would pass the cap is dropped whole: with a cap of
    // 100 and 90 bytes received, a chunk of 20 stops the transfer and the count stays at 90. This
    // also covers bodies whose length was not declared.
    if (cap > 0 && sink->received + std::int64_t(bytes) > cap) {
        sink->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    sink->received += std::int64_t(bytes);
    if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
        // The fallback to EIO keeps error nonzero, since download() recognises a failed write by
        // that alone.
        sink->error = errno ? errno : EIO;
        return 0;
    }
    return bytes;
}

// libcurl passes one header line at a time without a terminating zero, hence the explicit length.
// Returning the full size lets the transfer continue, whether or not the line was of interest.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::string line(data, size * n);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (line.rfind("HTTP/", 0) == 0) {
        sink->status_line = line;
        while (!sink->status_line.empty() &&
               (sink->status_line.back() == '\r' || sink->status_line.back() == '\n'))
            sink->status_line.pop_back();
    }
    return size * n;
}

// Every connection, the first and those after redirects, is opened here with the address that
// name resolution gave, so the address checked is the one connected to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* a) {
    auto* sink = static_cast<Sink*>(user);
    const DownloadSettings& set = *sink->settings;
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    bool allowed = true;
    // When address_allowed is set it decides alone, and allow_private is not consulted.
    if (set.address_allowed) {
        allowed = set.address_allowed(a->addr);
        if (!allowed) sink->refused = address_text(a->addr) + " is not allowed";
    } else if (!set.allow_private) {
        if (const char* kind = private_address_kind(a->addr)) {
            allowed = false;
            sink->refused = address_text(a->addr) + " is a " + kind +
                            " address; AllowPrivateHosts lets a download reach it";
        }
    }
    // CURL_SOCKET_BAD tells libcurl merely that no connection could be made; the real reason
    // travels in sink->refused.
    if (!allowed) return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the socket from being inherited by a program the host process starts
    // meanwhile.
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// "404 Not Found" from "HTTP/1.1 404 Not Found".
std::string status_text(const Sink& sink, long code) {
    // Everything after the first space is kept, so "HTTP/2 404" gives "404". Without a space, or
    // with nothing after it, the numeric code stands in.
    const auto sp = sink.status_line.find(' ');
    if (sp != std::string::npos && sp + 1 < sink.status_line.size())
        return sink.status_line.substr(sp + 1);
    return std::to_string(code);
}

// libcurl's functions that the download calls, with the header's own types. The library is
// opened by the first download: most processes never download, and it brings some twenty-five
// libraries of its own.
#define TAVRINE_CURL_FUNCTIONS(X)                                                                \
    X(curl_, global_init) X(curl_, easy_init) X(curl_, easy_cleanup) X(curl_, easy_setopt)       \
    X(curl_, easy_perform) X(curl_, easy_getinfo) X(curl_, easy_strerror) X(curl_, slist_append) \
    X(curl_, slist_free_all)

struct Curl {
    TAVRINE_FUNCTION_TABLE(TAVRINE_CURL_FUNCTIONS)
};

// Loaded and initialised once, on whichever thread downloads first.
const Curl& curl() {
    // A function-local static is initialised once even when several threads arrive together. A
    // failed load or initialisation is kept as well: its cause stays set and later downloads in
    // this process fail with it instead of trying again.
    static const Curl api = [] {
        Curl c = platform::open_functions<Curl>("libcurl.so.4");
        if (c.cause.empty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            c.cause = "libcurl could not be initialised";
        return c;
    }();
    return api;
}

// Owns the handle and its header list. The member order matters: api must be declared before h,
// whose initialiser calls through it. libcurl does not copy the list, so it has to live until the
// transfer is over; freeing a null list is allowed.
struct Easy {
    const Curl& api;
    CURL* h = api.easy_init();
    curl_slist* headers = nullptr;
    explicit Easy(const Curl& curl) : api(curl) {}
    ~Easy() {
        api.slist_free_all(headers);
        if (h) api.easy_cleanup(h);
    }
};

// Closes the file on the paths that throw. On success download() closes it itself, to see the
// result, and clears f so that it is not closed twice.
struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

// The Error for a transfer that libcurl ended with rc.
Error transfer_failure(const std::string& url, const DownloadSettings& set, const Sink& sink,
                       CURLcode rc, const char* message, const Curl& api) {
    const std::string where = "'" + url + "'";
    // The reasons noted by the callbacks come first, because libcurl's own code for them says
    // less: a refused address looks like a failed connection, and a body over the cap like a write
    // error.
    if (!sink.refused.empty())
        return failure::make(failure::kPermissionDenied, "cannot download " + where + ": " +
                                                             sink.refused);
    if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED)
        return failure::make(failure::kDeviceIO, where + " is larger than the " +
                                                     std::to_string(set.max_bytes) +
                                                     " bytes allowed (DownloadMaxBytes)");
    // The connect and stall limits end with the same code, so without an overall limit they fall
    // through to the general message at the end.
    if (rc == CURLE_OPERATION_TIMEDOUT && set.timeout_seconds > 0)
        return failure::make(failure::kDeviceIO, where + " did not arrive within " +
                                                     std::to_string(set.timeout_seconds) +
                                                     " s (DownloadTimeout)");
    if (rc == CURLE_TOO_MANY_REDIRECTS)
        return failure::make(failure::kDeviceIO, where + " redirects more than " +
                                                     std::to_string(set.max_redirects) +
                                                     " times");
    // libcurl does not fill the error buffer for every failure; an empty one is replaced by the
    // standard text for the code.
    return failure::make(failure::kDeviceIO, "cannot download " + where + ": " +
                                                 (message[0] ? message : api.easy_strerror(rc)));
}

}  // namespace

const char* private_address_kind(const sockaddr& address) {
    if (address.sa_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return private_v4_kind(ntohl(in.sin_addr.s_addr));
    }
    // A family that is neither IPv4 nor IPv6 gets a kind too, so the default rule refuses it
    // instead of letting it through unexamined.
    if (address.sa_family != AF_INET6) return "unspecified";
    const std::uint8_t* b = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
    // The 96-bit prefixes that carry an IPv4 address in the last four bytes: ::ffff:0:0/96 for
    // mapped addresses and 64:ff9b::/96 for NAT64.
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static constexpr std::uint8_t kNat64[12] = {0, 0x64, 0xFF, 0x9B};
    static constexpr std::uint8_t kZero[12] = {};
    if (std::memcmp(b, kZero, 12) == 0) {
        const std::uint32_t low = v4_at(b + 12);
        if (low == 0) return "unspecified";
        if (low == 1) return "loopback";
        return private_v4_kind(low);  // IPv4-compatible
    }
    if (std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0)
        return private_v4_kind(v4_at(b + 12));
    // fe80::/10 fixes the first ten bits, so the second byte may run from 0x80 to 0xBF.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return "link-local";
    if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0))
        return "private";  // unique local fc00::/7, the old site-local fec0::/10
    return nullptr;
}

void download(const std::string& url, const std::string& target,
              const DownloadSettings& settings) {
    if (!has_prefix_nocase(url, "http://") && !has_prefix_nocase(url, "https://"))
        throw failure::make(failure::kInvalidArgument,
                            "only http and https URLs are downloaded, not '" + url + "'");
    const Curl& api = curl();
    if (!api.cause.empty())
        throw failure::make(failure::kDeviceIO,
                            "cannot download '" + url + "': no HTTP client (" + api.cause + ")");

    // Declared before the file and the handle, so it is destroyed after them: on any throw below,
    // the handle is cleaned up and the file closed before the partial file is unlinked.
    TempBeside temp(target);
    File out;
    // The "x" mode makes fopen fail with EEXIST rather than overwrite a file that is already
    // there. If creation is not ok, errno is set by hand so that the failure path below has a
    // value to report.
    if (const FileCreation creation; creation.ok())
        out.f = std::fopen(temp.path().c_str(), "wbx");
    else
        errno = EINTR;
    if (!out.f) {
        // Saved at once, because renew() makes calls that may change errno.
        const int err = errno;
        if (err == EEXIST) temp.renew();  // the file of that name is not ours to remove
        throw temp.write_failure(err);
    }

    Easy easy(api);
    if (!easy.h) throw failure::make(failure::kOutOfMemory, "no download handle");
    Sink sink;
    sink.file = out.f;
    sink.settings = &settings;
    char message[CURL_ERROR_SIZE] = {};
    // slist_append returns the head of the list, which has to be stored back each time.
    easy.headers = api.slist_append(easy.headers, "Cache-Control: no-cache");
    easy.headers = api.slist_append(easy.headers, "Pragma: no-cache");
    api.easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    api.easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so a server cannot send the download on to a
    // file: or ftp: URL.
    api.easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(easy.h, CURLOPT_MAXREDIRS, long(settings.max_redirects));
    api.easy_setopt(easy.h, CURLOPT_USERAGENT, "Tavrine");
    api.easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
    api.easy_setopt(easy.h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to name the host in the URL, in addition to the check
    // of its chain above.
    api.easy_setopt(easy.h, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    api.easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api.easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    if (settings.timeout_seconds > 0)
        api.easy_setopt(easy.h, CURLOPT_TIMEOUT_MS, long(settings.timeout_seconds) * 1000L);
    if (settings.max_bytes > 0)  // a declared length past the cap is refused before the body
        api.easy_setopt(easy.h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(settings.max_bytes));
    api.easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);  // hosts may download on several threads
    api.easy_setopt(easy.h, CURLOPT_ERRORBUFFER, message);
    api.easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_body);
    api.easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
    api.easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, on_header);
    api.easy_setopt(easy.h, CURLOPT_HEADERDATA, &sink);
    api.easy_setopt(easy.h, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    api.easy_setopt(easy.h, CURLOPT_OPENSOCKETDATA, &sink);

    const CURLcode rc = api.easy_perform(easy.h);
    // Checked before rc, since a failed write also makes libcurl return an error, and the errno
    // tells more, for instance that the disk is full.
    if (sink.error) throw temp.write_failure(sink.error);
    if (rc != CURLE_OK) throw transfer_failure(url, settings, sink, rc, message, api);
    long code = 0;
    api.easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code);
    // libcurl counts an HTTP error page as a successful transfer. Its body is already in the
    // temporary file, which is removed when this throws, and the status itself becomes the error
    // number.
    if (code >= 400)
        throw Error(int(code), "HTTP status " + status_text(sink, code) + " from '" + url + "'");

    // Closing flushes the last buffered bytes, so a full disk may show only here. The file is
    // moved to the target only after this has succeeded.
    const bool closed = std::fclose(out.f) == 0;
    out.f = nullptr;
    if (!closed) throw temp.write_failure(errno);
    temp.commit();
}

bool Resize::FileDownload(Variant& surl) { return FileDownload(surl, kDownloadTarget); }

bool Resize::FileDownload(Variant& surl, const std::string& TargetFile) {
    DownloadSettings settings;
    // Any value other than kFalse turns it on. max_redirects is not set here and keeps its default
    // of 5.
    settings.allow_private = s_.AllowPrivateHosts != kFalse;
    settings.max_bytes = s_.DownloadMaxBytes;
    settings.timeout_seconds = s_.DownloadTimeout;
    download(url_text(surl), TargetFile, settings);
    return true;
}

}  // namespace tavrine
