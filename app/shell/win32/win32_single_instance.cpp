/*
 * Makes one process per user and key the running instance by creating the first instance of a
 * per-user named pipe. A later launch finds the pipe taken and connects as a client. It checks
 * that the server runs as the same user, writes an encoded hand-over and reads back one byte,
 * where 'k' means taken. listen() needs the pipe that a Primary acquire() stored in pipe_; its
 * thread runs serve(), which accepts one client at a time. release() signals stop_ and joins that
 * thread before closing the pipe.
 */
#include "shell/win32/win32_single_instance.h"

#include <sddl.h>

#include <vector>

#include "log/logging.h"
#include "shell/win32/win32_text.h"

namespace bfp::shell {

namespace {

// Bounds each wait in transfer(). On expiry the pending request is cancelled and the transfer
// fails, so a peer that stalls mid-message cannot hold the other side for good.
constexpr DWORD IO_TIMEOUT_MS = 10000;

ShellError last_error(const std::string& what) {
    return ShellError{what + ": " + win32_error_text(GetLastError())};
}

ShellResult<std::vector<BYTE>> token_user(HANDLE token) {
    DWORD size = 0;
    // This first call only asks for the size and is expected to fail; it leaves in size the bytes
    // needed for the TOKEN_USER and its SID. At least one byte is allocated below so data() is
    // valid even if nothing was reported; the second call then fails with the real error.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        return make_err(last_error("cannot read the user of a token"));
    }
    return buffer;
}

// Whether the process pid runs as this user: a pipe of our name made first
// by another user must not get our arguments.
bool is_same_user(ULONG pid) {
    unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE own_token = nullptr;
    HANDLE peer_token = nullptr;
    if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, &peer_token))
        return false;
    unique_handle peer(peer_token);
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own_token))
        return false;
    unique_handle own(own_token);
    auto a = token_user(own.get());
    auto b = token_user(peer.get());
    // Each Sid points into its own buffer, so a and b must stay alive until EqualSid returns. Any
    // earlier failure to open the process or either token counts as another user.
    return a && b &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(a.value().data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(b.value().data())->User.Sid);
}

// One overlapped read or write of exactly len bytes, given up after the
// timeout or when stop is signalled.
bool transfer(HANDLE pipe, bool write, char* data, DWORD len, HANDLE stop) {
    // The manual-reset event is reused for every chunk. It is reset before each request so a
    // signal left from the previous chunk cannot pass for completion.
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return false;
    // A pipe read or write may move fewer bytes than asked, so data and len advance by done until
    // all bytes have moved. Example: len 10, a first read of 4, then a request for 6 at data + 4.
    while (len > 0) {
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
        BOOL ok = write ? WriteFile(pipe, data, len, nullptr, &ov)
                        : ReadFile(pipe, data, len, nullptr, &ov);
        if (!ok && GetLastError() != ERROR_IO_PENDING)
            return false;
        HANDLE waits[2] = {event.get(), stop};
        // stop is optional: with nullptr only the I/O event is waited on. Any result other than
        // that event, such as stop, timeout or failure, abandons the transfer.
        DWORD woke = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, IO_TIMEOUT_MS);
        DWORD done = 0;
        if (woke != WAIT_OBJECT_0) {
            // The request is cancelled and then waited on, so the kernel no longer writes into ov
            // or data once this frame returns.
            CancelIo(pipe);
            GetOverlappedResult(pipe, &ov, &done, TRUE);
            return false;
        }
        // Zero bytes means the peer ended its side; counting that as failure keeps the loop from
        // spinning.
        if (!GetOverlappedResult(pipe, &ov, &done, FALSE) || done == 0)
            return false;
        data += done;
        len -= done;
    }
    return true;
}

}  // namespace

ShellResult<std::wstring> Win32SingleInstance::current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return make_err(last_error("cannot open the process token"));
    }
    unique_handle owned(token);
    auto user = token_user(token);
    if (!user)
        return make_err(user.error());
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.value().data())->User.Sid,
                                &text)) {
        return make_err(last_error("cannot write the user's SID"));
    }
    unique_local<wchar_t> freed(text);
    return std::wstring(text);
}

Win32SingleInstance::Win32SingleInstance(std::string key, std::chrono::milliseconds patience,
                                         Win32SingleInstanceApi api,
                                         std::chrono::milliseconds quitting_patience)
    : key_(std::move(key)), patience_(patience), quitting_patience_(quitting_patience), api_(api) {}

// Joins the listener before members are destroyed, since destroying a joinable std::thread calls
// std::terminate.
Win32SingleInstance::~Win32SingleInstance() {
    release();
}

ShellResult<Win32SingleInstance::Outcome> Win32SingleInstance::acquire(const Handover& handover) {
    auto sid = current_user_sid();
    if (!sid)
        return make_err(sid.error());
    sid_ = sid.value();
    pipe_name_ = L"\\\\.\\pipe\\" + widen(key_) + L"-" + sid_;

    // Only this user may open the pipe or make more instances of it.
    std::wstring sddl = L"D:P(A;;GA;;;" + sid_ + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return make_err(last_error("cannot build the pipe's security descriptor"));
    }
    unique_local<void> freed(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};

    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail while any instance of the name exists,
        // which turns the pipe into the lock. A limit of one instance keeps a second server off
        // the name too.
        HANDLE pipe = CreateNamedPipeW(
            pipe_name_.c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
            4096, 0, &attributes);
        if (pipe != INVALID_HANDLE_VALUE) {
            pipe_.reset(pipe);
            return Outcome(Primary{});
        }
        DWORD error = GetLastError();
        // The first instance exists: another process of this user runs.
        if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) {
            return make_err(
                ShellError{"cannot create the single-instance pipe: " + win32_error_text(error)});
        }
        bool gone = false;
        bool refused = false;
        auto handed = hand_over(handover, gone, refused);
        // waited is measured from the first attempt, so every retry draws on one budget. With the
        // defaults, a vanished holder is retried for up to 5 s, and a quitting one is polled every
        // 50 ms for up to 30 s.
        const auto waited = std::chrono::steady_clock::now() - began;
        // The running instance ended in between: try to take its place.
        if (gone && waited < patience_)
            continue;
        // It is quitting: its lock is free soon.
        if (refused && waited < quitting_patience_) {
            Sleep(50);
            continue;
        }
        return handed;
    }
}

ShellResult<Win32SingleInstance::Outcome> Win32SingleInstance::hand_over(const Handover& handover,
                                                                         bool& gone,
                                                                         bool& refused) {
    auto deadline = std::chrono::steady_clock::now() + patience_;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(
            pipe_name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        DWORD error = GetLastError();
        // No pipe of that name means the holder closed it after acquire saw it; gone sends acquire
        // back to create it.
        if (error == ERROR_FILE_NOT_FOUND) {
            gone = true;
            return make_err(ShellError{"the running instance ended during the hand-over"});
        }
        if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return make_err(ShellError{"another instance is running but cannot be reached: " +
                                       win32_error_text(error)});
        }
        // Busy with another second launch.
        WaitNamedPipeW(pipe_name_.c_str(), 500);
    }
    unique_handle connection(pipe);
    ULONG running_pid = 0;
    // This check runs before any byte is sent, so the arguments never reach a server running as
    // another user.
    if (!GetNamedPipeServerProcessId(pipe, &running_pid) || !is_same_user(running_pid)) {
        return make_err(ShellError{"the single-instance pipe belongs to another user"});
    }
    // The running instance brings its window forward when the hand-over
    // arrives, but Windows keeps the foreground for the process the user just
    // started; it passes the right on, else the task-bar button only flashes.
    // https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-allowsetforegroundwindow
    if (!api_.AllowSetForegroundWindow(running_pid)) {
        log::get(log::APP)->debug("the running instance was not allowed the foreground: {}",
                                  win32_error_text(GetLastError()));
    }
    std::string message = encode_handover(handover);
    char ack = 0;
    // No answer is a refusal too: a quitting instance may close the pipe
    // before this end has read it.
    if (!transfer(pipe, true, message.data(), static_cast<DWORD>(message.size()), nullptr) ||
        !transfer(pipe, false, &ack, 1, nullptr) || ack != 'k') {
        refused = true;
        return make_err(ShellError{"the running instance did not take the hand-over"});
    }
    return Outcome(HandedOver{});
}

ShellResult<void> Win32SingleInstance::listen(std::function<bool(Handover)> on_handover) {
    if (!pipe_)
        return make_err(ShellError{"this process is not the running instance"});
    if (listener_.joinable())
        return make_err(ShellError{"already listening"});
    stop_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_)
        return make_err(last_error("cannot create an event"));
    listener_ =
        std::thread([this, cb = std::move(on_handover)]() mutable { serve(std::move(cb)); });
    return {};
}

// Serves the single pipe instance, one client after another. It returns only when stop_ is
// signalled or its own event cannot be made.
void Win32SingleInstance::serve(std::function<bool(Handover)> on_handover) {
    HANDLE pipe = pipe_.get();
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return;
    for (;;) {
        OVERLAPPED ov{};
        ov.hEvent = event.get();
        ResetEvent(event.get());
        BOOL connected = ConnectNamedPipe(pipe, &ov);
        DWORD error = connected ? ERROR_SUCCESS : GetLastError();
        // stop_ sits at index 0, so when both handles are signalled the wait reports the stop. Any
        // result other than a connection cancels the connect and ends the loop.
        if (!connected && error == ERROR_IO_PENDING) {
            HANDLE waits[2] = {stop_.get(), event.get()};
            DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            DWORD ignored = 0;
            if (woke != WAIT_OBJECT_0 + 1) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &ov, &ignored, TRUE);
                return;
            }
            error =
                GetOverlappedResult(pipe, &ov, &ignored, FALSE) ? ERROR_SUCCESS : GetLastError();
        } else if (!connected && error == ERROR_PIPE_CONNECTED) {
            error = ERROR_SUCCESS;
        }
        // A failed connect is disconnected so the instance can accept again. stop_ is polled here
        // so a shutdown is not missed on this path.
        if (error != ERROR_SUCCESS) {
            DisconnectNamedPipe(pipe);
            if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0)
                return;
            continue;
        }

        std::optional<Handover> handover;
        char header[4];
        if (transfer(pipe, false, header, 4, stop_.get())) {
            // The 4-byte header gives the body length. A length over MAX_HANDOVER_BYTES is dropped
            // without reading, so no buffer larger than that limit is ever allocated.
            std::uint32_t n = handover_length(header);
            if (n <= MAX_HANDOVER_BYTES) {
                std::string message(header, 4);
                message.resize(4 + n);
                if (transfer(pipe, false, message.data() + 4, n, stop_.get()))
                    handover = decode_handover(message);
            }
        }
        // Short, oversized, timed-out or undecodable input gets no answer byte; the client counts
        // that as a refusal.
        if (!handover) {
            DisconnectNamedPipe(pipe);
            log::get(log::APP)->warn("ignored a malformed hand-over from a second launch");
            continue;
        }
        // Acknowledged only once taken: a launch told "taken" by an instance
        // that then quits would leave nothing running.
        bool taken = false;
        // A throwing callback counts as not taken, so the thread keeps running and the client gets
        // 'n'.
        try {
            taken = on_handover(std::move(*handover));
        } catch (...) {
            taken = false;
        }
        char ack = taken ? 'k' : 'n';
        transfer(pipe, true, &ack, 1, stop_.get());
        // Disconnecting drops what the client has not read yet; wait for it
        // to close its end after reading the answer.
        char rest = 0;
        // This read ends when the client closes its end, or at the ten-second timeout; its result
        // is not needed.
        transfer(pipe, false, &rest, 1, stop_.get());
        DisconnectNamedPipe(pipe);
    }
}

// The thread is stopped and joined before the pipe and event it uses are closed. A second call
// finds nothing joinable and resets empty handles.
void Win32SingleInstance::release() {
    if (listener_.joinable()) {
        SetEvent(stop_.get());
        listener_.join();
    }
    pipe_.reset();
    stop_.reset();
}

}  // namespace bfp::shell
