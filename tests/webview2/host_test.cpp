/*
 * Tests the WebView2 host made by make_webview2_host against FakeRuntime. The fixture gives the
 * host a loader whose environment export is the fake's, and a clock that reads now_ and records
 * timers instead of arming real ones; advance moves now_ and runs what is due. Most tests call
 * start(), drive the runtime's side (navigations, messages, loading documents, process failures,
 * page requests) and check both what the fake recorded and what the host reported through the
 * recording events. Because fakes are never freed by Release, the tests count leftover references
 * with held(). A test that needs a fresh host calls TearDown() and then SetUp().
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/wide_text.h"
#include "shell/embedded_files.h"
#include "shell/embedded_ui.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/webview2_host_factory.h"
#include "shell/win32/win32_web_view_recovery.h"
#include "webview2/fake_runtime.h"

// The WebView2 host driven through the generated declarations by a fake
// runtime: what it asks of WebView2, what it tells the shell, and that it
// gives back every reference it took.
namespace {

using namespace bfp::shell;
using namespace bfp::webview2;
using namespace bfp::test;
using namespace std::chrono_literals;

// Fed to the host either as a completion result of the environment or controller, or as the
// loader's immediate answer through environment_results.
constexpr HRESULT FOLDER_IN_USE = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);  // 0x8007139F
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);    // 0x80070002

// Each test gets a new fake runtime and host, and SetUp clears the recorded state, so a test can
// call TearDown() and SetUp() again partway through and start from a clean round.
class WebView2HostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The runtime is made before the loader's export is taken, because that export answers for
        // the runtime made last that is still alive; the previous runtime goes here, after
        // TearDown has already dropped its host.
        runtime_ = std::make_unique<FakeRuntime>();
        timers_.clear();
        messages_.clear();
        links_.clear();
        failures_.clear();
        fatal_.clear();
        lost_.clear();
        created_ = 0;

        auto loader = std::make_shared<WebView2Loader>();
        loader->create_environment = FakeRuntime::create_environment_export();
        loader_ = loader;
        WebViewHostOptions& options = options_;
        options.user_data_folder = L"C:\\users\\me\\AppData\\Roaming\\app\\WebView2";
        // now_ only moves in advance(), so the host sees time stand still between a test's steps.
        options.clock.now = [this] { return now_; };
        // Each timer shares its slot with the UiTimer handed to the host; advance, next_wait and
        // pending_timers skip any timer whose slot is no longer armed, so a disarmed timer stays
        // in timers_ but never runs or counts.
        options.clock.after = [this](std::chrono::milliseconds delay, std::function<void()> fn) {
            auto slot = std::make_shared<UiTimer::Slot>();
            timers_.push_back({now_ + delay, std::move(fn), slot});
            return UiTimer(slot);
        };
        // loader_ keeps the same loader so the recovery test can make further hosts from it.
        host_ = make_webview2_host(loader, options);
    }
    // The host is dropped while its fake runtime is still alive, so its releases and handler
    // removals land on live fakes.
    void TearDown() override { host_.reset(); }

    // Time passes; the timers due by then run, in order.
    void advance(std::chrono::milliseconds by) {
        // now_ moves first, so every timer due by the new time is eligible in the loop below.
        now_ += by;
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                // Picks the earliest armed timer due by now_; the comparison is strict, so of two
                // timers due at the same time the one recorded first runs first.
                if (it->slot->armed && it->due <= now_ &&
                    (due == timers_.end() || it->due < due->due))
                    due = it;
            }
            if (due == timers_.end())
                return;
            // The function is moved out and the timer disarmed and erased before it runs, because
            // it may schedule new timers and push to timers_, which would invalidate `due`; a new
            // timer already due is picked up on the next pass. Example: timers due at 59 s and 60
            // s with advance to 60 s run in that order.
            auto fn = std::move(due->fn);
            due->slot->armed = false;
            timers_.erase(due);
            fn();
        }
    }
    // How long until the next timer is due; none: -1 s.
    std::chrono::milliseconds next_wait() const {
        std::optional<std::chrono::steady_clock::time_point> first;
        for (const auto& t : timers_) {
            if (t.slot->armed && (!first || t.due < *first))
                first = t.due;
        }
        // Measured from now_; with no armed timer the answer is -1 s, which no expected wait
        // equals.
        return first ? std::chrono::duration_cast<std::chrono::milliseconds>(*first - now_) : -1s;
    }
    std::size_t pending_timers() const {
        std::size_t n = 0;
        for (const auto& t : timers_)
            n += t.slot->armed ? 1 : 0;
        return n;
    }

    // Every message also records loads_ at its arrival in asked_in_, which answer() compares
    // later.
    WebViewEvents recording_events() {
        WebViewEvents events;
        events.on_message = [this](std::string source, std::string text) {
            // Source and text are joined by one space, the form the message tests expect.
            messages_.push_back(source + " " + text);
            asked_in_.push_back(loads_);
        };
        events.on_external_link = [this](std::string url) { links_.push_back(url); };
        // Counts the documents the host reports; the shell's answer rule depends on this count.
        events.on_page_loaded = [this] { ++loads_; };
        events.on_failed = [this](ShellError e, bool fatal) {
            failures_.push_back(e.message);
            fatal_.push_back(fatal);
        };
        events.on_created = [this] { ++created_; };
        events.on_lost = [this](ShellError e) { lost_.push_back(e.message); };
        return events;
    }
    // create(), then the runtime completes the environment and the controller.
    void start() {
        auto created = host_->create(::GetDesktopWindow(), recording_events());
        ASSERT_TRUE(created) << created.error().message;
        runtime_->complete_environment(S_OK);
        runtime_->complete_controller(S_OK);
    }
    // The Win32 shell's rule: an answer goes to the page only while no
    // document has started since its command came.
    void answer(std::size_t command, const std::string& script) {
        // at() throws if no message with that index was recorded. Example: a command asked at load
        // 1 is answered only while loads_ is still 1.
        if (asked_in_.at(command) == loads_)
            host_->run_script(script);
    }

    // A recorded timer: when it is due, what it runs, and the slot it shares with the UiTimer
    // given to the host.
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> fn;
        std::shared_ptr<UiTimer::Slot> slot;
    };

    std::unique_ptr<FakeRuntime> runtime_;
    std::shared_ptr<const WebView2Loader> loader_;
    WebViewHostOptions options_;
    std::unique_ptr<WebViewHost> host_;
    std::chrono::steady_clock::time_point now_{};
    std::vector<Timer> timers_;
    std::vector<std::string> messages_, links_, failures_, lost_;
    std::vector<bool> fatal_;
    int created_ = 0;
    int loads_ = 0;
    // For each message, the page loads reported before it.
    std::vector<int> asked_in_;
};

TEST_F(WebView2HostTest, LoadsTheEmbeddedPageHiddenWithoutDeveloperFeatures) {
    start();
    EXPECT_EQ(runtime_->user_data_folder, L"C:\\users\\me\\AppData\\Roaming\\app\\WebView2");
    EXPECT_EQ(runtime_->target_version, TARGET_BROWSER_VERSION);
    // The parent is the window passed to create, recorded as an integer.
    EXPECT_EQ(runtime_->parent, reinterpret_cast<INT_PTR>(::GetDesktopWindow()));
#ifdef NDEBUG
    const INT32 developer = FALSE;  // a release build
#else
    const INT32 developer = TRUE;
#endif
    EXPECT_EQ(runtime_->dev_tools, developer);
    EXPECT_EQ(runtime_->context_menus, developer);
    // A handler was added for each event WebViewEvent names.
    EXPECT_EQ(runtime_->handlers.size(), static_cast<std::size_t>(EVENT_COUNT));
    EXPECT_EQ(runtime_->filter, "https://app.bramblefield.invalid/* 0");  // every kind
    EXPECT_EQ(runtime_->navigated, "https://app.bramblefield.invalid/index.html");
    // One visibility call, FALSE: the host starts hidden, and with it the memory target is
    // lowered.
    EXPECT_EQ(runtime_->visible, std::vector<INT32>{FALSE});
    EXPECT_EQ(runtime_->memory_levels,
              std::vector<int>{COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW});
    EXPECT_EQ(created_, 1);
    // Hidden, it is suspended once its page has loaded, not before.
    EXPECT_EQ(runtime_->suspends, 0);
    runtime_->navigation_completed();
    EXPECT_EQ(runtime_->suspends, 1);
    // A later completion does not suspend again.
    runtime_->navigation_completed();
    EXPECT_EQ(runtime_->suspends, 1);
    RECT client{};
    ASSERT_TRUE(::GetClientRect(::GetDesktopWindow(), &client));
    // Only right and bottom are compared, since the desktop client rectangle starts at 0, 0.
    EXPECT_EQ(runtime_->bounds.right, client.right);
    EXPECT_EQ(runtime_->bounds.bottom, client.bottom);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(WebView2HostTest, ServesThePageFilesWithThePolicyAndNothingElse) {
    start();
    // request() gives the response the host made for that URL; its body must equal the embedded
    // index.html byte for byte.
    const FakeResponse& page = runtime_->request("https://app.bramblefield.invalid/index.html");
    EXPECT_EQ(page.status, 200);
    const EmbeddedFile* index = find_embedded_file(ui_files(), "index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(page.body, std::string(index->bytes.begin(), index->bytes.end()));
    EXPECT_NE(
        page.headers.find("Content-Security-Policy: " + std::string(UI_CONTENT_SECURITY_POLICY)),
        std::string::npos);
    EXPECT_EQ(runtime_->request("https://app.bramblefield.invalid/nothing.js").status, 404);
    // This URL begins with the app's origin but names another host; a 404 here shows the host
    // matches the host name, not a string prefix of the URL.
    EXPECT_EQ(runtime_->request("https://app.bramblefield.invalid.example/index.html").status, 404);
}

// Cases: the app's own page passes; an outside page the user followed is refused and passed on as
// a link; one the user did not start is refused silently; a file URI is refused and passed on all
// the same.
TEST_F(WebView2HostTest, RefusesNavigationElsewhereAndPassesOnOnlyWhatTheUserFollowed) {
    start();
    struct Case {
        std::wstring uri;
        INT32 user;
        bool cancelled;
        bool reported;
    };
    const Case cases[] = {
        {L"https://app.bramblefield.invalid/index.html", TRUE, false, false},
        {L"https://shop.example/admin", TRUE, true, true},
        {L"https://shop.example/redirected", FALSE, true, false},
        {L"file:///C:/Windows/win.ini", TRUE, true, true},  // the shell opens only http(s)
    };
    for (const Case& c : cases) {
        // Cleared per case, so the count checked below is for this navigation alone.
        links_.clear();
        auto args = make_args();
        args->uri = c.uri;
        args->user = c.user;
        runtime_->navigate(*args);
        const std::string uri = bfp::win::narrow(c.uri);
        EXPECT_EQ(args->cancelled != FALSE, c.cancelled) << uri;
        EXPECT_EQ(links_.size(), c.reported ? 1u : 0u) << uri;
        // The index is read only when a link was reported, so a failed count check does not also
        // read past the end.
        if (c.reported && !links_.empty()) {
            EXPECT_EQ(links_[0], uri);
        }
    }
}

TEST_F(WebView2HostTest, OpensNoNewWindow) {
    start();
    auto args = make_args();
    // make_args answers only the navigation-starting getters, so the new-window slots are filled
    // here.
    args->on(&ICoreWebView2NewWindowRequestedEventArgs::get_uri, &args_uri);
    args->on(&ICoreWebView2NewWindowRequestedEventArgs::set_Handled, &args_handled);
    args->on(&ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated, &args_user);
    args->uri = L"https://docs.example/help";
    runtime_->fire<ICoreWebView2NewWindowRequestedEventHandler,
                   ICoreWebView2NewWindowRequestedEventArgs>(NEW_WINDOW, *args);
    // The request is marked handled and its URI passed on as a link.
    EXPECT_EQ(args->handled, TRUE);
    EXPECT_EQ(links_, std::vector<std::string>{"https://docs.example/help"});
}

TEST_F(WebView2HostTest, HandsOnTextMessagesWithTheirDocument) {
    start();
    auto args = make_args();
    args->on(&ICoreWebView2WebMessageReceivedEventArgs::get_Source, &args_uri);
    args->on(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString, &args_text);
    args->uri = L"https://app.bramblefield.invalid/index.html";
    args->text = L"{\"id\":1,\"cmd\":\"get_state\"}";
    runtime_->fire<ICoreWebView2WebMessageReceivedEventHandler,
                   ICoreWebView2WebMessageReceivedEventArgs>(MESSAGE, *args);
    // With text_is_string false the fake no longer answers as a string, and the expectation below
    // shows nothing is passed on for this second message.
    args->text_is_string = false;
    runtime_->fire<ICoreWebView2WebMessageReceivedEventHandler,
                   ICoreWebView2WebMessageReceivedEventArgs>(MESSAGE, *args);
    EXPECT_EQ(messages_,
              std::vector<std::string>{
                  "https://app.bramblefield.invalid/index.html {\"id\":1,\"cmd\":\"get_state\"}"});
}

TEST_F(WebView2HostTest, ReportsANewDocumentOnlyOfThePageAndNotAnErrorPage) {
    start();
    struct Case {
        std::wstring source;
        INT32 error_page;
        int loads;
    };
    const Case cases[] = {
        {L"https://app.bramblefield.invalid/index.html", FALSE, 1},
        {L"https://app.bramblefield.invalid/index.html", TRUE, 0},
        {L"https://shop.example/index.html", FALSE, 0},
        {L"about:blank", FALSE, 0},
    };
    for (const Case& c : cases) {
        // Reset per case, so each case counts only its own report.
        loads_ = 0;
        runtime_->content_loading(c.source, c.error_page);
        EXPECT_EQ(loads_, c.loads) << bfp::win::narrow(c.source) << " error page " << c.error_page;
    }
}

// A document's scripts send their first command before its navigation
// completes, so the new document is reported when its content starts loading:
// its commands are answered, and an answer meant for the document before it
// is not delivered to it.
TEST_F(WebView2HostTest, AnswersTheNewDocumentsCommandsAndDropsThoseOfTheDocumentBefore) {
    // Trace: the first loading makes loads_ 1 and the first message is asked at 1; the page is
    // allowed again, loading makes loads_ 2, and the second message is asked at 2; answer(0)
    // compares 1 with 2 and is dropped, answer(1) runs.
    start();
    const std::wstring page = L"https://app.bramblefield.invalid/index.html";
    runtime_->content_loading(page);
    runtime_->message(page, L"{\"id\":1,\"cmd\":\"get_state\"}");
    // The page is loaded again (a lost page process, say) before it is answered.
    auto again = make_args();
    again->uri = page;
    runtime_->navigate(*again);
    ASSERT_EQ(again->cancelled, FALSE);
    runtime_->content_loading(page);
    runtime_->message(page, L"{\"id\":1,\"cmd\":\"get_state\"}");
    ASSERT_EQ(messages_.size(), 2u);

    answer(0, "window.__bfp.reply(1, \"first document\")");
    answer(1, "window.__bfp.reply(1, \"second document\")");
    EXPECT_EQ(runtime_->scripts,
              std::vector<std::string>{"window.__bfp.reply(1, \"second document\")"});
}

TEST_F(WebView2HostTest, WakesAHiddenPageForEachScriptAndLightensItAgain) {
    start();
    // The completed navigation suspends the hidden page once.
    runtime_->navigation_completed();
    host_->run_script("window.__bfp.emit(\"agent-state\", {})");
    EXPECT_EQ(runtime_->resumes, 1);
    ASSERT_EQ(runtime_->scripts.size(), 1u);
    EXPECT_EQ(runtime_->suspends, 1);
    // script_done[0] is the completion handler the host gave with its script; invoking it stands
    // in for the runtime finishing the script, after which the host suspends the page again.
    reinterpret_cast<ICoreWebView2ExecuteScriptCompletedHandler*>(runtime_->script_done[0])
        ->Invoke(S_OK, L"null");
    EXPECT_EQ(runtime_->suspends, 2);

    // Once shown, the page is not suspended around a script: no resume and no suspend follow.
    host_->set_visible(true);
    EXPECT_EQ(runtime_->visible.back(), TRUE);
    EXPECT_EQ(runtime_->memory_levels.back(), COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL);
    host_->run_script("1");
    EXPECT_EQ(runtime_->resumes, 1);
    EXPECT_EQ(runtime_->suspends, 2);
}

TEST_F(WebView2HostTest, ALostBrowserIsReportedAsLostAndTheControllerClosedWithTheHost) {
    start();
    // The exit code must come through in the message, as the check below shows.
    runtime_->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, -1073741819);
    ASSERT_EQ(lost_.size(), 1u);
    EXPECT_NE(lost_[0].find("browser-process-exited, reason crashed, exit code -1073741819"),
              std::string::npos)
        << lost_[0];
    // A lost browser is reported only through on_lost, and the host does not reload the page
    // itself.
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(runtime_->reloads, 0);
    // The shell drops the host: what is left of the controller is closed.
    host_.reset();
    EXPECT_TRUE(runtime_->closed);
    EXPECT_EQ(runtime_->controller.held(), 0u);
}

// A page whose process fails on every load is loaded again at most once a
// minute, whether or not a document of it loaded in between.
TEST_F(WebView2HostTest, ALostPageIsLoadedAgainAtMostOnceAMinute) {
    // Trace: failure at 0 s reloads at once (1); at 1 s a timer is set for 60 s, so the wait is 59
    // s; at 31 s no second timer; at 60 s reload 2; at 61 s a timer for 120 s; at 120 s reload 3;
    // at 420 s a failure reloads at once (4).
    start();
    const auto exited = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    const std::wstring page = L"https://app.bramblefield.invalid/index.html";
    runtime_->process_failed(exited, 5);
    EXPECT_EQ(runtime_->reloads, 1);
    // A document loaded in between does not shorten the minute.
    runtime_->content_loading(page);
    advance(1s);
    runtime_->process_failed(exited);  // a second later: waits for its minute
    EXPECT_EQ(runtime_->reloads, 1);
    EXPECT_EQ(next_wait(), 59s);
    advance(30s);
    runtime_->process_failed(exited);  // one reload waiting is enough
    EXPECT_EQ(pending_timers(), 1u);
    advance(29s);
    EXPECT_EQ(runtime_->reloads, 2);
    runtime_->content_loading(page);
    advance(1s);
    runtime_->process_failed(exited);
    EXPECT_EQ(runtime_->reloads, 2);
    advance(59s);
    EXPECT_EQ(runtime_->reloads, 3);
    // Long after the last one, a failure is answered at once.
    advance(5min);
    runtime_->process_failed(exited);
    EXPECT_EQ(runtime_->reloads, 4);
    // Helper processes come back by themselves.
    runtime_->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED);
    EXPECT_EQ(runtime_->reloads, 4);
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_TRUE(failures_.empty());
    EXPECT_TRUE(lost_.empty());
}

// The event repeats every few seconds while the page does not answer.
TEST_F(WebView2HostTest, AnUnresponsivePageIsLoadedAgainOncePerSpellAfterTenSeconds) {
    start();
    struct Report {
        std::chrono::seconds after;  // since the previous report
        int reloads;
    };
    // Trace in seconds: reports at 0, 5, 10, 15, 20, 60, 69, 70; the spell begun at 0 reloads at
    // 10 and not again; the 40 s gap ends it, the new spell begins at 60 and reloads at 70, not at
    // 69.
    const Report reports[] = {
        {0s, 0},  {5s, 0}, {5s, 1},  // ten seconds into the spell
        {5s, 1},  {5s, 1},           // the same spell
        {40s, 1}, {9s, 1}, {1s, 2},  // a quiet gap, then a new spell
    };
    for (const Report& r : reports) {
        advance(r.after);
        runtime_->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        // The trace prints the fake clock's seconds since its epoch.
        EXPECT_EQ(runtime_->reloads, r.reloads)
            << std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count();
    }
    EXPECT_TRUE(lost_.empty());
}

// The host does not try again itself: the shell starts over from a new
// environment. Only "no runtime" and "folder in use with other options" are
// fatal.
TEST_F(WebView2HostTest, EveryCreationFailureIsReportedAndOnlyTwoAreFatal) {
    enum Where { LOADER, ENVIRONMENT, CONTROLLER };
    struct Case {
        const char* name;
        HRESULT result;
        Where where;
        const char* code;
        bool fatal;
    };
    // Each case names where the result arrives and the code its report must contain.
    const Case cases[] = {
        {"failed", E_FAIL, ENVIRONMENT, "0x80004005", false},
        {"access denied from the loader", E_ACCESSDENIED, LOADER, "0x80070005", false},
        {"controller failed", E_FAIL, CONTROLLER, "0x80004005", false},
        {"cut short", E_ABORT, CONTROLLER, "0x80004004", false},
        {"runtime updated away", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), CONTROLLER, "0x80070003",
         false},
        {"no runtime", NO_RUNTIME, ENVIRONMENT, "0x80070002", true},
        {"folder in use", FOLDER_IN_USE, ENVIRONMENT, "0x8007139F", true},
        {"folder in use by the controller", FOLDER_IN_USE, CONTROLLER, "0x8007139F", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runtime and host for each case, so counts and results do not carry over.
        TearDown();
        SetUp();
        if (c.where == LOADER)
            runtime_->environment_results = {c.result};
        ASSERT_TRUE(host_->create(::GetDesktopWindow(), recording_events()));
        if (c.where == ENVIRONMENT)
            runtime_->complete_environment(c.result);
        if (c.where == CONTROLLER) {
            runtime_->complete_environment(S_OK);
            runtime_->complete_controller(c.result);
        }
        ASSERT_EQ(failures_.size(), 1u);
        EXPECT_NE(failures_[0].find(c.code), std::string::npos) << failures_[0];
        EXPECT_EQ(fatal_[0], c.fatal);
        EXPECT_EQ(created_, 0);
        EXPECT_EQ(pending_timers(), 0u);
        // A single environment request: the host made no second attempt.
        EXPECT_EQ(runtime_->environment_calls, 1);
        host_.reset();
        EXPECT_EQ(runtime_->environment.held(), 0u);
        // The test gives back the references the fake runtime kept to the host's completion
        // handlers before the next round.
        if (runtime_->environment_done)
            runtime_->environment_done->Release();
        if (runtime_->controller_done)
            runtime_->controller_done->Release();
    }
}

TEST_F(WebView2HostTest, CreationCutShortAfterTheWindowWasDestroyedEndsQuietly) {
    // A real window, so it can be destroyed while creation is in flight.
    HWND window = ::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                                    nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(host_->create(window, recording_events()));
    runtime_->complete_environment(S_OK);
    ::DestroyWindow(window);
    // The controller request ends with E_ABORT after its window is gone; nothing is reported and
    // no timer is left.
    runtime_->complete_controller(E_ABORT);
    EXPECT_TRUE(failures_.empty());
    EXPECT_EQ(created_, 0);
    EXPECT_EQ(pending_timers(), 0u);
}

// What the shell does with those reports, over the fake runtime: every try
// starts from a new environment, and a browser that dies a second after each
// creation is made again later and later, not at once forever.
TEST_F(WebView2HostTest, ABrowserThatDiesSoonAfterEachCreationIsMadeAgainLaterAndLater) {
    std::optional<std::string> lost;
    // Each try makes a new host from the kept loader; on_created tells the recovery the view came,
    // and on_lost keeps the message so the test can pass it on after the host is dropped.
    WebViewRecovery recovery(options_.clock, [&]() -> ShellResult<void> {
        host_ = make_webview2_host(loader_, options_);
        auto events = recording_events();
        events.on_created = [&] {
            ++created_;
            recovery.created();
        };
        events.on_lost = [&](ShellError e) { lost = e.message; };
        return host_->create(::GetDesktopWindow(), std::move(events));
    });
    // The fixture's host is dropped and released() tells the recovery there is none, before the
    // first try.
    host_.reset();
    recovery.released();
    recovery.try_now();
    // The first creation fails; the next one, a second later, from a new environment.
    runtime_->complete_environment(E_FAIL);
    ASSERT_EQ(failures_.size(), 1u);
    host_.reset();
    recovery.failed(failures_[0]);
    EXPECT_EQ(next_wait(), 1s);
    advance(1s);
    EXPECT_EQ(runtime_->environment_calls, 2);

    // Each creation lives 1 s and dies; the wait before the next doubles from 2 s and stays at 60
    // s.
    const std::chrono::seconds waits[] = {2s, 4s, 8s, 16s, 32s, 60s, 60s};
    for (const auto wait : waits) {
        SCOPED_TRACE(wait.count());
        const int calls = runtime_->environment_calls;
        runtime_->complete_environment(S_OK);
        runtime_->complete_controller(S_OK);
        advance(1s);
        runtime_->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        ASSERT_TRUE(lost);
        host_.reset();  // as the shell does, outside the host's own callback
        recovery.lost(*lost);
        lost.reset();
        // No new environment at once: the next try waits out its delay, then asks for exactly one.
        EXPECT_EQ(runtime_->environment_calls, calls);
        EXPECT_EQ(next_wait(), wait);
        advance(wait);
        EXPECT_EQ(runtime_->environment_calls, calls + 1);
    }
    // A view that lived its minute and then died is made again at once.
    runtime_->complete_environment(S_OK);
    runtime_->complete_controller(S_OK);
    // Living MUST_LIVE counts as a success: the next loss makes the view again at once and the
    // failure count returns to 0.
    advance(WebViewRecovery::MUST_LIVE);
    runtime_->process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    ASSERT_TRUE(lost);
    const int calls = runtime_->environment_calls;
    host_.reset();
    recovery.lost(*lost);
    EXPECT_EQ(runtime_->environment_calls, calls + 1);
    EXPECT_EQ(recovery.failures(), 0);
    EXPECT_EQ(pending_timers(), 0u);
    // Stopped before the host is dropped, so no further creation is scheduled.
    recovery.stop();
    host_.reset();
}

TEST_F(WebView2HostTest, NoRuntimeFromTheLoaderFailsCreationAtOnce) {
    runtime_->environment_results = {NO_RUNTIME};
    auto created = host_->create(::GetDesktopWindow(), recording_events());
    // Unlike other loader failures, "no runtime" from the loader makes create itself fail, with no
    // timer set and a single call.
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message.find("0x80070002"), std::string::npos)
        << created.error().message;
    EXPECT_EQ(pending_timers(), 0u);
    EXPECT_EQ(runtime_->environment_calls, 1);
}

TEST_F(WebView2HostTest, MovesTheFocusIntoThePageWhenCreatedShownAndWhenAsked) {
    // Created hidden, the host moves no focus until focus() is called.
    start();  // hidden
    EXPECT_TRUE(runtime_->focus_moves.empty());
    host_->focus();
    EXPECT_EQ(runtime_->focus_moves, std::vector<int>{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
    host_->parent_moved();
    EXPECT_EQ(runtime_->parent_moves, 1);

    TearDown();
    SetUp();
    // Shown before the controller existed, the host moves the focus into the page once the
    // controller comes.
    host_->set_visible(true);  // shown before the controller came
    start();
    EXPECT_EQ(runtime_->focus_moves, std::vector<int>{COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC});
}

TEST_F(WebView2HostTest, ShowsAPageNotABrowser) {
#ifdef NDEBUG
    const INT32 developer = FALSE;  // a release build
#else
    const INT32 developer = TRUE;
#endif
    start();
    // Accelerator keys follow the build like the developer features; all else in the map is turned
    // off.
    const std::map<std::string, INT32> expected{
        {STATUS_BAR, FALSE}, {ZOOM_CONTROL, FALSE}, {ACCELERATOR_KEYS, developer},
        {AUTOFILL, FALSE},   {PINCH_ZOOM, FALSE},   {PASSWORD_AUTOSAVE, FALSE},
    };
    EXPECT_EQ(runtime_->settings_set, expected);
    // The settings object was given back once set.
    EXPECT_EQ(runtime_->settings.held(), 0u);

    // A runtime without the later settings interfaces still gets the rest.
    TearDown();
    SetUp();
    // The settings fake now answers QueryInterface only for the base interface, so the later
    // interfaces are not found.
    runtime_->settings.answers = {iid_of<ICoreWebView2Settings>};
    start();
    const std::map<std::string, INT32> base_only{{STATUS_BAR, FALSE}, {ZOOM_CONTROL, FALSE}};
    EXPECT_EQ(runtime_->settings_set, base_only);
    EXPECT_EQ(created_, 1);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(WebView2HostTest, GivesBackEveryReferenceAndClosesTheController) {
    start();
    runtime_->request("https://app.bramblefield.invalid/app.js");
    host_->run_script("1");
    reinterpret_cast<ICoreWebView2ExecuteScriptCompletedHandler*>(runtime_->script_done[0])
        ->Invoke(S_OK, L"null");
    // Done after a page request and a finished script, so their objects are among those checked.
    host_.reset();

    EXPECT_TRUE(runtime_->closed);
    // Every handler was removed, and left_after_removal shows the host kept none of them after
    // removal.
    EXPECT_TRUE(runtime_->handlers.empty()) << "an event handler was not removed";
    for (const auto& [event, left] : runtime_->left_after_removal)
        EXPECT_EQ(left, 0u) << "the host kept a reference to the handler of event " << event;
    EXPECT_EQ(runtime_->environment.held(), 0u);
    EXPECT_EQ(runtime_->controller.held(), 0u);
    EXPECT_EQ(runtime_->web_view.held(), 0u);
    EXPECT_EQ(runtime_->settings.held(), 0u);
    for (const auto& r : runtime_->responses)
        EXPECT_EQ(r->held(), 0u);
    // The completion handlers WebView2 still holds are the only references left.
    EXPECT_EQ(runtime_->environment_done->Release(), 0u);
    EXPECT_EQ(runtime_->controller_done->Release(), 0u);
    EXPECT_EQ(runtime_->script_done[0]->Release(), 0u);
}

}  // namespace
