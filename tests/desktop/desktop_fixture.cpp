/*
 * Runs the real program and its helper tools as child processes for the desktop tests. Child
 * starts a process with posix_spawnp, sends its standard output and error to a file, and reaps it
 * exactly once, keeping the exit status for later calls. DesktopTest builds a private folder tree
 * and starts an Xvfb server in SetUp, launches the program against that display with a fixed
 * environment, then polls hook files the program writes. TearDown stops the program before the X
 * server it draws on.
 */
#include "desktop/desktop_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace bfp::test {

namespace {

using namespace std::chrono_literals;

// The pointers borrow from the strings in v, so the result is only valid while v lives unchanged.
// The trailing nullptr ends the list, as argv and envp require.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
    std::vector<char*> out;
    for (const std::string& s : v)
        out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

// If the spawn fails, pid_ stays -1, started() reports false and every later call treats the child
// as absent.
Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in append mode, so a log shared by several children keeps every child's
    // output.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    // File actions run in order, so fd 1 must already point at the file before stderr is made a
    // copy of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Standard input comes from /dev/null, so a child never reads the test runner's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto args = c_strings(argv);
    auto envp = c_strings(env);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    terminate();
}

// The status is cached after the first reap because waitpid cannot report a reaped child again. A
// process killed by a signal, still running or never started all give nullopt. With a timeout of 0
// the process is checked exactly once; otherwise it is polled every 20 ms.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    if (status_)
        return WIFEXITED(*status_) ? std::optional<int>(WEXITSTATUS(*status_)) : std::nullopt;
    if (pid_ <= 0)
        return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
            return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

// wait(0ms) reaps the child if it has already ended, so a dead child is not reported as running.
bool Child::running() {
    if (pid_ <= 0 || status_)
        return false;
    (void)wait(0ms);
    return !status_;
}

// wait() returns nullopt both while the child runs and after a signal killed it. The check on
// status_ tells these apart, so SIGKILL goes only to a child still alive after the 5 s grace. The
// blocking waitpid then reaps it.
void Child::terminate() {
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    if (!wait(5s) && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = status;
    }
}

// The XDG Base Directory specification requires the runtime folder to be readable only by its
// owner, hence mode 0700.
void DesktopTest::SetUp() {
    for (const char* sub : {"home", "config", "data", "cache", "run", "hooks"}) {
        std::filesystem::create_directories(dir / sub);
    }
    ::chmod((dir / "run").c_str(), 0700);

    // Xvfb picks a free display and writes its number into the pipe.
    int fds[2];
    // With -displayfd, Xvfb writes the chosen display number followed by a newline to the write
    // end of the pipe.
    ASSERT_EQ(::pipe(fds), 0);
    xvfb = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 "800x720x24", "-nolisten", "tcp"},
        std::vector<std::string>{"PATH=/usr/bin:/bin"}, dir / "xvfb.log");
    ::close(fds[1]);
    ASSERT_TRUE(xvfb->started()) << "Xvfb could not be started";
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number.push_back(c);
    ::close(fds[0]);
    // An empty number means Xvfb wrote nothing before EOF, for example ":0" could not be reached.
    // The log shows why.
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << read_file(dir / "xvfb.log");
    display = ":" + number;
}

// The program is stopped before Xvfb because it is a client of that display.
void DesktopTest::TearDown() {
    if (HasFailure()) {
        std::cerr << "--- program output\n"
                  << app_log() << "--- page\n"
                  << hook_file("page.txt") << "\n";
    }
    if (app)
        app->terminate();
    // terminate() has already reaped the child, so the destructor's own terminate() does nothing.
    app.reset();
    if (xvfb)
        xvfb->terminate();
}

std::vector<std::string> DesktopTest::app_env() const {
    return {
        "PATH=/usr/bin:/bin",
        "DISPLAY=" + display,
        "HOME=" + (dir / "home").string(),
        "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "XDG_DATA_HOME=" + (dir / "data").string(),
        "XDG_CACHE_HOME=" + (dir / "cache").string(),
        "XDG_RUNTIME_DIR=" + (dir / "run").string(),
        "BFP_SHELL_TEST_HOOKS=" + (dir / "hooks").string(),
        "BRAMBLEFIELD_LOG=debug",
        "BRAMBLEFIELD_LOG_STYLE=never",
        // The account's real session bus (and its secret store) stays out.
        "DBUS_SESSION_BUS_ADDRESS=disabled:",
        "NO_AT_BRIDGE=1",
    };
}

// The child's output goes to log_name inside the test folder.
std::unique_ptr<Child> DesktopTest::launch(const std::vector<std::string>& args,
                                           const std::string& log_name) {
    std::vector<std::string> argv{BFP_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = std::make_unique<Child>(argv, app_env(), dir / log_name);
    EXPECT_TRUE(child->started());
    return child;
}

void DesktopTest::launch_again(const std::vector<std::string>& args) {
    // The pre-increment gives each second launch its own log: second-1.log, then second-2.log and
    // so on.
    auto second = launch(args, "second-" + std::to_string(++launches) + ".log");
    auto code = second->wait(30s);
    EXPECT_EQ(code, std::optional<int>(0))
        << read_file(dir / ("second-" + std::to_string(launches) + ".log"));
}

bool DesktopTest::wait_for_file(const std::string& name,
                                const std::function<bool(const std::string&)>& pred,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The file is polled every 50 ms. The loop stops early once the program has exited, because
    // the file cannot change any more.
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred(hook_file(name)))
            return true;
        if (app && !app->running())
            break;
        std::this_thread::sleep_for(50ms);
    }
    // A final check after the loop still counts a file written during the last sleep or just
    // before the program ended.
    return pred(hook_file(name));
}

bool DesktopTest::wait_for_page(const std::string& text) {
    return wait_for_file("page.txt",
                         [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

bool DesktopTest::wait_for_window(const std::string& state) {
    // The match is exact, including the trailing newline, so a longer state line fails.
    return wait_for_file("window.txt", [&](const std::string& s) { return s == state + "\n"; });
}

bool DesktopTest::wait_for_web_view(const std::string& state) {
    return wait_for_file("web-view.txt", [&](const std::string& s) { return s == state + "\n"; });
}

void DesktopTest::write_config(const std::string& json) {
    const auto folder = dir / "config" / "com.bramblefield.printagent";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "config.json", std::ios::binary) << json;
}

std::string DesktopTest::hook_file(const std::string& name) const {
    return read_file(dir / "hooks" / name);
}

std::string DesktopTest::app_log() const {
    return read_file(dir / "app.log");
}

void DesktopTest::screenshot(const std::string& name) {
    // A screen that is still unpainted has only a few colours. The shot is retaken every 100 ms
    // until the count passes 50 or 30 s pass.
    std::filesystem::create_directories(BFP_SCREENSHOT_DIR);
    std::string out = std::string(BFP_SCREENSHOT_DIR) + "/" + name;
    // The page's text is in place before WebKit has painted it; take the
    // picture again until the screen shows more than a blank window.
    auto deadline = std::chrono::steady_clock::now() + 30s;
    int colours = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        Child import({"import", "-display", display, "-window", "root", out},
                     {"PATH=/usr/bin:/bin"}, dir / "import.log");
        // In a void function, ASSERT_EQ returns from screenshot at once on failure.
        ASSERT_EQ(import.wait(30s), std::optional<int>(0)) << read_file(dir / "import.log");
        // Child opens its output in append mode, so the old count must be removed. Otherwise atoi
        // would read the first count again.
        std::filesystem::remove(dir / "colours.txt");
        // The %k format of convert prints the number of unique colours in the image.
        Child count({"convert", out, "-format", "%k", "info:"}, {"PATH=/usr/bin:/bin"},
                    dir / "colours.txt");
        ASSERT_EQ(count.wait(30s), std::optional<int>(0)) << read_file(dir / "colours.txt");
        colours = std::atoi(read_file(dir / "colours.txt").c_str());
        if (colours > 50)
            return;
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "the screen stayed blank (" << colours << " colours) in " << out;
}

}  // namespace bfp::test
