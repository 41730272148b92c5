/*
 * Drives the test agent's page through files in folder_. post writes numbered message files, and
 * the shell's answers are read back as lines of scripts.txt. command combines the two: it posts a
 * JSON command with a fresh id, then polls with eventually until a resolve or reject line for that
 * id appears. last_state scans the same lines for the latest agent-state emission.
 */
#include "support/windows/test_page.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <thread>

#include "support/temp_folder.h"

namespace bfp::test {
// The condition is checked before the deadline, so a condition that already holds returns true
// even with a zero timeout. Otherwise it polls every 50 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void TestPage::post(const std::string& source, const std::string& text) {
    const auto file = folder_ / ("in-" + std::to_string(++messages_) + ".txt");
    // The message is written under a .tmp name and then renamed, so the reader never sees it
    // partly written. Its first line is the source and the rest is the text.
    write_file(file.string() + ".tmp", source + "\n" + text);
    std::filesystem::rename(file.string() + ".tmp", file);
}

std::vector<std::string> TestPage::scripts() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(folder_ / "scripts.txt"));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::optional<std::string> TestPage::answer(std::int64_t id) const {
    const std::string resolved = "window.__bfp.resolve(" + std::to_string(id) + ", ";
    const std::string rejected = "window.__bfp.reject(" + std::to_string(id) + ", ";
    for (const auto& line : scripts()) {
        if (line.starts_with(resolved) || line.starts_with(rejected))
            return line;
    }
    return std::nullopt;
}

std::string TestPage::command(const std::string& cmd, nlohmann::json args) {
    const std::int64_t id = ++commands_;
    post(page_url_, nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    std::optional<std::string> got;
    // On timeout the failure is recorded against cmd, and the empty string is returned rather than
    // aborting the test.
    EXPECT_TRUE(eventually([&] { return (got = answer(id)).has_value(); })) << cmd;
    return got.value_or("");
}

std::optional<nlohmann::json> TestPage::last_state() const {
    constexpr std::string_view prefix = "window.__bfp.emit(\"agent-state\", ";
    std::optional<nlohmann::json> state;
    for (const auto& line : scripts()) {
        if (line.starts_with(prefix) && line.ends_with(");")) {
            // The record comes as its JSON text in a string.
            nlohmann::json text =
                nlohmann::json::parse(line.substr(prefix.size(), line.size() - prefix.size() - 2));
            state = nlohmann::json::parse(text.get<std::string>());
        }
    }
    return state;
}

}  // namespace bfp::test
