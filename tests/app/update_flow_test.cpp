// The update flow: the prompt's text, and each decision of the flow against a fake update
// service and a fake UI that record what happened.

#include "../kiln/program_settings.h"
#include "config/config.h"
#include "kiln/builder.h"
#include "kiln/headless/headless_backend.h"
#include "app/update_flow.h"
#include "update/updater.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace velto::app {
namespace {

// Unset notes and an empty string both give the single-sentence form; other notes go in unchanged,
// with a line break pair on each side. A note of one space and a newline therefore ends in three
// newlines before the question: its own and the two of the template.
TEST(UpdatePrompt, TemplateFollowsTheNotes) {
    struct Row {
        const char* name;
        const char* version;
        std::optional<std::string> notes;
        const char* text;
    };
    const Row rows[] = {
        {"no notes", "1.4.0", std::nullopt,
         "Velto Desktop 1.4.0 is available. Download and install now?"},
        {"empty notes", "1.4.0", "", "Velto Desktop 1.4.0 is available. Download and install now?"},
        {"one line", "1.4.0", "Faster start-up.",
         "Velto Desktop 1.4.0 is available.\n\nFaster start-up.\n\nDownload and install now?"},
        {"blanks count as notes, untrimmed", "1.4.0", " \n",
         "Velto Desktop 1.4.0 is available.\n\n \n\n\nDownload and install now?"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        update::UpdateOffer offer;
        offer.version = *update::SemVer::parse(row.version);
        offer.notes = row.notes;
        EXPECT_EQ(update_prompt_text(offer), row.text);
    }
}

// One script for the fakes: what the service answers at each step, and the user's answer.
struct Script {
    // The defaults describe a run that succeeds at every step, so a table row sets only the field
    // where it departs from that; the success row is a plain {}.
    bool offer = true;
    kiln::DialogAnswer answer = kiln::DialogAnswer::Ok;
    Result<void> download = {};
    Result<void> install = {};
};

// Both fakes write into one log, so that the order across service and UI shows.
class FakeSteps final : public UpdateSteps {
public:
    FakeSteps(const Script& script, std::vector<std::string>& log) : m_script(script), m_log(log) {}
    std::optional<update::UpdateOffer> check() override {
        m_log.push_back("check");
        if (!m_script.offer)
            return std::nullopt;
        update::UpdateOffer offer;
        offer.version = *update::SemVer::parse("2.0.0");
        return offer;
    }
    Result<void> download(const update::UpdateOffer&,
                          const update::ChunkHandler& on_chunk) override {
        m_log.push_back("download");
        // The handler gets the size of each chunk, not a running sum: 40 and then 60 of 100 must
        // reach the UI as 40/100 and 100/100, so the flow does the adding. Both calls come before
        // the scripted result, so a failing download shows them too.
        on_chunk(40, 100);
        on_chunk(60, 100);
        return m_script.download;
    }
    Result<void> install(const update::UpdateOffer&) override {
        m_log.push_back("install");
        return m_script.install;
    }

private:
    const Script& m_script;
    std::vector<std::string>& m_log;
};

class FakeUi final : public UpdateUi {
public:
    FakeUi(const Script& script, std::vector<std::string>& log) : m_script(script), m_log(log) {}
    kiln::DialogAnswer ask(const std::string& text) override {
        m_log.push_back("ask: " + text);
        return m_script.answer;
    }
    void progress_started(const std::string& version) override {
        m_log.push_back("progress " + version);
    }
    void progress(std::uint64_t received, std::optional<std::uint64_t> total) override {
        m_log.push_back(std::to_string(received) + "/" + std::to_string(total.value_or(0)));
    }
    void progress_ended() override { m_log.push_back("progress ended"); }
    void failed(const std::string& version) override { m_log.push_back("failed " + version); }

private:
    const Script& m_script;
    std::vector<std::string>& m_log;
};

// Each row runs the flow once and compares the complete log, so a call that is missing, extra or
// out of order fails the row just as a wrong outcome does.
TEST(UpdateFlow, EachOutcomeShowsWhatItShouldAndOnlySuccessRestarts) {
    const std::string ask = "ask: Velto Desktop 2.0.0 is available. Download and install now?";
    const std::vector<std::string> downloading = {ask, "progress 2.0.0", "download", "40/100",
                                                  "100/100"};
    // Copies the five entries common to the rows that get as far as downloading and appends the
    // row's own ending; the copy leaves the prefix intact for the next call.
    const auto then = [&](std::vector<std::string> rest) {
        auto log = downloading;
        log.insert(log.end(), rest.begin(), rest.end());
        return log;
    };
    struct Row {
        const char* name;
        Script script;
        UpdateOutcome outcome;
        std::vector<std::string> log; // after "check"
    };
    // A failed download must not reach install, and the progress display ends before the failure
    // is told. A signature error from the download step takes the same path as a plain one.
    const Row rows[] = {
        {"no offer", {.offer = false}, UpdateOutcome::NoOffer, {}},
        {"cancel", {.answer = kiln::DialogAnswer::Cancel}, UpdateOutcome::Declined, {ask}},
        {"escape", {.answer = kiln::DialogAnswer::Dismissed}, UpdateOutcome::Declined, {ask}},
        {"download fails",
         {.download = make_error("`Download request failed with status: 404 Not Found`")},
         UpdateOutcome::Failed,
         then({"progress ended", "failed 2.0.0"})},
        {"verify fails",
         {.download = make_error(ErrorKind::Signature, "the signature does not match")},
         UpdateOutcome::Failed,
         then({"progress ended", "failed 2.0.0"})},
        {"install fails",
         {.install = make_error("permission denied")},
         UpdateOutcome::Failed,
         then({"install", "progress ended", "failed 2.0.0"})},
        {"success", {}, UpdateOutcome::Restarted, then({"install", "progress ended", "restart"})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> log;
        FakeSteps steps(row.script, log);
        FakeUi ui(row.script, log);
        // The restart action is passed in, so here it only adds a log entry and returns; the flow
        // then still hands back an outcome to compare.
        const auto outcome = run_update_flow(steps, ui, [&] { log.push_back("restart"); });
        EXPECT_EQ(outcome, row.outcome);
        auto expected = row.log;
        expected.insert(expected.begin(), "check");
        EXPECT_EQ(log, expected);
    }
}

// The real UI on the headless backend: a free-standing prompt whose answer reaches the worker,
// one progress window with at most one update per percent, and the notice.
TEST(UpdateFlow, TheBackendUiAsksOnTheMainThreadAndDrawsThroughTheBackend) {
    auto recorder = std::make_shared<kiln::headless::Recorder>();
    kiln::headless::HeadlessBackend::Options options;
    options.exit_when_idle = false;
    // The scripted answer differs from the initial value of answer, so the final comparison holds
    // only if the reply travelled from the backend to the worker.
    options.message_answers = {kiln::DialogAnswer::Cancel};
    std::thread worker;
    kiln::DialogAnswer answer = kiln::DialogAnswer::Ok;
    auto app = kiln::Builder(std::make_unique<kiln::headless::HeadlessBackend>(recorder, options))
                   .setup([&](kiln::AppHandle handle) -> Result<void> {
                       // handle is captured by value because it is a parameter of the setup
                       // callback and is gone once that returns, while the worker runs on. The
                       // other captures are locals of the test, which joins the worker after the
                       // run.
                       worker = std::thread([&, handle] {
                           auto ui = backend_update_ui(handle);
                           answer = ui->ask("Velto Desktop 2.0.0 is available.");
                           ui->progress_started("2.0.0");
                           // 1 of 1000 is 0 percent and is drawn as 0.000000; 2 of 1000 is the
                           // same percent and draws nothing; 500 of 1000 is drawn as 0.500000. A
                           // call without a total is drawn as pulse.
                           ui->progress(1, 1000);
                           ui->progress(2, 1000); // still 0 %
                           ui->progress(500, 1000);
                           ui->progress(700, std::nullopt);
                           ui->progress_ended();
                           ui->failed("2.0.0");
                           handle.exit(0);
                       });
                       return {};
                   })
                   .build(kiln::program_settings(), app::access_policy());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->run());
    // The join comes before answer is read, because the worker writes it without a lock.
    worker.join();
    EXPECT_EQ(answer, kiln::DialogAnswer::Cancel);
    std::vector<std::string> drawn;
    for (const auto& op : recorder->operations()) {
        if (op.kind == "message" || op.kind.ends_with("progress"))
            drawn.push_back(op.kind + " " + op.label + " " + op.arg);
    }
    // Entries are kind, label and argument joined by single spaces, so an empty label leaves two
    // spaces after message and an empty argument leaves one at the end of the close_progress
    // entry.
    EXPECT_EQ(drawn, (std::vector<std::string>{
                         "message  Update available",
                         "open_progress update Downloading Velto Desktop 2.0.0\u2026",
                         "set_progress update 0.000000",
                         "set_progress update 0.500000",
                         "set_progress update pulse",
                         "close_progress update ",
                         "message  Update failed",
                     }));
}

} // namespace
} // namespace velto::app
