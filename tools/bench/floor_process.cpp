/*
 * Starts a child program with posix_spawnp, with two pipes wired to its standard input and output,
 * and talks to it one line at a time. ask writes one command line, then blocks for one answer
 * line. The destructor closes the child's input and output, then waits for it to exit.
 */
#include "floor_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace bfp::bench {

FloorProcess::FloorProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("floor: no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // After the dup2 calls the child keeps only descriptors 0 and 1. Otherwise its own copy of
    // in[1] would keep its input from ever reaching end of file.
    for (int fd : {in[0], in[1], out[0], out[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // argv[0] is looked up on PATH, so argv must not be empty.
    const int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so fgets sees end of file once the child exits.
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    if (spawned != 0 || !to_ || !from_)
        throw std::runtime_error("floor: cannot start " + argv.front());
}

FloorProcess::~FloorProcess() {
    std::fclose(to_);  // the program ends at the end of its input
    std::fclose(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
}

std::optional<std::string> FloorProcess::ask(const std::string& command) {
    std::fputs((command + "\n").c_str(), to_);
    std::fflush(to_);
    char line[512];
    // fgets stops at a newline or after 511 characters. Null means the child closed its output.
    if (!std::fgets(line, sizeof line, from_))
        return std::nullopt;
    std::string answer(line);
    // Strips a trailing CR as well, so "done\r\n" becomes "done".
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r'))
        answer.pop_back();
    return answer;
}

}  // namespace bfp::bench
