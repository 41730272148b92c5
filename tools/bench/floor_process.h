#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bfp::bench {

// A floor program run beside the bench (under Wine for the Windows half):
// one command line written to its standard input, one answer line read back.
class FloorProcess {
  public:
    explicit FloorProcess(const std::vector<std::string>& argv);
    ~FloorProcess();
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The answer line; none when the program ended.
    std::optional<std::string> ask(const std::string& command);

  private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

}  // namespace bfp::bench
