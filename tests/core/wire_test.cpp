/*
 * Checks the JSON decoding of server replies and the encoding of acknowledgements.
 * decode_jobs_response reads jobs either from an object with a jobs key or from a nested array
 * form. Any bad job, duplicate key, trailing text or wrong type fails the whole reply.
 * decode_report_response reads an optional default printer from an object or a one-element array,
 * and ack_body writes a compact object with its keys in a fixed order.
 */
#include "jobs/wire.h"

#include <gtest/gtest.h>

namespace bfp {
namespace {

// JOB is a job object left unclosed, so each test can append more fields and supply its own
// closing brace.
constexpr const char* JOB = R"({"id":"j1","type":"label","format":"pdf","url":"/d/1.pdf")";

TEST(DecodeJobsResponse, ReadsEveryField) {
    // Keys may come in any order, the unknown key extra is skipped whatever it holds, and
    // whitespace after the closing brace is allowed.
    auto r = decode_jobs_response(
        R"({"jobs":[{"copies":3,"printer":"Zebra","order_name":"#1001","order_id":"77","url":"/d/1.pdf",)"
        R"("format":"zpl","type":"label","id":"j1","extra":{"any":[1,null]}}]} )"
        "\r\n\t");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->jobs.size(), 1u);
    // WireJob's fields run id, type, format, url, order_id, order_name, printer, copies, the same
    // order the array form uses.
    EXPECT_EQ(r->jobs[0], (WireJob{"j1", "label", "zpl", "/d/1.pdf", "77", "#1001", "Zebra", 3}));
}

TEST(DecodeJobsResponse, EmptyListAndOptionalFields) {
    auto empty = decode_jobs_response(R"({"jobs":[],"next":5})");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->jobs.empty());

    // Four jobs: a bare JOB with no optional fields, one with explicit nulls, and copies at 0 and
    // at 4294967295, the largest 32-bit unsigned value. A missing field and a null field both read
    // as no value.
    auto r = decode_jobs_response(std::string(R"({"jobs":[)") + JOB + "}," + JOB +
                                  R"(,"printer":null,"copies":null,"order_id":null},)" + JOB +
                                  R"(,"copies":0},)" + JOB + R"(,"copies":4294967295}]})");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->jobs.size(), 4u);
    EXPECT_FALSE(r->jobs[0].printer.has_value());
    EXPECT_FALSE(r->jobs[0].copies.has_value());
    EXPECT_FALSE(r->jobs[1].printer.has_value());
    EXPECT_FALSE(r->jobs[1].order_id.has_value());
    EXPECT_EQ(r->jobs[2].copies, 0u);
    EXPECT_EQ(r->jobs[3].copies, 4294967295u);
}

TEST(DecodeJobsResponse, AShortArrayFormFailsTheReply) {
    // A job given as a four-element array is refused, as is an empty top-level array.
    EXPECT_FALSE(decode_jobs_response(R"({"jobs":[["j2","test","raw","https://x/y"]]})").ok());
    EXPECT_FALSE(decode_jobs_response("[]").ok());
}

TEST(DecodeJobsResponse, AcceptsArrayForms) {
    // The array form nests reply, jobs list, job. Each job array holds all eight fields in WireJob
    // order, with null for an absent optional one.
    auto r = decode_jobs_response(R"([[["j2","test","raw","https://x/y",null,"",null,2]]])");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->jobs.size(), 1u);
    EXPECT_EQ(r->jobs[0],
              (WireJob{"j2", "test", "raw", "https://x/y", std::nullopt, "", std::nullopt, 2}));
}

class DecodeJobsFailure : public ::testing::TestWithParam<std::string> {};

TEST_P(DecodeJobsFailure, FailsTheWholeReply) {
    EXPECT_FALSE(decode_jobs_response(GetParam()).ok()) << GetParam();
}

// A valid JOB comes first, so each case shows that one bad job fails the reply even after a good
// one.
std::string jobs_with(const std::string& bad_job) {
    return std::string(R"({"jobs":[)") + JOB + "}," + bad_job + "]}";
}

// copies must be an integer from 0 to 4294967295, so a fraction, an exponent, a negative, a string
// or 4294967296 fails. A repeated key, a missing or wrongly typed required field, and a job that
// is not an object fail as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeJobsFailure,
    ::testing::Values(std::string("{}"), std::string(R"({"jobs":null})"),
                      std::string(R"({"jobs":{}})"), std::string(R"({"jobs":[],"jobs":[]})"),
                      std::string(R"({"jobs":[]} x)"), std::string(R"({"jobs":[]}{})"),
                      std::string("not json"), std::string(""), std::string(R"("jobs")"),
                      jobs_with(std::string(JOB) + R"(,"copies":2.5})"),
                      jobs_with(std::string(JOB) + R"(,"copies":-1})"),
                      jobs_with(std::string(JOB) + R"(,"copies":4294967296})"),
                      jobs_with(std::string(JOB) + R"(,"copies":"2"})"),
                      jobs_with(std::string(JOB) + R"(,"copies":1e2})"),
                      jobs_with(std::string(JOB) + R"(,"id":"again"})"),
                      jobs_with(std::string(JOB) + R"(,"printer":7})"),
                      jobs_with(R"({"id":5,"type":"label","format":"pdf","url":"/d"})"),
                      jobs_with(R"({"id":"j","type":"label","format":"pdf"})"),
                      jobs_with(R"({"id":"j","type":null,"format":"pdf","url":"/d"})"),
                      jobs_with(R"({"id":"j","type":"label","format":["pdf"],"url":"/d"})"),
                      jobs_with("null"), jobs_with("\"j\"")));

// Values under skipped keys are not converted, so a number beyond double range or a duplicate key
// nested inside them does not fail the reply.
TEST(DecodeJobsResponse, SkippedValuesNeverFailTheReply) {
    for (const std::string& extra :
         {std::string(R"("huge":1e400)"), std::string(R"("nested":{"k":1,"k":{"n":-1e999}})")}) {
        auto top = decode_jobs_response(R"({"jobs":[],)" + extra + "}");
        ASSERT_TRUE(top.ok()) << extra << ": " << top.error();
        auto in_job = decode_jobs_response(jobs_with(std::string(JOB) + "," + extra + "}"));
        ASSERT_TRUE(in_job.ok()) << extra << ": " << in_job.error();
        EXPECT_EQ(in_job->jobs.size(), 2u);
    }
}

TEST(DecodeReportResponse, DefaultPrinterForms) {
    EXPECT_EQ(decode_report_response(R"({"default_printer":"Zebra","other":[1]})")->default_printer,
              "Zebra");
    // A missing default_printer and a null one both give no value, while an empty string is kept
    // as an empty name.
    EXPECT_FALSE(decode_report_response("{}")->default_printer.has_value());
    EXPECT_FALSE(
        decode_report_response(R"({"default_printer":null})")->default_printer.has_value());
    EXPECT_EQ(decode_report_response(R"(["Office"])")->default_printer, "Office");
    EXPECT_EQ(decode_report_response(" {\"default_printer\":\"\"} \n")->default_printer, "");
}

TEST(DecodeReportResponse, Failures) {
    // A one-element array is accepted, but an empty or two-element array fails, as do a non-string
    // printer, a duplicate key, trailing text and a bare null.
    for (const char* body :
         {R"({"default_printer":"a","default_printer":"b"})", R"({"default_printer":1})", R"({} x)",
          "", "null", R"(["a","b"])", "[]"}) {
        EXPECT_FALSE(decode_report_response(body).ok()) << body;
    }
}

TEST(AckBody, CompactWithKeysInOrder) {
    // Keys come out alphabetically, the first argument picks status error or printed, and each
    // absent text becomes null.
    EXPECT_EQ(ack_body(false, std::nullopt, std::nullopt),
              R"({"error":null,"error_code":null,"status":"printed"})");
    EXPECT_EQ(
        ack_body(true, "download failed: HTTP 404", "download_failed"),
        R"({"error":"download failed: HTTP 404","error_code":"download_failed","status":"error"})");
    // The texts are passed through independently of the outcome.
    EXPECT_EQ(ack_body(true, std::nullopt, "x"),
              R"({"error":null,"error_code":"x","status":"error"})");
    // Only the quote is escaped; non-ASCII UTF-8 bytes are written through unchanged.
    EXPECT_EQ(ack_body(false, "quote \" and \xc3\xa9", std::nullopt),
              "{\"error\":\"quote \\\" and \xc3\xa9\",\"error_code\":null,\"status\":\"printed\"}");
}

}  // namespace
}  // namespace bfp
