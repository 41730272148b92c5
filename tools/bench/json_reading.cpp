/*
 * Times the strict JSON reader against nlohmann's parser on one synthetic jobs reply of about 15
 * MB. The text is built once, and each of five rounds parses it with the strict reader first, then
 * the plain one. Each round keeps both times and their ratio, and the report is a one-row markdown
 * table of the three medians. The job count from the strict parse must match the plain parse, so
 * both readers were checked to have read the same array.
 */
#include "json_reading.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/strict_json.h"

namespace bfp::bench {
namespace {

using steady = std::chrono::steady_clock;

// Generation stops after the object that reaches this size, so the text ends slightly larger.
constexpr std::size_t TARGET_BYTES = 15'000'000;
constexpr int ROUNDS = 5;

// A jobs reply of about TARGET_BYTES: an array of job objects with every
// field a job has, each object closed before the next opens.
std::string jobs_reply() {
    std::string text = R"({"jobs":[)";
    for (int i = 0; text.size() < TARGET_BYTES; ++i) {
        const std::string n = std::to_string(i);
        if (i)
            text += ',';
        text += R"({"id":"j-)" + n + R"(","type":"label","format":"zpl","url":"/docs/label-)" + n +
                R"(.zpl","order_id":")" + std::to_string(1'000'000 + i) + R"(","order_name":"#)" +
                n + R"(","printer":"Zebra GK420d","copies":1})";
    }
    return text + "]}";
}

// Milliseconds as a double, so sub-millisecond parts of a time are kept.
double ms_since(steady::time_point start) {
    return std::chrono::duration<double, std::milli>(steady::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // Sorts a copy. With five values index 2 is the middle one; with an even count it takes the
    // upper of the middle two.
    return v[v.size() / 2];
}

std::string fixed(double v, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
    return buffer;
}

}  // namespace

bool measure_json_reading(std::ostream& out) {
    const std::string text = jobs_reply();
    std::vector<double> strict_ms, plain_ms, ratios;
    std::size_t jobs = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        auto start = steady::now();
        auto strict = json::parse_strict(text);
        const double s = ms_since(start);
        // False when the strict reader rejects the text.
        if (!strict)
            return false;
        jobs = strict->at("jobs").size();
        start = steady::now();
        const json::Value plain = json::Value::parse(text);
        const double p = ms_since(start);
        if (plain.at("jobs").size() != jobs)
            return false;
        strict_ms.push_back(s);
        plain_ms.push_back(p);
        // The ratio is taken per round, so the table shows the median of the ratios, not the
        // strict median divided by the plain median.
        ratios.push_back(s / p);
    }
    // MB here is 10^6 bytes.
    out << "| JSON reading, a " << fixed(static_cast<double>(text.size()) / 1e6, 1)
        << " MB jobs reply of " << jobs
        << " jobs | strict reader ms | nlohmann parse ms | ratio (median of " << ROUNDS
        << " alternating rounds; target ≤ 2×) |\n"
        << "|---|---|---|---|\n"
        << "| one parse | " << fixed(median(strict_ms), 1) << " | " << fixed(median(plain_ms), 1)
        << " | " << fixed(median(ratios), 2) << "× |\n\n";
    return true;
}

}  // namespace bfp::bench
