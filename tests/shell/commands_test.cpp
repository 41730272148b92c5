/*
 * Drives the application's command handlers through a headless shell fixture and checks each
 * reply, the agent-state events emitted and the effects on fake services. NoUpdateServer stands in
 * for the update facility so that every update pass fails with a known text and, while closed,
 * stays blocked inside build(). pass_ran() waits for that text to appear in an agent-state
 * payload, which shows a pass has finished. set_pairing() and set_update() write the runtime views
 * directly under the state lock, so a command can be started from any pairing or update state. The
 * last test checks that an app whose setup never ran answers commands with an error instead of
 * crashing.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "commands/commands.h"
#include "shell_fixture.h"
#include "state/ui_state.h"
#include "test_page/test_page_pdf.h"

namespace bfp::app {
namespace {

using json = nlohmann::json;

// The update loop runs in these tests: every pass it is woken for fails at
// once with this facility's text.
class NoUpdateServer final : public updater::UpdateFacility {
  public:
    static constexpr const char* TEXT = "no update server in this test";
    Result<std::unique_ptr<updater::UpdateSession>, std::string> build(
        const std::string&, std::chrono::seconds) override {
        // build() marks that a pass has entered and wakes wait_entered(), then blocks until open_
        // is true, so a closed facility holds the pass here while the test rewrites the view.
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, [&] { return open_; });
        return make_err(std::string(TEXT));
    }

    // While closed, a pass waits inside build(), so the view stays as the
    // command left it.
    void close() {
        std::lock_guard lock(m_);
        // Clearing entered_ makes the next wait_entered() wait for a fresh pass rather than count
        // one that already came through.
        open_ = false;
        entered_ = false;
    }
    void open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait_entered() {
        std::unique_lock lock(m_);
        // Returns false if no pass entered build() within ten seconds, so the caller sees a test
        // failure instead of a hang.
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return entered_; });
    }
    Result<void, std::string> install(const updater::UpdateOffer&, std::string) override {
        return make_err(std::string(TEXT));
    }
    void restart() override {}

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = true;
    bool entered_ = false;
};

class CommandsTest : public test::ShellFixture {
  protected:
    void SetUp() override { start(); }

    void configure_services(AppServices& services) override { services.updates = updates; }
    // Reopening releases any pass still blocked in build(), so the update loop is not left waiting
    // when the fixture shuts down.
    void TearDown() override { updates->open(); }

    std::shared_ptr<NoUpdateServer> updates = std::make_shared<NoUpdateServer>();

    // Waits until the pass the command woke the loop for has ended.
    bool pass_ran() {
        // A payload whose update error equals TEXT comes from a pass that reached build() and
        // failed, so its arrival shows that pass has ended.
        return shell
            ->wait_for_payload(
                "agent-state",
                [](const json& j) { return j["update"]["error"] == NoUpdateServer::TEXT; })
            .has_value();
    }

    void set_pairing(PairingView view) {
        auto rs = app->state().runtime.lock();
        rs->pairing = std::move(view);
    }
    void set_update(UpdateView view) {
        auto rs = app->state().runtime.lock();
        rs->update = std::move(view);
    }
};

TEST_F(CommandsTest, ArgumentsAreCheckedBeforeTheCommandRuns) {
    struct Case {
        const char* command;
        json args;
        const char* error;
    };
    const Case cases[] = {
        {"set_autostart", json::object(),
         "invalid arguments for command set_autostart: missing required argument \"enabled\""},
        {"set_autostart",
         {{"enabled", "true"}},
         "invalid arguments for command set_autostart: \"enabled\" must be a boolean"},
        {"set_autostart",
         {{"enabled", nullptr}},
         "invalid arguments for command set_autostart: \"enabled\" must be a boolean"},
        {"pair",
         {{"apiBase", "https://x.test"}},
         "invalid arguments for command pair: missing required argument \"code\""},
        {"pair",
         {{"code", 123456}},
         "invalid arguments for command pair: \"code\" must be a string"},
        {"pair",
         {{"code", "123456"}, {"apiBase", 5}},
         "invalid arguments for command pair: \"apiBase\" must be a string or null"},
        {"pair_via_browser",
         {{"shop", nullptr}},
         "invalid arguments for command pair_via_browser: \"shop\" must be a string"},
        {"pair_via_browser",
         {{"shop", "s"}, {"apiBase", true}},
         "invalid arguments for command pair_via_browser: \"apiBase\" must be a string or null"},
        {"test_print",
         {{"printer", 7}},
         "invalid arguments for command test_print: \"printer\" must be a string or null"},
        {"test_print",
         {{"printer", json::array()}},
         "invalid arguments for command test_print: \"printer\" must be a string or null"},
    };
    // Every case must fail with its exact text, and afterwards autostart is still off and nothing
    // was printed, so the checks run before any command acts. A string "true" and null are both
    // refused as booleans, while apiBase may be null but not a number or boolean.
    for (const auto& c : cases) {
        auto reply = shell->invoke(c.command, c.args);
        ASSERT_FALSE(reply.ok()) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_FALSE(shell->fake_autostart().enabled());
    EXPECT_TRUE(printer->prints().empty());
}

TEST_F(CommandsTest, UnknownCommandIsLeftToTheShell) {
    shell::CommandRequest request{"reboot", json::object(), {}};
    // invoke_handler returns false for a name it does not handle, which leaves the shell to answer
    // with its own unknown-command text.
    EXPECT_FALSE(invoke_handler(app, request));
    auto reply = shell->invoke("reboot");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "unknown command reboot");
}

TEST_F(CommandsTest, GetStateChangesNothingAndEmitsNothing) {
    shell->clear_events();
    auto a = shell->invoke("get_state");
    // An unexpected argument is ignored, so both replies are the same snapshot and neither emits
    // an agent-state event.
    auto b = shell->invoke("get_state", {{"ignored", 1}});
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(a.value(), b.value());
    EXPECT_EQ(state_events(), 0u);
}

TEST_F(CommandsTest, SetAutostartReturnsTheValueReadBack) {
    // The extra argument is ignored. The reply is the JSON text of the value read back, and the
    // state snapshot follows it without emitting an event.
    auto on = shell->invoke("set_autostart", {{"enabled", true}, {"other", "x"}});
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(on.value(), "true");
    EXPECT_TRUE(shell->fake_autostart().enabled());
    EXPECT_EQ(state()["autostart"], true);
    auto off = shell->invoke("set_autostart", {{"enabled", false}});
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off.value(), "false");
    EXPECT_EQ(state_events(), 0u);
}

TEST_F(CommandsTest, SetAutostartWithAFailingReadBackReturnsTheRequestedValue) {
    // With queries failing, the reply falls back to the value that was requested rather than
    // returning an error.
    shell->fake_autostart().fail_queries("cannot read");
    EXPECT_EQ(shell->invoke("set_autostart", {{"enabled", true}}).value(), "true");
    EXPECT_EQ(shell->invoke("set_autostart", {{"enabled", false}}).value(), "false");
}

TEST_F(CommandsTest, SetAutostartFailureIsTheFacilitysText) {
    shell->fake_autostart().fail_changes("access denied");
    auto reply = shell->invoke("set_autostart", {{"enabled", true}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "access denied");
    EXPECT_EQ(state_events(), 0u);
}

TEST_F(CommandsTest, OpenPairingUrlWithoutAPairing) {
    shell->clear_events();
    auto reply = shell->invoke("open_pairing_url");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "no pairing in progress");
    EXPECT_EQ(state_events(), 0u);
    EXPECT_TRUE(shell->opened_urls().empty());
}

TEST_F(CommandsTest, OpenPairingUrlFromErrorGoesBackToWaiting) {
    // From Error, a successful open clears the error, keeps the code and URL, and moves the view
    // to waiting, emitting exactly one agent-state payload.
    set_pairing({PairingView::State::Error, "could not open the browser", "WXYZ",
                 "https://app.test/pair/1"});
    shell->clear_events();
    auto reply = shell->invoke("open_pairing_url");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply.value(), "null");
    EXPECT_EQ(shell->opened_urls(), std::vector<std::string>{"https://app.test/pair/1"});
    auto payloads = shell->payloads("agent-state");
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(json::parse(payloads[0])["pairing"],
              (json{{"state", "waiting"},
                    {"error", nullptr},
                    {"user_code", "WXYZ"},
                    {"browser_url", "https://app.test/pair/1"}}));
}

TEST_F(CommandsTest, OpenPairingUrlWhileWaitingOpensAgainAndEmits) {
    // While already waiting, the URL is opened again and one state event is still emitted.
    set_pairing({PairingView::State::Waiting, std::nullopt, "WXYZ", "http://127.0.0.1:3000/pair"});
    shell->clear_events();
    ASSERT_TRUE(shell->invoke("open_pairing_url").ok());
    EXPECT_EQ(shell->opened_urls().size(), 1u);
    EXPECT_EQ(state_events(), 1u);
}

TEST_F(CommandsTest, OpenPairingUrlFailureLeavesTheViewAlone) {
    // A failed open returns the opener's text and leaves the Error view exactly as it was, without
    // an event.
    PairingView failed{PairingView::State::Error, "x", std::nullopt, "https://app.test/pair/1"};
    set_pairing(failed);
    shell->fail_opening("no browser");
    shell->clear_events();
    auto reply = shell->invoke("open_pairing_url");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "no browser");
    EXPECT_EQ(state_events(), 0u);
    EXPECT_EQ(app->state().runtime.lock()->pairing, failed);
}

TEST_F(CommandsTest, OnlyWebAddressesReachTheOpener) {
    // Each rejected address lacks an http or https scheme or a host, or contains a space or line
    // break. None of them may reach the opener, and all give the same text.
    for (const char* url :
         {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)",
          "ms-settings:", "\\\\host\\share\\x.exe", "https://", "https://host/a b",
          "https://host/\nx", "//host/path", "C:\\tool.exe"}) {
        set_pairing({PairingView::State::Waiting, std::nullopt, std::nullopt, std::string(url)});
        auto reply = shell->invoke("open_pairing_url");
        ASSERT_FALSE(reply.ok()) << url;
        EXPECT_EQ(reply.error(), NOT_WEB_ADDRESS_TEXT);
    }
    EXPECT_TRUE(shell->opened_urls().empty());
    // Accepted forms include an upper-case scheme, a port with a query, and user info before the
    // host.
    for (const char* url :
         {"https://app.test/x", "HTTP://127.0.0.1:8080/p?q=1", "https://user@host"}) {
        set_pairing({PairingView::State::Waiting, std::nullopt, std::nullopt, std::string(url)});
        EXPECT_TRUE(shell->invoke("open_pairing_url").ok()) << url;
    }
    EXPECT_EQ(shell->opened_urls().size(), 3u);
}

TEST_F(CommandsTest, CheckForUpdatesFromErrorClearsAtOnce) {
    // From Error, the reply and the first emitted payload both show checking with version and
    // error cleared, and the loop then runs a pass.
    set_update({UpdateView::State::Error, "0.2.0", "download failed"});
    shell->clear_events();
    auto reply = shell->invoke("check_for_updates");
    ASSERT_TRUE(reply.ok());
    const json checking = {{"state", "checking"}, {"version", nullptr}, {"error", nullptr}};
    EXPECT_EQ(json::parse(reply.value())["update"], checking);
    ASSERT_FALSE(shell->payloads("agent-state").empty());
    EXPECT_EQ(json::parse(shell->payloads("agent-state")[0])["update"], checking);
    EXPECT_TRUE(pass_ran());
}

TEST_F(CommandsTest, CheckForUpdatesWhileBusyStillWakesAndEmits) {
    // Keep one pass busy, so the loop cannot touch the view while the command runs.
    updates->close();
    ASSERT_TRUE(shell->invoke("check_for_updates").ok());
    // The first pass must already be blocked before the busy views are written, so the loop cannot
    // overwrite them while each command runs.
    ASSERT_TRUE(updates->wait_entered());
    for (auto s : {UpdateView::State::Checking, UpdateView::State::Downloading,
                   UpdateView::State::Installing}) {
        UpdateView busy{s, "0.2.0", std::nullopt};
        set_update(busy);
        shell->clear_events();
        auto reply = shell->invoke("check_for_updates");
        // A busy view is kept: the reply repeats its state and version instead of switching to
        // checking, yet the command still emits a payload.
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(json::parse(reply.value())["update"]["state"], state_word(s));
        EXPECT_EQ(json::parse(reply.value())["update"]["version"], "0.2.0");
        EXPECT_FALSE(shell->payloads("agent-state").empty());
    }
    // The wake-ups given during the pass make one more pass once it ends.
    shell->clear_events();
    updates->open();
    EXPECT_TRUE(pass_ran());
}

TEST_F(CommandsTest, CheckForUpdatesFromIdleAndUpToDate) {
    // Idle and UpToDate both switch to checking with the version cleared, and each wake-up runs a
    // pass that ends with TEXT.
    for (auto s : {UpdateView::State::Idle, UpdateView::State::UpToDate}) {
        set_update({s, "0.1.1", std::nullopt});
        shell->clear_events();
        auto reply = shell->invoke("check_for_updates");
        EXPECT_EQ(json::parse(reply.value())["update"],
                  (json{{"state", "checking"}, {"version", nullptr}, {"error", nullptr}}));
        EXPECT_TRUE(pass_ran()) << state_word(s);
    }
}

TEST_F(CommandsTest, CancelBrowserPairWithNothingPendingClearsAFailure) {
    // No record is pending, so the command only resets the view: the failure turns into idle with
    // no error, and one event is emitted.
    set_pairing(PairingView::failed("pairing expired"));
    shell->clear_events();
    auto reply = shell->invoke("cancel_browser_pair");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(json::parse(reply.value())["pairing"]["state"], "idle");
    EXPECT_TRUE(json::parse(reply.value())["pairing"]["error"].is_null());
    EXPECT_EQ(state_events(), 1u);
}

TEST_F(CommandsTest, TestPrintUsesTheArgumentThenTheServerDefault) {
    {
        auto rs = app->state().runtime.lock();
        rs->server_default = "Label printer";
    }
    shell->clear_events();
    // Expected printers, in order: an explicit name is used as given, and an empty string is
    // passed through unchanged. Null and a missing argument both fall back to the server default,
    // and with no default the printer stays unset.
    ASSERT_EQ(shell->invoke("test_print", {{"printer", "Office"}}).value(), "null");
    ASSERT_EQ(shell->invoke("test_print", {{"printer", ""}}).value(), "null");
    ASSERT_EQ(shell->invoke("test_print", {{"printer", nullptr}}).value(), "null");
    ASSERT_EQ(shell->invoke("test_print").value(), "null");
    {
        auto rs = app->state().runtime.lock();
        rs->server_default.reset();
    }
    ASSERT_EQ(shell->invoke("test_print").value(), "null");

    // Each call sends the built-in test page bytes once as a pdf job with one copy. None of them
    // emits state events or writes to the log.
    auto prints = printer->prints();
    ASSERT_EQ(prints.size(), 5u);
    const std::optional<std::string> expected[] = {"Office", "", "Label printer", "Label printer",
                                                   std::nullopt};
    for (std::size_t i = 0; i < prints.size(); ++i) {
        EXPECT_EQ(prints[i].kind, "pdf");
        EXPECT_EQ(prints[i].options.printer, expected[i]) << i;
        EXPECT_EQ(prints[i].options.document_name, "Bramblefield test page");
        EXPECT_EQ(prints[i].options.copies, 1u);
        EXPECT_EQ(prints[i].document, std::string(TEST_PAGE_PDF.begin(), TEST_PAGE_PDF.end()));
    }
    EXPECT_EQ(state_events(), 0u);
    EXPECT_TRUE(state()["log"].empty());
    // The latest entry in pdfium_folders is the resources folder under the fixture's exe
    // directory.
    ASSERT_FALSE(pdfium_folders.empty());
    EXPECT_EQ(pdfium_folders.back(), dir.path() / "exe" / "resources");
}

TEST_F(CommandsTest, TestPrintErrorsAreTheirDisplayTexts) {
    printer->fail_prints(PrintError::no_printer_available());
    EXPECT_EQ(shell->invoke("test_print").error(), "no printer available");
    printer->fail_prints(PrintError::printer_not_found("Gone"));
    EXPECT_EQ(shell->invoke("test_print", {{"printer", "Gone"}}).error(),
              "printer not found: Gone");
    printer->fail_prints(std::nullopt);
    // A print that throws is caught and reported as a fixed text rather than passed through.
    printer->throw_on_print(true);
    EXPECT_EQ(shell->invoke("test_print").error(), "printer driver crashed");
}

TEST(CommandsBeforeSetup, AreRejectedNotCrashed) {
    // An App whose handlers are registered but whose setup never ran answers every command with
    // the starting text. A name that differs only in case is still unknown.
    auto sh = std::make_shared<shell::HeadlessShell>(shell::HeadlessOptions{});
    AppServices services;
    services.shell = sh;
    auto a = std::make_shared<App>(std::move(services));
    register_app_handlers(a);
    // Every command of the page is known before setup, and only those.
    for (const char* name :
         {"get_state", "set_autostart", "open_pairing_url", "check_for_updates",
          "cancel_browser_pair", "pair", "pair_via_browser", "unpair", "test_print"}) {
        auto reply = sh->invoke(name);
        ASSERT_FALSE(reply.ok()) << name;
        EXPECT_EQ(reply.error(), "the application is still starting") << name;
    }
    EXPECT_EQ(sh->invoke("Get_State").error(), "unknown command Get_State");
}

}  // namespace
}  // namespace bfp::app
