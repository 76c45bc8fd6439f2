// The download behind FileDownload: one http or https URL into a file, within a size cap and a
// time limit, by at most a few redirects, connecting only to addresses the settings allow.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

namespace tavrine {

struct DownloadSettings {
    bool allow_private = false;                      // AllowPrivateHosts
    std::int64_t max_bytes = std::int64_t(64) << 20;  // DownloadMaxBytes; 0 or less: no cap
    std::int32_t timeout_seconds = 60;               // DownloadTimeout; 0 or less: none
    int max_redirects = 5;
    // Tests only: decides every address instead of the rule above (true connects).
    std::function<bool(const sockaddr&)> address_allowed{};
};

// "loopback", "private", "link-local" or "unspecified" for an address a public download must
// not reach (IPv4, IPv6 and IPv4 inside IPv6), null for any other.
const char* private_address_kind(const sockaddr& address);

// The resource at url into target, written beside it and moved into place when whole. Raises
// Error and leaves no file when it fails.
void download(const std::string& url, const std::string& target, const DownloadSettings& settings);

}  // namespace tavrine
