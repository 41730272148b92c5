/*
 * Pins the exact JSON bytes of the UI state record. UiState::serialize must keep a fixed key
 * order, write null for absent values, escape quotes and replace invalid UTF-8. state_word must
 * map each enum value to its lower-case word. The fixture tests go through the app, where
 * get_state and emit_state both send the record that snapshot_state builds from config and runtime
 * state, with the log newest first. The last test changes state and emits from several threads at
 * once, and checks that the final agent-state event equals the current state.
 */
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell_fixture.h"
#include "state/ui_state.h"
#include "worker/worker_control.h"

namespace bfp::app {
namespace {

// The record of a fresh agent with only version and default_api_base set; tests compare it byte
// for byte, so key order and compact spacing are part of the format.
constexpr const char* START_RECORD =
    R"({"version":"0.1.1","paired":false,"shop":"","device_name":"","api_base":"",)"
    R"("default_api_base":"https://app.bramblefield.io","conn":null,"printers":[],"server_default":null,)"
    R"("log":[],"autostart":false,)"
    R"("pairing":{"state":"idle","error":null,"user_code":null,"browser_url":null},)"
    R"("update":{"state":"idle","version":null,"error":null}})";

TEST(UiStateRecord, DefaultRecordHasThirteenKeysInOrder) {
    UiState ui;
    ui.version = "0.1.1";
    ui.default_api_base = "https://app.bramblefield.io";
    EXPECT_EQ(ui.serialize(), START_RECORD);
}

TEST(UiStateRecord, FullRecordGoldenBytes) {
    UiState ui;
    ui.version = "0.1.1";
    ui.paired = true;
    ui.shop = "fern-and-finch.myshopify.com";
    ui.device_name = "Packing desk";
    ui.api_base = "https://api.example.test";
    ui.default_api_base = "https://app.bramblefield.io";
    ui.conn = ConnState::offline("network error: error sending request");
    // Printer fields are name, driver and is_default; a nullopt driver is written as null, and the
    // quotes in the name must come out escaped.
    ui.printers = {{"Zebra \"GK420d\"", std::string("ZDesigner"), true},
                   {"Office", std::nullopt, false}};
    ui.server_default = "Zebra \"GK420d\"";
    // Entries are id, label, printer, status, error and at_ms, written in vector order; the
    // non-ASCII label must pass through as raw UTF-8, not as escape sequences.
    ui.log = {
        LogEntry{"j2", "Étiquette — #1002", std::nullopt, "error",
                 std::string("no printer available"), 1700000000123ULL},
        LogEntry{"j1", "#1001", std::string("Office"), "printed", std::nullopt, 1700000000000ULL}};
    ui.autostart = true;
    ui.pairing = PairingView{PairingView::State::Waiting, std::nullopt, std::string("ABCD-1234"),
                             std::string("https://app.bramblefield.io/approve?r=1")};
    ui.update = UpdateView{UpdateView::State::Downloading, std::string("0.2.0"), std::nullopt};

    const std::string expected =
        R"({"version":"0.1.1","paired":true,"shop":"fern-and-finch.myshopify.com","device_name":"Packing desk",)"
        R"("api_base":"https://api.example.test","default_api_base":"https://app.bramblefield.io",)"
        R"("conn":{"state":"offline","error":"network error: error sending request"},)"
        R"("printers":[{"name":"Zebra \"GK420d\"","driver":"ZDesigner","is_default":true},)"
        R"({"name":"Office","driver":null,"is_default":false}],"server_default":"Zebra \"GK420d\"",)"
        R"("log":[{"id":"j2","label":"Étiquette — #1002","printer":null,"status":"error",)"
        R"("error":"no printer available","at_ms":1700000000123},)"
        R"({"id":"j1","label":"#1001","printer":"Office","status":"printed","error":null,"at_ms":1700000000000}],)"
        R"("autostart":true,)"
        R"("pairing":{"state":"waiting","error":null,"user_code":"ABCD-1234",)"
        R"("browser_url":"https://app.bramblefield.io/approve?r=1"},)"
        R"("update":{"state":"downloading","version":"0.2.0","error":null}})";
    EXPECT_EQ(ui.serialize(), expected);
}

TEST(UiStateRecord, ConnVariantsHaveOnlyTheirKeys) {
    struct Case {
        ConnState conn;
        const char* json;
    };
    const Case cases[] = {
        {ConnState::connecting(), R"({"state":"connecting"})"},
        {ConnState::online(), R"({"state":"online"})"},
        {ConnState::unauthorized(), R"({"state":"unauthorized"})"},
        {ConnState::offline("x"), R"({"state":"offline","error":"x"})"},
    };
    for (const auto& c : cases) {
        UiState ui;
        ui.conn = c.conn;
        // ordered_json keeps the serialized key order, so dump puts "state" before "error" as in
        // the expected text.
        auto j = nlohmann::ordered_json::parse(ui.serialize());
        EXPECT_EQ(j["conn"].dump(), c.json);
    }
}

TEST(UiStateRecord, InvalidUtf8IsReplacedNotDropped) {
    UiState ui;
    // 0xFF never occurs in valid UTF-8; the expected value is "shop" followed by the three bytes
    // of the replacement character U+FFFD.
    ui.shop = std::string("shop\xff", 5);
    auto j = nlohmann::json::parse(ui.serialize());
    EXPECT_EQ(j["shop"], "shop\xEF\xBF\xBD");
}

TEST(UiStateRecord, UpdateAndPairingStateWords) {
    struct Case {
        UpdateView::State s;
        const char* word;
    };
    const Case cases[] = {{UpdateView::State::Idle, "idle"},
                          {UpdateView::State::Checking, "checking"},
                          {UpdateView::State::UpToDate, "uptodate"},
                          {UpdateView::State::Downloading, "downloading"},
                          {UpdateView::State::Installing, "installing"},
                          {UpdateView::State::Error, "error"}};
    for (const auto& c : cases)
        EXPECT_STREQ(state_word(c.s), c.word);
    EXPECT_STREQ(state_word(PairingView::State::Idle), "idle");
    EXPECT_STREQ(state_word(PairingView::State::Waiting), "waiting");
    EXPECT_STREQ(state_word(PairingView::State::Error), "error");
}

using SnapshotTest = test::ShellFixture;

TEST_F(SnapshotTest, FirstStartGivesTheStartRecord) {
    start();
    auto reply = shell->invoke("get_state");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value(), START_RECORD);
    // A first start without a config file must not create the config folder.
    EXPECT_FALSE(std::filesystem::exists(options.config_dir))
        << "nothing is written on a first start";
}

TEST_F(SnapshotTest, PairedNeedsBothDeviceIdAndApiBase) {
    start();
    struct Case {
        const char* device_id;
        const char* api_base;
        bool paired;
    };
    for (const Case& c : {Case{"d1", "", false}, Case{"", "https://x.test", false},
                          Case{"d1", "https://x.test", true}}) {
        {
            // The fields are set under the config lock and the lock is released before
            // snapshot_state reads them; only the case with both fields non-empty counts as
            // paired.
            auto cfg = app->state().config.lock();
            cfg->device_id = c.device_id;
            cfg->api_base = c.api_base;
        }
        EXPECT_EQ(snapshot_state(*app).paired, c.paired) << c.device_id << " / " << c.api_base;
    }
}

TEST_F(SnapshotTest, AutostartQueryFailureGivesFalseAndLeavesTheRest) {
    start();
    // Autostart is read through the fake on every snapshot; once its queries fail the snapshot
    // reports false but still fills the other fields, such as server_default.
    ASSERT_TRUE(shell->fake_autostart().enable().ok());
    EXPECT_TRUE(snapshot_state(*app).autostart);
    {
        auto rs = app->state().runtime.lock();
        rs->server_default = "Office";
    }
    shell->fake_autostart().fail_queries("registry unreadable");
    UiState ui = snapshot_state(*app);
    EXPECT_FALSE(ui.autostart);
    EXPECT_EQ(ui.server_default, "Office");
}

TEST_F(SnapshotTest, HundredEntriesNewestFirst) {
    start();
    {
        auto rs = app->state().runtime.lock();
        for (int i = 0; i < 100; ++i) {
            // Each new id goes to the front, so job-99 comes first; 100 entries is also the log
            // limit, so none is dropped.
            apply_worker_event(*rs, LogEntry{"job-" + std::to_string(i), "L", std::nullopt,
                                             "printed", std::nullopt, 1});
        }
    }
    auto j = state();
    ASSERT_EQ(j["log"].size(), 100u);
    EXPECT_EQ(j["log"][0]["id"], "job-99");
    EXPECT_EQ(j["log"][99]["id"], "job-0");
}

TEST_F(SnapshotTest, EmitSendsOneCompleteRecordPerCall) {
    start();
    // Clearing the events from start leaves only the two emits below to count.
    shell->clear_events();
    emit_state(*app);
    emit_state(*app);
    auto payloads = shell->payloads("agent-state");
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0], START_RECORD);
    EXPECT_EQ(payloads[1], START_RECORD);
}

}  // namespace
}  // namespace bfp::app

namespace bfp::app {
namespace {

using EmitOrderTest = test::ShellFixture;

// Changes and emits from many threads at once: the page's last record must be
// the state after the last change, never an older snapshot delivered late.
TEST_F(EmitOrderTest, LastRecordDeliveredIsTheNewestState) {
    start();
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Each of the four threads applies ten log events and emits after each one, 40 emits
            // per round over 20 rounds.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    {
                        // The lock is released before emit_state takes its own snapshot, so
                        // another thread's change can land in between; this is the race the test
                        // provokes.
                        auto rs = app->state().runtime.lock();
                        apply_worker_event(
                            *rs, LogEntry{"r" + std::to_string(round) + "-" + std::to_string(t) +
                                              "-" + std::to_string(i),
                                          "L", std::nullopt, "printing", std::nullopt, 1});
                    }
                    emit_state(*app);
                }
            });
        }
        for (auto& th : threads)
            th.join();
        auto payloads = shell->payloads("agent-state");
        ASSERT_FALSE(payloads.empty());
        // After all joins get_state gives the current state, and the last delivered record must
        // equal it.
        EXPECT_EQ(payloads.back(), shell->invoke("get_state").value()) << "round " << round;
    }
}

}  // namespace
}  // namespace bfp::app
