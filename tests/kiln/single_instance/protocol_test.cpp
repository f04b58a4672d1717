// The single-instance protocol: path derivation, message framing both ways, and the start-up
// decision and listener on real Unix-domain sockets in a private folder.

#include "kiln/plugins/single_instance/protocol.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velto::kiln::single_instance {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// The tests follow a launch through its steps: an identifier becomes a socket path, the working
// directory and arguments become bytes and are read back, and decide tries that path and returns a
// role, a listener and a reason. A RunningInstance decision owns the listening socket that
// serve_one then needs, so tests that expect a hand-over run serve_one on a second thread while
// another decide connects. The message is passed to decide as a callback, which lets the tests see
// whether it was built at all.
TEST(SingleInstancePath, ReplacesDashesAndDotsInTheIdentifier) {
    struct Row {
        std::string identifier, path;
    };
    const Row rows[] = {
        {"com.velto.desktop", "/tmp/com_velto_desktop_si.sock"},
        {"a-b.c-d", "/tmp/a_b_c_d_si.sock"},
        {"..--", "/tmp/_____si.sock"},
        {"plain", "/tmp/plain_si.sock"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(socket_path(row.identifier), row.path);
    }
}

TEST(SingleInstanceMessage, EncodesWorkingDirectoryThenArguments) {
    struct Row {
        std::string cwd;
        std::vector<std::string> args;
        std::string bytes;
    };
    // The s suffix matters: a plain literal would be cut at its first zero byte. The split
    // literals are needed too, since a hex escape takes in every hex digit after it and the b
    // would join \xFF. The stray byte becomes EF BF BD, the UTF-8 form of the replacement
    // character.
    const Row rows[] = {
        {"/home/u", {"/usr/bin/velto", "velto://x"}, "/home/u\0\0/usr/bin/velto\0velto://x"s},
        {"", {"prog"}, "\0\0prog"s},
        {"/w", {}, "/w\0\0"s},
        {"/w", {"p", "", "x"}, "/w\0\0p\0\0x"s},
        // A directory that is not UTF-8 is sent empty; arguments are converted lossily.
        {"/bad\xFF", {"p"}, "\0\0p"s},
        {"/w",
         {"a\xFF"
          "b"},
         "/w\0\0a\xEF\xBF\xBD"
         "b"s},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.cwd);
        EXPECT_EQ(encode_message(row.cwd, row.args), row.bytes);
    }
}

TEST(SingleInstanceMessage, DecodesAtTheFirstPairOfZeroBytes) {
    struct Row {
        std::string bytes;
        std::optional<Message> message;
    };
    // Text after the first pair is split at single zeros, so "\0a" gives "" and "a", and an empty
    // rest still gives one empty argument. A message encoded with no arguments therefore comes
    // back with one empty one. Without a pair both parts are empty. Bad UTF-8 on either side fails
    // the whole message; C0 AF is an overlong form, which UTF-8 forbids.
    const Row rows[] = {
        {"/home/u\0\0/usr/bin/velto\0velto://x"s,
         Message{"/home/u", {"/usr/bin/velto", "velto://x"}}},
        {"/w\0\0"s, Message{"/w", {""}}},
        {"/w\0\0\0a"s, Message{"/w", {"", "a"}}},
        {"/w\0\0p\0\0x"s, Message{"/w", {"p", "", "x"}}},
        {"no separator"s, Message{"", {""}}},
        {"one\0zero"s, Message{"", {""}}},
        {""s, Message{"", {""}}},
        {"\xC3\xA9\0\0\xE2\x82\xAC"s, Message{"\xC3\xA9", {"\xE2\x82\xAC"}}},
        {"/w\0\0bad\xFF"s, std::nullopt},
        {"\xC0\xAF\0\0p"s, std::nullopt},
    };
    for (const auto& row : rows) {
        // PrintToString escapes the zero and non-text bytes, so a failing row can be told apart in
        // the trace.
        SCOPED_TRACE(::testing::PrintToString(row.bytes));
        EXPECT_EQ(decode_message(row.bytes), row.message);
    }
    // Many arguments survive the round trip in order.
    std::vector<std::string> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back("arg" + std::to_string(i));
    EXPECT_EQ(decode_message(encode_message("/w", many)), (Message{"/w", many}));
}

// Gives each test a fresh folder, so that no test meets the socket of another or of a running
// program, and removes whatever is left in it afterwards.
class SingleInstanceSocket : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array. The folder
        // is made with mode 0700.
        char folder[] = "/tmp/velto-si-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_folder = folder;
        m_path = m_folder + "/app_si.sock";
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string m_folder;
    std::string m_path;
};

// A client that goes round decide and encode_message, so a test can send any bytes and choose when
// to close. The address starts zeroed and the copy stops one byte short, which keeps the path
// terminated.
UniqueFd connect_raw(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

TEST_F(SingleInstanceSocket, SecondLaunchHandsOverAndTheFirstReceivesTheMessage) {
    Decision first = decide(m_path, [] { return "unused"s; });
    ASSERT_EQ(first.role, Role::RunningInstance);
    ASSERT_TRUE(first.listener.valid());

    std::optional<Message> received;
    std::thread server(
        [&] { serve_one(first.listener.get(), [&](Message m) { received = std::move(m); }); });
    const std::vector<std::string> args = {"/usr/bin/velto", "velto://auth/callback?code=1"};
    Decision second = decide(m_path, [&] { return encode_message("/home/u", args); });
    // The join must come before received is read, as the server thread writes it without a lock.
    server.join();
    EXPECT_EQ(second.role, Role::HandedOver);
    EXPECT_FALSE(second.listener.valid());
    EXPECT_EQ(received, (Message{"/home/u", args}));
}

TEST_F(SingleInstanceSocket, StaleSocketIsReplaced) {
    {
        // A socket file whose listener has gone: connecting is refused.
        Decision dead = decide(m_path, [] { return ""s; });
        ASSERT_EQ(dead.role, Role::RunningInstance);
    }
    // Closing a listening socket does not remove its file. This confirms that the next decide
    // really meets a leftover and not an empty path.
    ASSERT_TRUE(std::filesystem::exists(m_path));
    Decision next = decide(m_path, [] { return ""s; });
    EXPECT_EQ(next.role, Role::RunningInstance);

    // A plain file left at the path is removed too.
    next.listener.reset();
    // The socket file is still there after the listener closes, and a socket cannot be opened as a
    // file, so it has to go before the junk is written.
    std::filesystem::remove(m_path);
    { std::ofstream(m_path) << "junk"; }
    EXPECT_EQ(decide(m_path, [] { return ""s; }).role, Role::RunningInstance);
}

TEST_F(SingleInstanceSocket, StalePathRemovalDoesNotFollowALink) {
    const std::string victim = m_folder + "/victim";
    { std::ofstream(victim) << "keep"; }
    std::filesystem::create_symlink(victim, m_path);
    Decision decision = decide(m_path, [] { return ""s; });
    EXPECT_EQ(decision.role, Role::RunningInstance);
    EXPECT_TRUE(std::filesystem::is_regular_file(victim));
    // symlink_status looks at the path itself without following a link, so this proves the link
    // was replaced by a socket rather than the socket made behind it.
    EXPECT_TRUE(std::filesystem::is_socket(std::filesystem::symlink_status(m_path)));
}

// A listener of another user at `path`, in a child process, until the returned pid is killed;
// -1 when it could not be set up. Needs root (to become that user).
pid_t listen_as(uid_t uid, const std::string& path) {
    // The pipe tells the parent how the child fared: one byte once it listens, or end of file if
    // it exits first.
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: the test process has other threads.
        int fd = -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // The group is changed before the user, because a process that has given up root can no
        // longer change its group. The byte is written only after listen succeeds, so the parent
        // cannot try the path too early.
        if (::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0 &&
            (fd = ::socket(AF_UNIX, SOCK_STREAM, 0)) >= 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(fd, 4) == 0 && ::write(ready[1], "y", 1) == 1)
            for (;;)
                ::pause();
        ::_exit(1);
    }
    ::close(ready[1]);
    char answer = 0;
    // The parent has closed its own write end by now; otherwise this read would never see end of
    // file when the child fails.
    const bool listening = child > 0 && ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
    if (!listening && child > 0)
        ::waitpid(child, nullptr, 0);
    return listening ? child : -1;
}

// Every launch that neither hands over nor listens says why; the reason names the path and the
// system's own words. Rows that need another user run as root only.
TEST_F(SingleInstanceSocket, OtherFailuresRunUnprotected) {
    // The expected reasons below spell this number out, so the two must change together.
    constexpr uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    // 205 bytes in all, more than the 108 that a Unix socket address holds on Linux.
    const std::string long_path = "/tmp/" + std::string(200, 'x');
    { std::ofstream(m_folder + "/file") << "x"; }
    const std::string under_file = m_folder + "/file/app.sock";
    const std::string under_missing = m_folder + "/missing/app.sock";
    const std::string foreign_file = m_folder + "/foreign_si.sock";
    const std::string foreign_listener = m_folder + "/listener_si.sock";

    pid_t listener = -1;
    if (root) {
        { std::ofstream(foreign_file) << "x"; }
        ASSERT_EQ(::chown(foreign_file.c_str(), nobody, nobody), 0);
        // The temporary folder is open to its owner only; the child running as the other user
        // could not create its socket there otherwise.
        ASSERT_EQ(::chmod(m_folder.c_str(), 0777), 0);
        listener = listen_as(nobody, foreign_listener);
        // Stopping here on failure also keeps -1 from reaching the kill below, where it would mean
        // every process that root may signal.
        ASSERT_GT(listener, 0);
    }
    struct Row {
        std::string path;
        std::string reason;
        bool needs_root;
    };
    // The two middle paths fail at different steps: a file used as a folder already fails in
    // connect, while a missing folder looks like nobody listening and fails only in bind.
    const std::vector<Row> rows = {
        {"", "the socket path is empty", false},
        {long_path, "the socket path does not fit a socket address: " + long_path, false},
        {under_file, "connect " + under_file + ": Not a directory", false},
        {under_missing, "bind " + under_missing + ": No such file or directory", false},
        {foreign_file, foreign_file + " belongs to another user (user id 65534)", true},
        {foreign_listener,
         "another user's process listens on " + foreign_listener + " (user id 65534)", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        if (row.needs_root && !root)
            continue;
        bool asked = false;
        Decision decision = decide(row.path, [&] {
            asked = true;
            return "/w\0\0secret"s;
        });
        EXPECT_EQ(decision.role, Role::Unprotected);
        EXPECT_FALSE(decision.listener.valid());
        EXPECT_EQ(decision.reason, row.reason);
        EXPECT_FALSE(asked) << "the message is never built for another user";
    }
    if (root) {
        EXPECT_TRUE(std::filesystem::exists(foreign_file)) << "another user's file stays";
        ::kill(listener, SIGKILL);
        ::waitpid(listener, nullptr, 0);
    }
    // The skip comes last, so the rows that need no root have already been checked.
    if (!root)
        GTEST_SKIP() << "the rows with another user's socket need root";
}

// The decisions that go on carry no reason.
TEST_F(SingleInstanceSocket, OnlyUnprotectedDecisionsCarryAReason) {
    Decision first = decide(m_path, [] { return ""s; });
    ASSERT_EQ(first.role, Role::RunningInstance);
    EXPECT_EQ(first.reason, "");
    std::thread server([&] { serve_one(first.listener.get(), [](Message) {}); });
    Decision second = decide(m_path, [] { return "/w\0\0p"s; });
    server.join();
    EXPECT_EQ(second.role, Role::HandedOver);
    EXPECT_EQ(second.reason, "");
}

TEST_F(SingleInstanceSocket, ListenerDropsBadConnectionsAndServesTheNext) {
    Decision first = decide(m_path, [] { return ""s; });
    ASSERT_EQ(first.role, Role::RunningInstance);
    std::vector<Message> received;
    // The 300 ms bound ends the silent connection, and 64 KiB is below the 100 KiB sent as the
    // message that is too long.
    const Limits limits{300ms, 64 * 1024};
    // The loop count must equal the number of connections made below: five, of which two reach the
    // callback. With fewer connections the join would wait for good.
    std::thread server([&] {
        for (int i = 0; i < 5; ++i)
            serve_one(
                first.listener.get(), [&](Message m) { received.push_back(std::move(m)); }, limits);
    });
    auto send_and_close = [&](std::string_view bytes) {
        // The descriptor closes when the lambda returns, and that end of stream completes the
        // message. MSG_NOSIGNAL keeps a server that has already hung up from killing the test with
        // SIGPIPE.
        UniqueFd fd = connect_raw(m_path);
        ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    };
    send_and_close("/w\0\0bad\xFF"s);             // not UTF-8: dropped
    send_and_close(std::string(100 * 1024, 'a')); // too long: dropped
    send_and_close("no separator");               // served with empty parts
    UniqueFd silent = connect_raw(m_path);        // never closes: dropped after the wait
    ::send(silent.get(), "/w\0\0p", 5, MSG_NOSIGNAL);
    send_and_close("/w\0\0p\0velto://x"s); // served after the silent one's bound
    server.join();
    EXPECT_EQ(received, (std::vector<Message>{{"", {""}}, {"/w", {"p", "velto://x"}}}));
}

TEST(SingleInstancePeer, ReportsTheConnectedUser) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    UniqueFd a(pair[0]), b(pair[1]);
    // Both ends of the pair were made by this process, so the peer's user is our own.
    EXPECT_EQ(peer_uid(a.get()), ::geteuid());
}

} // namespace
} // namespace velto::kiln::single_instance
