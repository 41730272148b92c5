#pragma once

#include <memory>
#include <string>

#include "platform/native_library.h"
#include "util/result.h"

namespace bfp {

// A shared object loaded with dlopen, closed with dlclose when destroyed.
class DlNativeLibrary final : public NativeLibrary {
  public:
    // The error carries dlerror()'s description.
    static Result<std::unique_ptr<NativeLibrary>, std::string> load(const std::string& path);

    // Takes ownership of a handle from dlopen.
    DlNativeLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    DlNativeLibrary(const DlNativeLibrary&) = delete;
    DlNativeLibrary& operator=(const DlNativeLibrary&) = delete;
    ~DlNativeLibrary() override;

    Symbol symbol(const char* name) const override;
    std::string describe() const override { return path_; }

  private:
    void* handle_;
    std::string path_;
};

}  // namespace bfp
