// FileDownload: an http or https URL fetched into test.jpg in the working directory.
#include <curl/curl.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "component/failures.hpp"
#include "component/files.hpp"
#include "tavrine/resize.hpp"

namespace tavrine {
namespace {

// The file that the component downloads into (a fixed name, as hosts expect).
constexpr const char* kDownloadTarget = "test.jpg";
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

struct Sink {
    std::FILE* file = nullptr;
    int error = 0;  // errno of a failed write
    std::string status_line;  // the last "HTTP/..." line: redirects give several
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t bytes = size * n;
    if (std::fwrite(data, 1, bytes, sink->file) != bytes) {
        sink->error = errno ? errno : EIO;
        return 0;  // makes libcurl stop with a write error
    }
    return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) {
        sink->status_line = line;
        while (!sink->status_line.empty() &&
               (sink->status_line.back() == '\r' || sink->status_line.back() == '\n'))
            sink->status_line.pop_back();
    }
    return size * n;
}

// "404 Not Found" from "HTTP/1.1 404 Not Found".
std::string status_text(const Sink& sink, long code) {
    const auto sp = sink.status_line.find(' ');
    if (sp != std::string::npos && sp + 1 < sink.status_line.size())
        return sink.status_line.substr(sp + 1);
    return std::to_string(code);
}

struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f) std::fclose(f);
    }
};

}  // namespace

bool Resize::FileDownload(Variant& surl) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    const std::string url = url_text(surl);
    if (!has_prefix_nocase(url, "http://") && !has_prefix_nocase(url, "https://"))
        throw failure::make(failure::kInvalidArgument,
                            "only http and https URLs are downloaded, not '" + url + "'");

    TempBeside temp(kDownloadTarget);
    File out;
    if (const FileCreation creation; creation.ok()) out.f = std::fopen(temp.path().c_str(), "wbx");
    else errno = EINTR;
    if (!out.f) {
        const int err = errno;
        if (err == EEXIST) temp.renew();  // the file of that name is not ours to remove
        throw temp.write_failure(err);
    }

    Easy easy;
    if (!easy.h) throw failure::make(failure::kOutOfMemory, "no download handle");
    Sink sink{out.f, 0, {}};
    char message[CURL_ERROR_SIZE] = {};
    easy.headers = curl_slist_append(easy.headers, "Cache-Control: no-cache");
    easy.headers = curl_slist_append(easy.headers, "Pragma: no-cache");
    curl_easy_setopt(easy.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy.h, CURLOPT_USERAGENT, "Tavrine");
    curl_easy_setopt(easy.h, CURLOPT_HTTPHEADER, easy.headers);
    curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy.h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy.h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.h, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(easy.h, CURLOPT_NOSIGNAL, 1L);  // hosts may download on several threads
    curl_easy_setopt(easy.h, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(easy.h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy.h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy.h, CURLOPT_HEADERDATA, &sink);

    const CURLcode rc = curl_easy_perform(easy.h);
    if (sink.error) throw temp.write_failure(sink.error);
    if (rc != CURLE_OK)
        throw failure::make(failure::kDeviceIO,
                            "cannot download '" + url + "': " +
                                (message[0] ? message : curl_easy_strerror(rc)));
    long code = 0;
    curl_easy_getinfo(easy.h, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 400)
        throw Error(int(code), "HTTP status " + status_text(sink, code) + " from '" + url + "'");

    const bool closed = std::fclose(out.f) == 0;
    out.f = nullptr;
    if (!closed) throw temp.write_failure(errno);
    temp.commit();
    return true;
}

}  // namespace tavrine
