// The download's address rule: which addresses count as private, and that it is applied to
// every connection, the ones after redirects included.
#include "component/download.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tavrine/error.hpp"

using namespace tavrine;
namespace fs = std::filesystem;

namespace {

// Checks the address rule at two levels. The first test turns literal addresses into socket
// addresses with parse and compares the answer of private_address_kind with a table. The second
// runs two loopback servers, one redirecting to the other, and downloads through them with a
// filter that admits just the first address. The servers' request counters then show how far the
// download got, and a final download with DownloadSettings{true} shows that the same chain works
// when both hops are admitted.
sockaddr_storage parse(const char* text) {
    sockaddr_storage s{};
    auto* in4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (::inet_pton(AF_INET, text, &in4->sin_addr) == 1) {
        in4->sin_family = AF_INET;
    } else if (::inet_pton(AF_INET6, text, &in6->sin6_addr) == 1) {
        in6->sin6_family = AF_INET6;
    } else {
        ADD_FAILURE() << text;
    }
    return s;
}

TEST(DownloadAddresses, PrivateKindsInEveryFamily) {
    const struct {
        const char* address;
        const char* kind;  // null: public
    } cases[] = {
        {"0.0.0.0", "unspecified"},        {"127.0.0.1", "loopback"},
        {"127.255.0.2", "loopback"},       {"10.1.2.3", "private"},
        {"172.16.0.1", "private"},         {"172.31.255.255", "private"},
        {"192.168.7.7", "private"},        {"100.64.0.1", "private"},
        {"169.254.169.254", "link-local"}, {"::", "unspecified"},
        {"::1", "loopback"},               {"fe80::1", "link-local"},
        {"fd00::5", "private"},            {"fc00::1", "private"},
        {"fec0::1", "private"},            {"::ffff:127.0.0.1", "loopback"},
        {"::ffff:10.0.0.1", "private"},    {"::ffff:169.254.1.1", "link-local"},
        {"::127.0.0.2", "loopback"},       {"64:ff9b::a00:1", "private"},
        {"172.15.255.255", nullptr},       {"172.32.0.0", nullptr},
        {"100.128.0.1", nullptr},          {"93.184.216.34", nullptr},
        {"8.8.8.8", nullptr},              {"2606:4700::1111", nullptr},
        {"::ffff:8.8.8.8", nullptr},       {"fe00::1", nullptr},
    };
    for (const auto& c : cases) {
        const sockaddr_storage s = parse(c.address);
        const char* kind = private_address_kind(reinterpret_cast<const sockaddr&>(s));
        // EXPECT_STREQ compares the text, not the pointers, and lets null match only null, so one
        // check serves private and public rows.
        EXPECT_STREQ(kind, c.kind) << c.address;
    }
}

// A one-thread HTTP server on a loopback address that answers every request with the reply
// for its path; it serves until stopped, polling so that its loop ends.
class Server {
public:
    Server(const char* address, std::function<std::string(const std::string&)> reply)
        : reply_(std::move(reply)) {
        // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname
        // reads it back for the URL.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        url_ = std::string("http://") + address + ":" + std::to_string(ntohs(a.sin_port));
        // Started last: run() needs the listening socket, and stop_ and requests_, declared after
        // thread_, are initialised by the time the constructor body runs.
        thread_ = std::thread([this] { run(); });
    }
    // The join comes before the close, so run() never polls a closed descriptor. An idle loop sees
    // the flag within one 50 ms poll.
    ~Server() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    const std::string& url() const { return url_; }
    int requests() const { return requests_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            char buf[1024];
            // Searches all the text gathered so far, so a blank line split across two reads is
            // still found. At most 64 reads of 1024 bytes are made.
            for (int i = 0; i < 64 && head.find("\r\n\r\n") == std::string::npos; ++i) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 1000) <= 0) break;
                const ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, std::size_t(n));
            }
            // Counted before the reply is sent, so a client holding the reply finds it in the
            // count. A connection that sends nothing counts too.
            ++requests_;
            // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the path is the 6 - 3 - 1 = 2
            // characters "/x".
            const auto sp = head.find(' ');
            const std::string path =
                sp == std::string::npos ? "" : head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
            const std::string out = reply_(path);
            if (::write(c, out.data(), out.size()) < 0) {
            }
            ::close(c);
        }
    }

    std::function<std::string(const std::string&)> reply_;
    int fd_ = -1;
    std::string url_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

std::string redirect_to(const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(Download, EveryConnectionIsCheckedRedirectsIncluded) {
    Server internal("127.0.0.2", [](const std::string&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecret");
    });
    // The lambda refers to internal, which is declared first and so outlives front and its thread.
    Server front("127.0.0.1", [&](const std::string&) { return redirect_to(internal.url() + "/"); });
    const fs::path target = fs::temp_directory_path() / "tavrine-download-hops.bin";
    // The name is fixed, so a file left by an earlier run would break the check that a refused
    // download creates nothing.
    fs::remove(target);
    DownloadSettings only_front;  // 127.0.0.1 stands for a public host, 127.0.0.2 does not
    only_front.address_allowed = [](const sockaddr& a) {
        return a.sa_family == AF_INET &&
               ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) == 0x7F000001u;
    };
    try {
        download(front.url() + "/", target.string(), only_front);
        ADD_FAILURE() << "the redirect was followed";
    } catch (const Error& e) {
        EXPECT_EQ(e.number, 70);
        EXPECT_NE(e.description.find("127.0.0.2 is not allowed"), std::string::npos)
            << e.description;
    }
    EXPECT_EQ(front.requests(), 1);
    EXPECT_EQ(internal.requests(), 0);
    EXPECT_FALSE(fs::exists(target));

    download(front.url() + "/", target.string(), DownloadSettings{true});
    EXPECT_EQ(internal.requests(), 1);
    EXPECT_EQ(fs::file_size(target), 6u);
    fs::remove(target);
}

}  // namespace
