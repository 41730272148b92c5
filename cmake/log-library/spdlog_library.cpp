// spdlog's compiled part for the cross build (SPDLOG_COMPILED_LIB), made from
// the headers Debian ships: the logger and the registry. The formatter and
// the sinks are in spdlog_sinks_library.cpp (in one file the three took 19 s
// to compile).
#include <spdlog/common-inl.h>
#include <spdlog/details/backtracer-inl.h>
#include <spdlog/details/log_msg-inl.h>
#include <spdlog/details/log_msg_buffer-inl.h>
#include <spdlog/details/os-inl.h>
#include <spdlog/details/periodic_worker-inl.h>
#include <spdlog/details/registry-inl.h>
#include <spdlog/logger-inl.h>
#include <spdlog/spdlog-inl.h>

template SPDLOG_API spdlog::logger::logger(std::string name,
                                           spdlog::sinks_init_list::iterator begin,
                                           spdlog::sinks_init_list::iterator end);
