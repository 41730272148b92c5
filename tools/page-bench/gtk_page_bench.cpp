// bfp-page-bench: what a burst of jobs costs the page's web process. It loads
// the page in a WebKitGTK view, made as the agent makes it,
// of the main window's size, answers get_state with a paired record, then
// emits the "agent-state" records a burst of --jobs jobs makes (a "printing"
// and a final entry per job, the log kept at 100 entries), paced the way the
// shell delivers them. It prints the web process's CPU time and PSS: idle, for the
// burst, and every 5 s for --settle seconds afterwards. Without --ui the
// page is the one built into the agent.
//
//   bfp-page-bench [--ui DIR] [--jobs 500] [--settle 60]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_settings.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/gtk_web_view.h"
#include "shell/page_bridge.h"
#include "state/ui_state.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t LOG_LIMIT = 100;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The WebKit web process is a child of this process.
pid_t web_process() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string comm = read_text(entry.path() / "comm");
        if (comm.rfind("WebKitWebProces", 0) != 0)
            continue;
        const std::string stat = read_text(entry.path() / "stat");
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid())
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// User plus system time, in seconds.
double cpu_seconds(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14 || i == 15)
            ticks += std::stoull(field);
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// "Pss:" for all of it, "Pss_Anon:" for the process's own heap, which is what
// a page grows (the rest is shared libraries, whose share moves as other
// processes map them).
double pss_mb(pid_t pid, std::string_view which = "Pss:") {
    std::istringstream in(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string key;
    while (in >> key) {
        if (key == which) {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

struct Bench {
    fs::path ui;
    int jobs = 500;
    int settle_s = 60;
    WebKitWebView* view = nullptr;
    GMainLoop* loop = nullptr;
    bool got_state = false;
    std::deque<bfp::LogEntry> log;
    int next_job = 0;
    bool final_entry = false;
    // The shell's pacing: only the newest record is delivered, every
    // EMIT_PACE_MS.
    std::string pending;
};

gboolean deliver(gpointer data);

bfp::app::UiState record(const Bench& bench) {
    bfp::app::UiState ui;
    ui.version = std::string(bfp::build::VERSION);
    ui.paired = true;
    ui.shop = "acme-goods.myshopify.com";
    ui.device_name = "PACKING-PC-2";
    ui.api_base = "http://127.0.0.1:8080";
    ui.default_api_base = std::string(bfp::build::DEFAULT_API_BASE);
    ui.conn = bfp::ConnState::online();
    ui.printers = {{"bfp-label", "ZPL", false}, {"bfp-office", std::nullopt, true}};
    ui.server_default = "bfp-label";
    ui.log.assign(bench.log.begin(), bench.log.end());
    return ui;
}

void run_script(Bench& bench, const std::string& script) {
    webkit_web_view_evaluate_javascript(bench.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    std::string name = webkit_uri_scheme_request_get_path(request);
    if (name.empty() || name == "/")
        name = "/index.html";
    const std::string file = (bench->ui / name.substr(1)).string();
    gchar* bytes = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(file.c_str(), &bytes, &size, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* type = name.ends_with(".js")    ? "text/javascript"
                       : name.ends_with(".css") ? "text/css"
                                                : "text/html";
    GInputStream* stream =
        g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), type);
    g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    auto message = bfp::shell::parse_page_message(text ? text : "");
    g_free(text);
    if (!message)
        return;
    if (message.value().cmd == "get_state") {
        run_script(*bench,
                   bfp::shell::resolve_script(message.value().id, record(*bench).serialize()));
        bench->got_state = true;
    } else {
        run_script(*bench, bfp::shell::reject_script(message.value().id, "not in the bench"));
    }
}

// Waits in the main loop, which keeps the web view's messages flowing.
void pump_for(std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
}

// One record per log change, as the state-update task emits them.
gboolean emit_next(gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    for (int i = 0; i < 2 && bench->next_job < bench->jobs; ++i) {
        const std::string id = "job-" + std::to_string(bench->next_job);
        const auto now =
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        bfp::LogEntry entry{id,
                            "#" + std::to_string(1000 + bench->next_job),
                            std::string("bfp-label"),
                            bench->final_entry ? "printed" : "printing",
                            std::nullopt,
                            now};
        if (bench->final_entry) {
            bench->log.front() = entry;
            ++bench->next_job;
        } else {
            bench->log.push_front(entry);
            if (bench->log.size() > LOG_LIMIT)
                bench->log.pop_back();
        }
        bench->final_entry = !bench->final_entry;
        if (auto script = bfp::shell::emit_script("agent-state", record(*bench).serialize()))
            bench->pending = std::move(*script);
    }
    return bench->next_job < bench->jobs ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

gboolean deliver(gpointer data) {
    auto* bench = static_cast<Bench*>(data);
    if (!bench->pending.empty())
        run_script(*bench, std::exchange(bench->pending, std::string()));
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    Bench bench;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--ui")
            bench.ui = argv[i + 1];
        else if (key == "--jobs")
            bench.jobs = std::atoi(argv[i + 1]);
        else if (key == "--settle")
            bench.settle_s = std::atoi(argv[i + 1]);
    }
    if (!bench.ui.empty() && !fs::exists(bench.ui / "index.html")) {
        std::fprintf(stderr, "usage: bfp-page-bench [--ui DIR] [--jobs N] [--settle SECONDS]\n");
        return 2;
    }
    g_setenv("GDK_GL", "disable", FALSE);  // as the agent starts GTK
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bfp-page-bench: cannot open the display\n");
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), bfp::build::MAIN_WINDOW_WIDTH,
                                bfp::build::MAIN_WINDOW_HEIGHT);
    // The agent's own context; --ui serves other page files beside it.
    WebKitWebContext* context = bfp::shell::new_page_context();
    if (!bench.ui.empty())
        webkit_web_context_register_uri_scheme(context, "bench", serve, &bench, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bfp");
    g_signal_connect(content, "script-message-received::bfp", G_CALLBACK(on_message), &bench);
    bench.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bench.view));
    gtk_widget_show_all(window);
    // Idle with a full log, so the figures are what the burst adds.
    for (int i = 0; i < static_cast<int>(LOG_LIMIT); ++i) {
        bench.log.push_back({"earlier-" + std::to_string(i), "#" + std::to_string(900 - i),
                             std::string("bfp-label"), "printed", std::nullopt,
                             1700000000000ULL - 60000ULL * static_cast<std::uint64_t>(i)});
    }
    const auto loading = Clock::now();
    webkit_web_view_load_uri(bench.view,
                             bench.ui.empty() ? "bfp://app/index.html" : "bench://app/index.html");

    const auto give_up = Clock::now() + std::chrono::seconds(60);
    while (!bench.got_state && Clock::now() < give_up)
        pump_for(std::chrono::milliseconds(50));
    const pid_t web = web_process();
    if (!bench.got_state || web == 0) {
        std::fprintf(stderr, "bfp-page-bench: the page did not start\n");
        return 1;
    }
    std::printf("page loaded and asked for the state %.0f ms after the view was made\n",
                std::chrono::duration<double, std::milli>(Clock::now() - loading).count());
    pump_for(std::chrono::seconds(5));
    const double idle_cpu = cpu_seconds(web);
    const double idle_pss = pss_mb(web);
    const double idle_anon = pss_mb(web, "Pss_Anon:");

    const auto start = Clock::now();
    g_timeout_add(1, emit_next, &bench);
    g_timeout_add(bfp::shell::GtkShell::EMIT_PACE_MS, deliver, &bench);
    double peak = idle_pss;
    double peak_anon = idle_anon;
    auto sample = [&] {
        peak = std::max(peak, pss_mb(web));
        peak_anon = std::max(peak_anon, pss_mb(web, "Pss_Anon:"));
    };
    while (bench.next_job < bench.jobs) {
        pump_for(std::chrono::milliseconds(100));
        sample();
    }
    const double emit_s = std::chrono::duration<double>(Clock::now() - start).count();
    // The page works off what it was sent; then its CPU time stands still.
    double burst_cpu = 0;
    for (double last = -1; burst_cpu != last;) {
        last = burst_cpu;
        pump_for(std::chrono::milliseconds(500));
        burst_cpu = cpu_seconds(web) - idle_cpu;
        sample();
    }
    std::printf("page bench: %d jobs (%d records) emitted in %.2f s\n", bench.jobs, 2 * bench.jobs,
                emit_s);
    std::printf("web process: burst CPU %.2f s\n", burst_cpu);
    std::printf("  idle:        PSS %6.1f MB, of it heap %6.1f MB\n", idle_pss, idle_anon);
    std::printf("  burst peak:  PSS %+6.1f MB, heap %+6.1f MB\n", peak - idle_pss,
                peak_anon - idle_anon);
    for (int s = 5; s <= bench.settle_s; s += 5) {
        pump_for(std::chrono::seconds(5));
        std::printf("  after %3d s: PSS %+6.1f MB, heap %+6.1f MB\n", s, pss_mb(web) - idle_pss,
                    pss_mb(web, "Pss_Anon:") - idle_anon);
        std::fflush(stdout);
    }
    gtk_widget_destroy(window);
    g_object_unref(content);
    g_object_unref(context);
    return 0;
}
