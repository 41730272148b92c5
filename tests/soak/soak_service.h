#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/fake_service.h"

namespace bfp::test {

// What a soak job's document is, and so how it must end.
enum class SoakDocument {
    Zpl,          // raw label: printed
    Pdf,          // a real label PDF: printed
    BrokenPdf,    // "pdf" that PDFium refuses: invalid_document
    Missing,      // the document answers 404: download_failed
    Unsupported,  // format "txt": unsupported_format
};

struct SoakAck {
    int pairing = 0;
    std::string status;  // "printed" or "error"
    std::optional<std::string> error_code;
};

// The service's view of one job at the end of a soak.
struct SoakJobRecord {
    std::string id;
    SoakDocument document = SoakDocument::Zpl;
    std::vector<std::pair<int, int>> downloads;  // (pairing, downloads by its token)
    std::vector<SoakAck> acks;                   // every acknowledgement the service processed
    std::vector<int> printed_in;                 // pairings that acknowledged it "printed"
    std::uint32_t copies = 1;
    bool done = false;  // acknowledged; never sent again except as a duplicate

    int downloads_in(int pairing) const;
};

struct SoakFaultCounts {
    std::size_t poll_errors = 0, poll_garbage = 0, poll_drops = 0, slow_polls = 0;
    std::size_t duplicates = 0, ack_errors = 0, lost_acks = 0, slow_acks = 0;
    std::size_t unauthorized = 0;
};

// What a soak's jobs ask of the printer beyond one raw label each.
struct SoakPrinting {
    std::string pdf_printer = "bfp-label";
    int pdf_per_400 = 4;  // of every 400 jobs, about this many are PDFs
    bool copies = false;  // about one job in eight asks for 2 or 3 copies
};

// The job endpoints of the service for a soak, on a FakeService: the jobs
// long poll, every job's document and acknowledgement. A job is sent until
// the service has processed an acknowledgement for it (at-least-once), faults
// are injected at random, and every download and acknowledgement is counted
// per pairing (told apart by the device token).
class SoakService {
  public:
    // jobs: how many; the documents are chosen from seed, a few failing.
    SoakService(FakeService& service, std::string run, std::size_t jobs, std::uint32_t seed,
                SoakPrinting printing = {});

    // The token the job endpoints accept from now on, as pairing number n.
    void start_pairing(int pairing, const std::string& token);
    // Every job request gets 401 until the next start_pairing.
    void revoke();

    // New jobs are held back while more than limit printed jobs have not yet
    // come out of CUPS: the queue holds only so many jobs at once.
    void set_backlog(std::atomic<std::size_t>* captured, std::size_t limit);

    std::size_t finished() const;  // jobs acknowledged
    std::size_t polls() const;     // polls answered with jobs or none (not faults)
    std::size_t unauthorized_polls() const;
    std::vector<SoakJobRecord> records() const;
    SoakFaultCounts faults() const;

    // The order name (and so the spooler title's tail) of a job.
    std::string order_name(const std::string& id) const { return "soak-" + run_ + "-" + id; }
    // The raw label of a job as downloaded in a pairing.
    std::string zpl(const std::string& id, int pairing) const;
    // What the printer receives of it: the label once per copy.
    std::string printed_zpl(const SoakJobRecord& job, int pairing) const;

  private:
    ScriptedReply poll(const RecordedRequest& request);
    ScriptedReply document(std::size_t index, const RecordedRequest& request);
    ScriptedReply ack(std::size_t index, const RecordedRequest& request);
    // The pairing whose token the request carries; none: 401.
    std::optional<int> pairing_of(const RecordedRequest& request) const;
    json::Value job_json(std::size_t index) const;
    bool chance(double p);

    std::string run_;
    std::string pdf_;
    SoakPrinting printing_;
    mutable std::mutex m_;
    std::mt19937 random_;
    std::vector<SoakJobRecord> jobs_;
    std::size_t released_ = 0;  // jobs 0 … released_-1 have been sent at least once
    std::size_t finished_ = 0;
    std::size_t printed_acks_ = 0;          // first "printed" ack per job and pairing
    std::vector<std::size_t> recent_done_;  // of the current pairing, for duplicates
    std::optional<std::string> token_;
    int pairing_ = 0;
    std::size_t polls_ = 0;
    std::size_t unauthorized_polls_ = 0;
    SoakFaultCounts faults_;
    std::atomic<std::size_t>* captured_ = nullptr;
    std::size_t backlog_limit_ = 0;
};

}  // namespace bfp::test
