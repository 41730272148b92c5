/*
 * Reads a soak run's .prn captures from the capture queues and judges them against the service's
 * job records. soak_captures groups the capture files by the job id that follows the prefix in
 * each file name. count_soak_captures counts the same files without reading them, so the watcher
 * can poll it while jobs are still arriving. remove_soak_captures deletes whatever soak_captures
 * finds. expected_soak_captures gives how many files to wait for, and judge_soak then compares
 * each job's downloads, captures and acknowledgements, tallies every mismatch in a SoakVerdict and
 * reports each one as a test failure.
 */
#include "soak_verdict.h"

#include <fstream>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "support/capture_queue.h"

namespace bfp::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Only raw labels and real PDFs reach the printer; the other three document kinds must end in an
// error acknowledgement instead.
bool printable(const SoakJobRecord& job) {
    return job.document == SoakDocument::Zpl || job.document == SoakDocument::Pdf;
}

}  // namespace

SoakCaptures soak_captures(const std::string& prefix, const std::vector<std::string>& queues) {
    SoakCaptures out;
    for (const auto& queue : queues) {
        std::error_code ec;
        // Passing ec means a missing or unreadable capture folder yields no entries rather than
        // throwing.
        for (const auto& entry : fs::directory_iterator(capture_folder(queue), ec)) {
            const std::string name = entry.path().filename().string();
            const auto at = name.find(prefix);
            if (at == std::string::npos || !name.ends_with(".prn"))
                continue;
            const std::size_t from = at + prefix.size();
            // The id is whatever lies between the prefix and ".prn": with prefix "P-" and name
            // "q-P-17.prn", at is 2, from is 4, and the length 10 - 4 - 4 = 2 keeps "17".
            out[name.substr(from, name.size() - 4 - from)].push_back(entry.path());
        }
    }
    return out;
}

std::size_t count_soak_captures(const std::string& prefix, const std::vector<std::string>& queues) {
    std::size_t n = 0;
    for (const auto& queue : queues) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(capture_folder(queue), ec)) {
            const std::string name = entry.path().filename().string();
            // Uses the same match as soak_captures, so the watcher's count and the final grouping
            // agree.
            n += name.find(prefix) != std::string::npos && name.ends_with(".prn") ? 1 : 0;
        }
    }
    return n;
}

void remove_soak_captures(const std::string& prefix, const std::vector<std::string>& queues) {
    for (const auto& [id, files] : soak_captures(prefix, queues)) {
        for (const auto& file : files) {
            std::error_code ec;
            fs::remove(file, ec);
        }
    }
}

// One capture file per pairing that downloaded a printable job, since copies repeat the label
// inside one file (see printed_zpl); failing documents add nothing.
std::size_t expected_soak_captures(const std::vector<SoakJobRecord>& records) {
    std::size_t n = 0;
    for (const auto& job : records)
        n += printable(job) ? job.downloads.size() : 0;
    return n;
}

SoakVerdict judge_soak(const SoakService& soak, const std::vector<SoakJobRecord>& records,
                       const SoakCaptures& printed) {
    SoakVerdict v;
    for (const auto& job : records) {
        const auto it = printed.find(job.id);
        const std::size_t prints = it == printed.end() ? 0 : it->second.size();
        const bool can_print = printable(job);
        const char* code = job.document == SoakDocument::BrokenPdf     ? "invalid_document"
                           : job.document == SoakDocument::Missing     ? "download_failed"
                           : job.document == SoakDocument::Unsupported ? "unsupported_format"
                                                                       : nullptr;
        v.failed_docs += can_print ? 0 : 1;
        // Within one pairing a job is fetched once: remembered after that.
        for (const auto& [p, n] : job.downloads) {
            if (n != 1) {
                ++v.doubles;
                ADD_FAILURE() << job.id << " downloaded " << n << " times in pairing " << p;
            }
        }
        // A job fetched in two pairings may rightly print twice; more prints than that counts as a
        // double, fewer as lost.
        const std::size_t expected = can_print ? job.downloads.size() : 0;
        if (prints > expected) {
            ++v.doubles;
            ADD_FAILURE() << job.id << " printed " << prints << " times, in "
                          << job.downloads.size() << " pairings";
        } else if (prints < expected) {
            ++v.lost;
            ADD_FAILURE() << job.id << " printed " << prints << " times, fetched in "
                          << job.downloads.size() << " pairings";
        }
        if (!job.done) {
            ++v.lost;
            ADD_FAILURE() << job.id << " never acknowledged";
        }
        for (const auto& ack : job.acks) {
            // A "printed" acknowledgement is false if the job cannot print or has no capture;
            // testing this first keeps that acknowledgement out of the wrong-outcome count.
            if (ack.status == "printed" && (!can_print || prints == 0)) {
                ++v.false_printed;
                ADD_FAILURE() << job.id << " acknowledged printed, but nothing printed";
            } else if (can_print ? ack.status != "printed"
                                 : ack.status != "error" || ack.error_code != code) {
                ++v.wrong_outcome;
                ADD_FAILURE() << job.id << " acknowledged " << ack.status << " "
                              << ack.error_code.value_or("-") << " in pairing " << ack.pairing
                              << " (fetched there " << job.downloads_in(ack.pairing) << " times)";
            }
        }
        // The raw label differs per pairing, so each capture is matched to the pairing whose
        // expected output it equals, and every pairing that downloaded the job must be matched.
        if (job.document == SoakDocument::Zpl && it != printed.end()) {
            std::set<int> pairings;
            for (const auto& file : it->second) {
                const std::string content = read_all(file);
                for (const auto& [p, n] : job.downloads) {
                    if (content == soak.printed_zpl(job, p))
                        pairings.insert(p);
                }
            }
            EXPECT_EQ(pairings.size(), job.downloads.size()) << job.id;
        }
    }
    return v;
}

}  // namespace bfp::test
