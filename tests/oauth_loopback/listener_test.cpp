// The listener on real loopback sockets: exact bytes to curl and to a raw client, the window
// operations after the response, clients that misbehave, and a port that is already taken.

#include "config/config.h"
#include "fake_window.h"
#include "oauth_loopback/listener.h"
#include "oauth_loopback/request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <thread>
#include <vector>

namespace velto::oauth_loopback {
namespace {

using namespace std::chrono_literals;
using testing::FakeWindow;

struct Listener {
    UniqueFd fd;
    std::uint16_t port = 0;
};

Listener ephemeral_listener() {
    auto bound = bind_listener(0);
    EXPECT_TRUE(bound.has_value());
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(bound->get(), reinterpret_cast<sockaddr*>(&address), &length);
    return {std::move(*bound), ntohs(address.sin_port)};
}

UniqueFd connect_to(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // No test may hang on a listener that never answers.
    timeval tv{10, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string read_to_end(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

std::string round_trip(std::uint16_t port, std::string_view request) {
    UniqueFd client = connect_to(port);
    EXPECT_EQ(::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL),
              ssize_t(request.size()));
    return read_to_end(client.get());
}

// Serves on a thread of its own until `count` connections have been finished (answered or
// closed unanswered), or a generous deadline has passed so that a broken listener fails the test
// instead of hanging it.
class Serving {
public:
    Serving(int listen_fd, WindowOps& window, std::size_t count, ServeLimits limits = {})
        : m_thread([=, &window] {
              Server server(listen_fd, window, testing::configured_origins(), limits);
              const auto deadline = std::chrono::steady_clock::now() + 60s;
              std::size_t finished = 0;
              while (finished < count && std::chrono::steady_clock::now() < deadline)
                  finished += server.poll_once(100ms);
          }) {}
    ~Serving() { join(); }
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

// Whether the listener has left a connection open and unanswered (no byte, no end).
bool open_and_unanswered(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string web_app_page() {
    return config::Config::get().web_app_origin + "/home";
}
std::string callback(std::string_view query) {
    return config::Config::get().web_app_origin + "/auth/desktop-callback" + std::string(query);
}

TEST(LoopbackListener, RawClientGetsExactBytesThenWindowIsBroughtForwardAndNavigated) {
    Listener listener = ephemeral_listener();
    FakeWindow window(web_app_page());
    Serving server(listener.fd.get(), window, 1);
    std::string response = round_trip(listener.port, "GET /oauth/callback?code=abc&state=xyz "
                                                     "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    server.join();
    EXPECT_EQ(response, page_response(signed_in_body));
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"url", "show", "unminimize", "focus",
                                        "navigate " + callback("?code=abc&state=xyz")}));
}

TEST(LoopbackListener, CurlReceivesTheExactResponses) {
    struct Row {
        std::string path;
        std::optional<std::string> window_url;
        std::string response;
    };
    const Row rows[] = {
        {"/oauth/callback?code=abc&state=xyz", web_app_page(), page_response(signed_in_body)},
        {"/oauth/callback?code=abc", "https://accounts.example.com/",
         page_response(almost_there_body)},
        {"/favicon.ico", web_app_page(), std::string(not_found_response)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        Listener listener = ephemeral_listener();
        FakeWindow window(row.window_url);
        Serving server(listener.fd.get(), window, 1);
        // -i prints the status line and headers as received, then the body.
        std::string command =
            "curl -s -i --max-time 10 'http://127.0.0.1:" + std::to_string(listener.port) +
            row.path + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[1024];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0);
        server.join();
        EXPECT_EQ(output, row.response);
    }
}

TEST(LoopbackListener, SilentOrVanishingClientsDoNotStopLaterRequests) {
    Listener listener = ephemeral_listener();
    FakeWindow window(web_app_page());
    Serving server(listener.fd.get(), window, 5, {.wait = 200ms});

    // 1. Connects and closes without a byte: no response.
    {
        UniqueFd client = connect_to(listener.port);
        ::shutdown(client.get(), SHUT_WR);
        EXPECT_EQ(read_to_end(client.get()), "");
    }
    // 2. Resets right after sending: the failed write neither kills the process (SIGPIPE keeps
    // its default disposition in this test program) nor stops the window operations.
    {
        UniqueFd client = connect_to(listener.port);
        std::string_view request = "GET /oauth/callback?reset=1 HTTP/1.1\r\n\r\n";
        ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
        linger hard{1, 0};
        ::setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    // 3. Connects and stays silent for longer than the whole test; 4. a real request behind it is
    // answered while the silent one is still open.
    UniqueFd silent = connect_to(listener.port);
    EXPECT_EQ(round_trip(listener.port, "GET /oauth/callback?code=late HTTP/1.1\r\n\r\n"),
              page_response(signed_in_body));
    // 5. A 16 KiB request line is cut at one 8 KiB read and still handled.
    const std::string long_query(16 * 1024, 'q');
    {
        UniqueFd client = connect_to(listener.port);
        std::string request = "GET /oauth/callback?" + long_query + " HTTP/1.1\r\n\r\n";
        ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
        read_to_end(client.get()); // may be reset: the unread tail is discarded
    }
    server.join();
    EXPECT_EQ(read_to_end(silent.get()), ""); // closed unanswered once the bound passed

    auto actions = window.actions();
    ASSERT_EQ(actions.size(), 12u);
    EXPECT_EQ(actions[3], "navigate " + callback("?reset=1"));
    EXPECT_EQ(actions[7], "navigate " + callback("?code=late"));
    // The read holds the 20 bytes before the query and the first 8172 bytes of the query.
    EXPECT_EQ(actions[11],
              "navigate " + callback("?" + long_query.substr(0, request_buffer_size - 20)));
}

// Idle clients are held side by side with the real one: the redirect is answered while every
// silent connection is still open, which a listener serving one connection at a time (each
// with its own wait) could not do.
TEST(LoopbackListener, IdleConnectionsDoNotHoldUpTheRedirect) {
    Listener listener = ephemeral_listener();
    FakeWindow window(web_app_page());
    // A wait far longer than the client's patience, so that waiting out the idle ones shows.
    Serving server(listener.fd.get(), window, 9, {.wait = 120s});
    std::vector<UniqueFd> idle;
    for (int i = 0; i < 8; ++i)
        idle.push_back(connect_to(listener.port));
    // One client trickles: half a request line, then nothing. Its one read is all it gets.
    ::send(idle[3].get(), "GET /oauth/cal", 14, MSG_NOSIGNAL);
    EXPECT_EQ(read_to_end(idle[3].get()), not_found_response);

    EXPECT_EQ(round_trip(listener.port, "GET /oauth/callback?code=now HTTP/1.1\r\n\r\n"),
              page_response(signed_in_body));
    for (std::size_t i = 0; i < idle.size(); ++i) {
        SCOPED_TRACE(i);
        if (i != 3) {
            EXPECT_TRUE(open_and_unanswered(idle[i].get()));
        }
    }
    EXPECT_EQ(window.actions().back(), "navigate " + callback("?code=now"));
    idle.clear(); // their ends let the server finish
}

// When as many connections are held as allowed, the oldest makes room for a newcomer, so a crowd
// of idle clients cannot keep the redirect out.
TEST(LoopbackListener, TheOldestHeldConnectionMakesRoomForANewOne) {
    Listener listener = ephemeral_listener();
    FakeWindow window(web_app_page());
    Serving server(listener.fd.get(), window, 3, {.wait = 120s, .max_held = 2});
    UniqueFd oldest = connect_to(listener.port);
    UniqueFd newer = connect_to(listener.port);

    EXPECT_EQ(round_trip(listener.port, "GET /oauth/callback?code=in HTTP/1.1\r\n\r\n"),
              page_response(signed_in_body));
    EXPECT_EQ(read_to_end(oldest.get()), ""); // closed unanswered
    EXPECT_TRUE(open_and_unanswered(newer.get()));
    newer.reset();
}

TEST(LoopbackListener, NoWindowOperationsWithoutATargetOrWithoutAWindow) {
    struct Row {
        std::string request;
        std::optional<std::string> url;
        bool present;
    };
    const Row rows[] = {
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", web_app_page(), true},
        {"GET /oauth/callback?a=1 HTTP/1.1\r\n\r\n", "https://accounts.example.com/", true},
        {"GET /oauth/callback?a=1 HTTP/1.1\r\n\r\n", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        Listener listener = ephemeral_listener();
        FakeWindow window(row.url, row.present);
        Serving server(listener.fd.get(), window, 1);
        round_trip(listener.port, row.request);
        server.join();
        EXPECT_TRUE(window.actions().empty());
    }
}

TEST(LoopbackListener, PortAlreadyTakenLogsFailedToBindAndReturns) {
    Listener holder = ephemeral_listener();
    FakeWindow window;
    ::testing::internal::CaptureStderr();
    run(window, testing::configured_origins(), holder.port); // returns instead of serving
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(logged, "[velto-oauth] failed to bind 127.0.0.1:" + std::to_string(holder.port) +
                          ": Address already in use\n");
    EXPECT_TRUE(window.calls().empty());
}

} // namespace
} // namespace velto::oauth_loopback
