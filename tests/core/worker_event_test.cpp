/*
 * Checks the JSON forms of the worker's events made by to_json. Each connection state is an object
 * with a state key, and offline adds an error text. A log entry always writes six keys in a fixed
 * order, with null for an absent printer or error. Printer info writes name, then driver or null,
 * then is_default.
 */
#include "jobs/worker_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace bfp {
namespace {

TEST(WorkerEventJson, ConnStates) {
    EXPECT_EQ(to_json(ConnState::connecting()).dump(), R"({"state":"connecting"})");
    EXPECT_EQ(to_json(ConnState::online()).dump(), R"({"state":"online"})");
    EXPECT_EQ(to_json(ConnState::unauthorized()).dump(), R"({"state":"unauthorized"})");
    EXPECT_EQ(to_json(ConnState::offline("network error: timed out")).dump(),
              R"({"state":"offline","error":"network error: timed out"})");
    // An empty message is still a text.
    EXPECT_EQ(to_json(ConnState::offline("")).dump(), R"({"state":"offline","error":""})");
}

TEST(WorkerEventJson, LogEntryWithoutPrinterAndErrorHasAllSixKeys) {
    // LogEntry's fields are id, label, printer, status, error and at_ms, and they are written in
    // that same order.
    LogEntry e{"job-1", "Order #1001", std::nullopt, "printing", std::nullopt, 1714555800123};
    EXPECT_EQ(
        to_json(e).dump(),
        R"({"id":"job-1","label":"Order #1001","printer":null,"status":"printing","error":null,)"
        R"("at_ms":1714555800123})");
}

TEST(WorkerEventJson, LogEntryWithEverything) {
    // The largest 64-bit unsigned value shows at_ms is written exactly as an unsigned integer. The
    // quote and backslash in the texts are escaped, and non-ASCII UTF-8 passes through.
    LogEntry e{"j\"2",  "Bestellung Müller",         "Zebra \\ ZD420",
               "error", "download failed: HTTP 404", 18446744073709551615ull};
    EXPECT_EQ(to_json(e).dump(),
              "{\"id\":\"j\\\"2\",\"label\":\"Bestellung M\xC3\xBCller\",\"printer\":\"Zebra \\\\ "
              "ZD420\","
              "\"status\":\"error\",\"error\":\"download failed: HTTP "
              "404\",\"at_ms\":18446744073709551615}");
}

TEST(WorkerEventJson, PrinterInfo) {
    EXPECT_EQ(to_json(PrinterInfo{"Zebra", std::nullopt, true}).dump(),
              R"({"name":"Zebra","driver":null,"is_default":true})");
    EXPECT_EQ(to_json(PrinterInfo{"Office", "HP Universal", false}).dump(),
              R"({"name":"Office","driver":"HP Universal","is_default":false})");
}

TEST(WorkerEvent, PrintersEventWithoutDefault) {
    // PrintersEvent is one alternative of the WorkerEvent variant, and server_default stays empty
    // when none was given.
    WorkerEvent ev = PrintersEvent{{PrinterInfo{"A", std::nullopt, false}}, std::nullopt};
    ASSERT_TRUE(std::holds_alternative<PrintersEvent>(ev));
    EXPECT_FALSE(std::get<PrintersEvent>(ev).server_default.has_value());
}

}  // namespace
}  // namespace bfp
