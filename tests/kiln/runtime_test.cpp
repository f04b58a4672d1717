// The shell's small runtime pieces: the worker pool and the one-answer responder.

#include "kiln/responder.h"
#include "kiln/task_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace velto::kiln {
namespace {

// Each test drives the pool or the responder from outside and sees the effect through a latch, a
// promise or a recorded answer. The pool tests wait on a future for at most 30 seconds, so a task
// that never runs shows up as a failed check. The responder tests record or count what reaches the
// sink, because resolve, reject and the last copy going away all compete for one answer.
TEST(TaskPool, TasksThatBlockDoNotStarveLaterOnes) {
    TaskPool pool(1);
    std::latch release(1);
    std::latch blocked(3);
    // Three tasks hold their workers until the fourth runs: with a fixed pool of one this
    // would never finish.
    for (int i = 0; i < 3; ++i) {
        pool.spawn([&] {
            blocked.count_down();
            release.wait();
        });
    }
    std::promise<void> fourth;
    pool.spawn([&] {
        // Waiting here until all three others have started means this task can only finish if four
        // tasks run at once, although the pool was made with one.
        blocked.wait();
        release.count_down();
        fourth.set_value();
    });
    EXPECT_EQ(fourth.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(TaskPool, AThrowingTaskDoesNotEndTheWorker) {
    TaskPool pool(1);
    pool.spawn([] { throw std::runtime_error("background failure"); });
    std::promise<int> next;
    pool.spawn([&] { next.set_value(7); });
    auto f = next.get_future();
    // This has to be an ASSERT: get() on a future that never becomes ready would block for good.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(f.get(), 7);
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
    struct Case {
        const char* name;
        std::function<void(Responder&)> act;
        std::string expected;
    };
    const Case cases[] = {
        {"resolve wins over later reject",
         [](Responder& r) {
             r.resolve({{"ok", true}});
             r.reject("late");
         },
         "value {\"ok\":true}"},
        {"reject wins over later resolve",
         [](Responder& r) {
             r.reject("Command plugin:x|y not allowed by ACL");
             r.resolve(1);
         },
         "error Command plugin:x|y not allowed by ACL"},
        {"dropped unanswered", [](Responder&) {}, "error command was dropped without an answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The inner scope ends both copies before the answers are compared; in the unanswered row
        // the rejection comes only from that.
        std::vector<std::string> answers;
        {
            Responder responder([&](Responder::Answer a) {
                if (auto* rejection = std::get_if<Responder::Rejection>(&a))
                    answers.push_back("error " + rejection->message);
                else
                    answers.push_back("value " + std::get<nlohmann::json>(a).dump());
            });
            Responder copy = responder; // copies share the one answer
            c.act(copy);
        }
        EXPECT_EQ(answers, std::vector<std::string>{c.expected});
    }
}

TEST(Responder, AnswerFromAnotherThreadIsDeliveredOnce) {
    std::atomic<int> delivered{0};
    Responder responder([&](Responder::Answer) { ++delivered; });
    // Either thread may win, so only the count is checked. The original responder outlives both
    // joins, so the one delivery comes from resolve or reject and not from a drop.
    std::thread a([r = responder] { r.resolve(1); });
    std::thread b([r = responder] { r.reject("x"); });
    a.join();
    b.join();
    EXPECT_EQ(delivered.load(), 1);
}

} // namespace
} // namespace velto::kiln
