/*
 * A scripted job service for soak runs. The constructor fixes each job's document and copy count
 * from a seed. It then registers routes on the FakeService: one for polling, and a document route
 * and an acknowledgement route for each job. Those handlers run as the agent calls them and share
 * the jobs and counters with the test's readers under the mutex m_. Poll offers unacknowledged
 * jobs first, then new ones while a backlog check allows, and the routes inject random faults:
 * errors, HTML, dropped connections, duplicates and delays. A request belongs to a pairing only by
 * its bearer token; start_pairing sets the token and pairing number, and revoke clears the token.
 */
#include "soak_service.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/pdf_fixtures.h"

namespace bfp::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* POLL_PATH = "/companion/agent/jobs.json";
constexpr std::size_t MAX_BATCH = 4;
constexpr std::size_t DUPLICATE_WINDOW = 32;  // far inside the agent's memory of 256 jobs

// Three in four hundred jobs have a document that must fail; pdf_per_400 are
// PDFs.
SoakDocument pick_document(std::size_t index, std::mt19937& random, int pdf_per_400) {
    // The warm-up prints both kinds, so PDFium is loaded before memory is measured.
    if (index < 20)
        return index % 10 == 5 ? SoakDocument::Pdf : SoakDocument::Zpl;
    // A uniform draw over 0..399: 0, 1 and 2 are the failing kinds, 3 to 2+pdf_per_400 are PDFs
    // and the rest ZPL. E.g. with pdf_per_400 = 40, picks 3..42 are PDFs. In the warm-up, indices
    // 5 and 15 are PDFs and the others ZPL.
    const int pick = std::uniform_int_distribution<int>(0, 399)(random);
    switch (pick) {
        case 0:
            return SoakDocument::BrokenPdf;
        case 1:
            return SoakDocument::Missing;
        case 2:
            return SoakDocument::Unsupported;
        default:
            return pick < 3 + pdf_per_400 ? SoakDocument::Pdf : SoakDocument::Zpl;
    }
}

// With copies, about one job in eight asks for 2 or 3; in the warm-up a label
// and a PDF always do, so every run prints both kinds with copies.
std::uint32_t pick_copies(std::size_t index, std::mt19937& random) {
    // Warm-up job 12 is ZPL with 3 copies and job 15 a PDF with 2. Later, a draw of 0 from 0..7
    // (one in eight) gets 2 or 3 copies.
    if (index < 20)
        return index == 12 ? 3 : index == 15 ? 2 : 1;
    if (std::uniform_int_distribution<int>(0, 7)(random) != 0)
        return 1;
    return std::uniform_int_distribution<std::uint32_t>(2, 3)(random);
}

std::string job_id(std::size_t index) {
    // Ids count from 1, so index 0 is job-1.
    return "job-" + std::to_string(index + 1);
}

ScriptedReply unauthorized() {
    return ScriptedReply::json(401, R"({"error":"unauthorized"})");
}

}  // namespace

// downloads holds (pairing, count) pairs; a pairing with no entry counts zero.
int SoakJobRecord::downloads_in(int pairing) const {
    for (const auto& [p, n] : downloads) {
        if (p == pairing)
            return n;
    }
    return 0;
}

SoakService::SoakService(FakeService& service, std::string run, std::size_t jobs,
                         std::uint32_t seed, SoakPrinting printing)
    : run_(std::move(run)), pdf_(label_pdf()), printing_(std::move(printing)), random_(seed) {
    // Copies are drawn apart from the documents, so a seed gives the same
    // documents with and without them.
    std::mt19937 copies_random(seed ^ 0x5eedc0deu);
    // All the service's memory is taken here, before the agent's is measured.
    jobs_.resize(jobs);
    // The document picks use random_, the same generator every later fault draw uses.
    for (std::size_t i = 0; i < jobs; ++i) {
        jobs_[i].id = job_id(i);
        jobs_[i].document = pick_document(i, random_, printing_.pdf_per_400);
        if (printing_.copies)
            jobs_[i].copies = pick_copies(i, copies_random);
        jobs_[i].downloads.reserve(4);
        jobs_[i].acks.reserve(8);
        jobs_[i].printed_in.reserve(4);
    }
    // Each route captures this, so the SoakService must outlive any request the FakeService still
    // serves.
    service.route("GET", POLL_PATH, [this](const RecordedRequest& r) { return poll(r); });
    for (std::size_t i = 0; i < jobs; ++i) {
        // One route per job, bound to its index i, so each handler reaches its record directly.
        service.route("GET", "/soak/docs/" + jobs_[i].id,
                      [this, i](const RecordedRequest& r) { return document(i, r); });
        service.route("POST", "/companion/agent/jobs/" + jobs_[i].id + "/ack.json",
                      [this, i](const RecordedRequest& r) { return ack(i, r); });
    }
}

// Clearing recent_done_ keeps jobs finished under an earlier pairing from being resent as
// duplicates under the new one.
void SoakService::start_pairing(int pairing, const std::string& token) {
    std::lock_guard lock(m_);
    pairing_ = pairing;
    token_ = token;
    recent_done_.clear();
}

// Every later request fails pairing_of and gets 401 until start_pairing sets a token again.
void SoakService::revoke() {
    std::lock_guard lock(m_);
    token_.reset();
}

// captured points to a count owned by the caller, which must stay valid while polls run. With
// null, poll compares printed_acks_ with itself, so the backlog check always passes.
void SoakService::set_backlog(std::atomic<std::size_t>* captured, std::size_t limit) {
    std::lock_guard lock(m_);
    captured_ = captured;
    backlog_limit_ = limit;
}

std::size_t SoakService::finished() const {
    std::lock_guard lock(m_);
    return finished_;
}

std::size_t SoakService::polls() const {
    std::lock_guard lock(m_);
    return polls_;
}

std::size_t SoakService::unauthorized_polls() const {
    std::lock_guard lock(m_);
    return unauthorized_polls_;
}

// A copy taken under the lock, so the caller can look at it while handlers keep running.
std::vector<SoakJobRecord> SoakService::records() const {
    std::lock_guard lock(m_);
    return jobs_;
}

SoakFaultCounts SoakService::faults() const {
    std::lock_guard lock(m_);
    return faults_;
}

std::string SoakService::zpl(const std::string& id, int pairing) const {
    return "^XA^FO40,40^A0N,40,40^FD" + order_name(id) + " pairing " + std::to_string(pairing) +
           "^FS^XZ\n";
}

// The expected print of a job: its ZPL once per copy, so 3 copies give three ^XA…^XZ blocks.
std::string SoakService::printed_zpl(const SoakJobRecord& job, int pairing) const {
    std::string out;
    for (std::uint32_t i = 0; i < job.copies; ++i)
        out += zpl(job.id, pairing);
    return out;
}

bool SoakService::chance(double p) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p;
}

// Only an Authorization header exactly equal to "Bearer " plus the token maps to the current
// pairing; after revoke nothing does. It reads token_ and pairing_, and each caller holds m_.
std::optional<int> SoakService::pairing_of(const RecordedRequest& request) const {
    if (!token_ || request.header("authorization") != "Bearer " + *token_)
        return std::nullopt;
    return pairing_;
}

json::Value SoakService::job_json(std::size_t index) const {
    const SoakJobRecord& job = jobs_[index];
    // Missing is advertised as zpl, so its failure comes from the 404 download. Unsupported is
    // advertised as txt, and both PDF kinds as pdf.
    const char* format = job.document == SoakDocument::Zpl || job.document == SoakDocument::Missing
                             ? "zpl"
                         : job.document == SoakDocument::Unsupported ? "txt"
                                                                     : "pdf";
    // PDF jobs name the configured PDF printer, and all others name bfp-label.
    const bool pdf = job.document == SoakDocument::Pdf || job.document == SoakDocument::BrokenPdf;
    json::Value out = {{"id", job.id},
                       {"type", "label"},
                       {"format", format},
                       {"url", "/soak/docs/" + job.id},
                       {"order_name", order_name(job.id)},
                       {"printer", pdf ? printing_.pdf_printer : std::string("bfp-label")}};
    // copies is left out for a single copy.
    if (job.copies > 1)
        out["copies"] = job.copies;
    return out;
}

ScriptedReply SoakService::poll(const RecordedRequest& request) {
    json::Value body = {{"jobs", json::Value::array()}};
    {
        std::lock_guard lock(m_);
        // Authorization is checked before any fault, so a revoked token always gets 401.
        if (!pairing_of(request)) {
            ++unauthorized_polls_;
            ++faults_.unauthorized;
            return unauthorized();
        }
        // Faults are tried in turn on the remaining polls: 3% a server error, then 2% an HTML
        // page, then 2% a dropped connection. None of them releases new jobs.
        if (chance(0.03)) {
            ++faults_.poll_errors;
            return ScriptedReply::json(500, R"({"error":"the service is busy"})");
        }
        if (chance(0.02)) {
            ++faults_.poll_garbage;
            return ScriptedReply::raw(200, "<html><body>502 Bad Gateway</body></html>",
                                      "text/html");
        }
        if (chance(0.02)) {
            ++faults_.poll_drops;
            return ScriptedReply::drop();
        }
        // Jobs sent before and not yet acknowledged come first, then new ones
        // while CUPS keeps up.
        std::vector<std::size_t> batch;
        // Only released jobs are scanned, in index order, so unacknowledged ones are offered again
        // first, up to MAX_BATCH.
        for (std::size_t i = 0; i < released_ && batch.size() < MAX_BATCH; ++i) {
            if (!jobs_[i].done)
                batch.push_back(i);
        }
        // New jobs are released only while printed acks exceed the captured count by at most
        // backlog_limit_. E.g. 12 printed and 10 captured pass with a limit of 2 but not with 1.
        const std::size_t captured = captured_ ? captured_->load() : printed_acks_;
        const bool cups_keeps_up = printed_acks_ <= captured + backlog_limit_;
        while (cups_keeps_up && batch.size() < MAX_BATCH && released_ < jobs_.size())
            batch.push_back(released_++);
        // 5% of the remaining polls add one recently finished job, so a batch can hold five. The
        // agent must recognise it as already done.
        if (!recent_done_.empty() && chance(0.05)) {
            ++faults_.duplicates;
            const auto pick =
                std::uniform_int_distribution<std::size_t>(0, recent_done_.size() - 1)(random_);
            batch.push_back(recent_done_[pick]);
        }
        for (std::size_t i : batch)
            body["jobs"].push_back(job_json(i));
        // polls_ counts only replies that carry a job list.
        ++polls_;
    }
    ScriptedReply reply = ScriptedReply::json(200, body.dump());
    // An empty reply waits 20 ms, and 2% of non-empty ones wait 50 ms.
    if (body["jobs"].empty()) {
        reply.delay = 20ms;  // a short long poll
    } else if (chance(0.02)) {
        std::lock_guard lock(m_);
        ++faults_.slow_polls;
        reply.delay = 50ms;
    }
    return reply;
}

ScriptedReply SoakService::document(std::size_t index, const RecordedRequest& request) {
    std::lock_guard lock(m_);
    // Downloads are counted per pairing before the reply is chosen, so a Missing document's
    // fetches count too.
    const auto pairing = pairing_of(request);
    if (!pairing)
        return unauthorized();
    SoakJobRecord& job = jobs_[index];
    auto seen = std::find_if(job.downloads.begin(), job.downloads.end(),
                             [&](const auto& d) { return d.first == *pairing; });
    if (seen == job.downloads.end()) {
        job.downloads.emplace_back(*pairing, 1);
    } else {
        ++seen->second;
    }
    switch (job.document) {
        case SoakDocument::Zpl:
            return ScriptedReply::raw(200, zpl(job.id, *pairing), "application/octet-stream");
        case SoakDocument::Pdf:
            return ScriptedReply::raw(200, pdf_, "application/pdf");
        case SoakDocument::BrokenPdf:
            return ScriptedReply::raw(200, "%PDF-1.4\nthis is no PDF\n", "application/pdf");
        case SoakDocument::Missing:
            return ScriptedReply::raw(404, "<html><body>Not found</body></html>", "text/html");
        case SoakDocument::Unsupported:
            return ScriptedReply::raw(200, "plain text", "text/plain");
    }
    // Reached only for a value outside the listed kinds.
    return ScriptedReply::raw(500, "");
}

ScriptedReply SoakService::ack(std::size_t index, const RecordedRequest& request) {
    std::lock_guard lock(m_);
    const auto pairing = pairing_of(request);
    if (!pairing)
        return unauthorized();
    // This error is returned before the body is read or anything is recorded.
    if (chance(0.03)) {
        ++faults_.ack_errors;  // not processed: the job is sent again
        return ScriptedReply::json(500, R"({"error":"try again"})");
    }
    SoakAck processed;
    processed.pairing = *pairing;
    // The body is read leniently: an unparsable body or missing or non-string fields leave status
    // and error_code at their defaults, and the ack still finishes the job.
    auto body = json::parse_strict(request.body);
    if (body && body->is_object()) {
        if (auto s = body->find("status"); s != body->end() && s->is_string())
            processed.status = s->get<std::string>();
        if (auto c = body->find("error_code"); c != body->end() && c->is_string())
            processed.error_code = c->get<std::string>();
    }
    SoakJobRecord& job = jobs_[index];
    job.acks.push_back(processed);
    // A printed ack counts once per pairing per job, so a repeated ack from the same pairing
    // leaves printed_acks_ unchanged.
    if (processed.status == "printed" &&
        std::find(job.printed_in.begin(), job.printed_in.end(), *pairing) == job.printed_in.end()) {
        job.printed_in.push_back(*pairing);
        ++printed_acks_;
    }
    // The first ack of any status marks the job done; recent_done_ keeps the last DUPLICATE_WINDOW
    // finished indices, oldest dropped first.
    if (!job.done) {
        job.done = true;
        ++finished_;
        recent_done_.push_back(index);
        if (recent_done_.size() > DUPLICATE_WINDOW)
            recent_done_.erase(recent_done_.begin());
    }
    if (chance(0.02)) {
        ++faults_.lost_acks;  // processed, but the agent never hears so
        return ScriptedReply::drop();
    }
    ScriptedReply reply = ScriptedReply::json(200, R"({"ok":true})");
    // 2% of the acks that are answered wait 200 ms.
    if (chance(0.02)) {
        ++faults_.slow_acks;
        reply.delay = 200ms;
    }
    return reply;
}

}  // namespace bfp::test
