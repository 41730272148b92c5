// A Bramblefield service for local development, on 127.0.0.1: it accepts one
// pairing code, approves every browser pairing on its second status poll,
// and once a device is paired queues two labels (a PDF and a ZPL one). It
// prints what happens, one line per event, on standard output.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dev-service/dev_options.h"
#include "json/strict_json.h"
#include "support/fake_service.h"
#include "support/pairing_service.h"
#include "support/pdf_fixtures.h"

namespace bfp::dev {
namespace {

using test::FakeService;
using test::RecordedRequest;
using test::ScriptedReply;

// Written by the signal handler and read by run's loop; atomic so the loop sees the write.
std::atomic<bool> stopping{false};

extern "C" void on_signal(int) {
    // Only sets the flag; run notices it within one 100 ms tick.
    stopping = true;
}

void say(const std::string& line) {
    std::printf("dev-service: %s\n", line.c_str());
    // Flushed after every line, so a reader of a piped stdout sees each event at once.
    std::fflush(stdout);
}

std::string random_digits(std::mt19937_64& rng, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += static_cast<char>('0' + rng() % 10);
    return out;
}

std::string random_text(std::mt19937_64& rng, int n) {
    // Thirty-two characters without I, O, 0 or 1. The size minus one leaves out the string's
    // terminator.
    static constexpr char ALPHABET[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    for (int i = 0; i < n; ++i)
        out += ALPHABET[rng() % (sizeof(ALPHABET) - 1)];
    return out;
}

constexpr const char* ZPL_LABEL =
    "^XA\n^CF0,40\n^FO50,50^FDBramblefield dev label^FS\n^FO50,110^FDOrder #1002 (ZPL)^FS\n"
    "^BY3,2,120\n^FO50,170^BCN,120,Y,N,N^FD1002^FS\n^XZ\n";

// The service and what it has handed out.
class DevService {
  public:
    explicit DevService(DevOptions options)
        : options_(std::move(options)), rng_(std::random_device{}()) {
        // Uses the given code if there is one, otherwise six digits from rng_, which is seeded
        // from random_device.
        code_ = options_.code ? *options_.code : random_digits(rng_, 6);
        service_.set_poll_wait_cap(std::chrono::seconds(25));
        service_.serve("/dev/labels/label-1001.pdf", test::label_pdf(), "application/pdf");
        service_.serve("/dev/labels/label-1002.zpl", ZPL_LABEL, "application/octet-stream");
        service_.route("POST", "/companion/pair.json",
                       [this](const RecordedRequest& r) { return redeem(r); });
        service_.route("POST", "/companion/agent-pairing.json",
                       [this](const RecordedRequest& r) { return start(r); });
        service_.route("DELETE", "/companion/device.json", [](const RecordedRequest&) {
            say("the device unpaired itself");
            return ScriptedReply::raw(204, "");
        });
    }

    std::string base_url() const { return service_.base_url(); }
    const std::string& code() const { return code_; }

    // Reports each acknowledgement once, until a signal ends the process.
    void run() {
        // An index into the acknowledgement list, so each entry is reported once as the list
        // grows.
        std::size_t reported = 0;
        while (!stopping) {
            auto acks = service_.acks();
            for (; reported < acks.size(); ++reported) {
                auto body = json::parse_strict(acks[reported].body);
                // "?" when the body is not an object with a string status.
                std::string status = body && body->is_object() && (*body)["status"].is_string()
                                         ? (*body)["status"].get<std::string>()
                                         : "?";
                std::string line = "job " + acks[reported].job_id + " acknowledged: " + status;
                if (body && body->is_object() && (*body)["error"].is_string())
                    line += " (" + (*body)["error"].get<std::string>() + ")";
                say(line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Reached only after a signal has set stopping.
        service_.stop();
    }

  private:
    // Issues a device to the computer named in the request and queues the labels.
    json::Value issue(const std::string& computer) {
        // Both callers hold m_, which guards rng_ and devices_ here.
        test::IssuedDevice device;
        device.token = "bfd_dev-" + random_text(rng_, 24);
        // devices_ also numbers the job ids in queue_labels, so the second device gets
        // dev-label-pdf-2.
        device.device_id = "dev-local-" + std::to_string(++devices_);
        device.shop = "bramblefield-dev.myshopify.com";
        // An empty name, which is also what field returns for a missing one, falls back to a fixed
        // name.
        device.name = computer.empty() ? std::string("Development computer") : computer;
        service_.expect_token(device.token);
        say("paired " + device.device_id + " (" + *device.name + ") with " + device.shop);
        queue_labels();
        return device.to_json();
    }

    void queue_labels() {
        json::Value pdf = {{"id", "dev-label-pdf-" + std::to_string(devices_)},
                           {"type", "label"},
                           {"format", "pdf"},
                           {"url", "/dev/labels/label-1001.pdf"},
                           {"order_name", "#1001 (PDF)"}};
        // The printer key is added only when the option was given.
        if (options_.pdf_printer)
            pdf["printer"] = *options_.pdf_printer;
        json::Value zpl = {{"id", "dev-label-zpl-" + std::to_string(devices_)},
                           {"type", "label"},
                           {"format", "zpl"},
                           {"url", "/dev/labels/label-1002.zpl"},
                           {"order_name", "#1002 (ZPL)"}};
        if (options_.raw_printer)
            zpl["printer"] = *options_.raw_printer;
        service_.queue_job(pdf);
        service_.queue_job(zpl);
        say("queued a PDF label and a ZPL label");
    }

    // Returns an empty string when the body does not parse, or the key is missing or not a string.
    static std::string field(const RecordedRequest& r, const char* key) {
        auto body = json::parse_strict(r.body);
        if (body && body->is_object() && body->contains(key) && (*body)[key].is_string())
            return (*body)[key].get<std::string>();
        return {};
    }

    ScriptedReply redeem(const RecordedRequest& r) {
        std::lock_guard lock(m_);
        if (field(r, "code") != code_) {
            say("refused pairing code \"" + field(r, "code") + "\"");
            // A wrong or missing code gets 404, and no device is issued.
            return ScriptedReply::json(404, R"({"error":"That pairing code is not valid."})");
        }
        return ScriptedReply::json(200, issue(field(r, "name")).dump());
    }

    // Each browser pairing registers three routes of its own, keyed by a request id that counts up
    // from 1.
    ScriptedReply start(const RecordedRequest& r) {
        std::lock_guard lock(m_);
        test::BrowserOffer offer;
        offer.request_id = "dev-req-" + std::to_string(++starts_);
        offer.poll_token = "bfp_" + random_text(rng_, 24);
        offer.user_code = random_text(rng_, 4) + "-" + random_text(rng_, 4);
        // This URL points back at this service; the route registered below answers it.
        offer.browser_url = base_url() + "/dev/approve/" + offer.request_id;
        offer.expires_in = 600;
        offer.interval = 2;
        const std::string computer = field(r, "name");
        const std::string shop = field(r, "shop");
        say("browser pairing " + offer.request_id + " for " + shop + ", code " + offer.user_code);
        // Shared, so the poll count lives on in the status route's closure after start returns.
        auto polls = std::make_shared<int>(0);
        service_.route("GET", "/companion/agent-pairing/" + offer.request_id + "/status.json",
                       [this, polls, computer, id = offer.request_id](const RecordedRequest&) {
                           // Locks m_ because the handler reads approved_ and calls issue, which
                           // uses rng_ and devices_.
                           std::lock_guard inner(m_);
                           // The first poll answers pending, and the second issues the device and
                           // stores the reply. Every later poll replays that stored reply, so one
                           // request yields at most one device.
                           if (++*polls == 1)
                               return ScriptedReply::json(200,
                                                          R"({"status":"pending","seen":true})");
                           if (approved_.count(id))
                               return ScriptedReply::json(200, approved_[id]);
                           json::Value reply = issue(computer);
                           reply["status"] = "approved";
                           approved_[id] = reply.dump();
                           say("approved browser pairing " + id);
                           return ScriptedReply::json(200, approved_[id]);
                       });
        service_.route("DELETE", "/companion/agent-pairing/" + offer.request_id + ".json",
                       [id = offer.request_id](const RecordedRequest&) {
                           say("browser pairing " + id + " cancelled");
                           return ScriptedReply::raw(204, "");
                       });
        service_.route("GET", "/dev/approve/" + offer.request_id, [](const RecordedRequest&) {
            return ScriptedReply::raw(200,
                                      "<!doctype html><title>Bramblefield dev</title><p>This "
                                      "pairing is approved automatically; you can close this tab.",
                                      "text/html");
        });
        return ScriptedReply::json(200, offer.to_json().dump());
    }

    DevOptions options_;
    std::mt19937_64 rng_;
    std::string code_;
    std::mutex m_;
    int devices_ = 0;
    int starts_ = 0;
    std::map<std::string, std::string> approved_;
    FakeService service_;
};

}  // namespace
}  // namespace bfp::dev

int main(int argc, char** argv) {
    using namespace bfp::dev;
    // Drops the program name; only the flags are parsed.
    auto parsed = parse_dev_options(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "bfp-dev-service: %s\n%s", parsed.error().c_str(), DEV_USAGE);
        // Exit code 2 for bad usage, with the usage text after the error.
        return 2;
    }
    const DevOptions options = std::move(parsed).value();
    // Installed before the service starts, so a signal that arrives early makes run return on its
    // first check.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    DevService service(options);
    say("listening on " + service.base_url());
    say("pairing code " + service.code());
    if (options.ready_file) {
        // Written whole under another name first, so a reader never sees half of it.
        const std::string part = *options.ready_file + ".part";
        // Two lines: the base URL, then the pairing code.
        std::ofstream(part) << service.base_url() << "\n" << service.code() << "\n";
        std::rename(part.c_str(), options.ready_file->c_str());
    }
    // Blocks, reporting acknowledgements, until SIGINT or SIGTERM.
    service.run();
    return 0;
}
