// The child processes of the probe on Windows: each create's process, its
// report channel (a named pipe that the child inherits), its standard output
// and standard error read as they fill by a thread each, and the job object
// that ends it and every process it starts, after its time or with the
// probe.
#include "system/probeSystem.h"
#include "system/probeSystem_win32.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ntsecapi.h>

namespace probe {
namespace {

// An argument quoted as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring result = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        result.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        result += c;
    }
    result.append(backslashes * 2, L'\\');
    return result + L"\"";
}

LONG WINAPI endWithTheCrash(EXCEPTION_POINTERS* crash) {
    TerminateProcess(GetCurrentProcess(), crash->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A handle closed when the object ends.
class Handle {
public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }
    bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void release() { handle_ = nullptr; }
    void reset(HANDLE handle = nullptr) {
        if (valid()) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_;
};

// A token that no earlier run could have given: the parent's process id
// and 128 random bits.
std::string newToken() {
    unsigned char bytes[16] = {};
    if (!RtlGenRandom(bytes, sizeof bytes)) {
        LARGE_INTEGER now = {};
        QueryPerformanceCounter(&now);
        std::memcpy(bytes, &now, sizeof now);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token = std::to_string(GetCurrentProcessId()) + "-";
    for (const unsigned char b : bytes) token += kHex[b >> 4], token += kHex[b & 15];
    return token;
}

// What the reading threads fill. It outlives a thread that a process which
// escaped the job keeps reading.
struct Streams {
    KeptOutput out;
    KeptTrace err;
    std::string report;
    bool reported = false;
};

enum class Stream { out, err, report };

struct Reader {
    Streams* streams;
    Stream stream;
    HANDLE pipe;
};

DWORD WINAPI readPipe(void* parameter) {
    const Reader reader = *static_cast<Reader*>(parameter);
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(reader.pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) {
        Streams& s = *reader.streams;
        if (reader.stream == Stream::out) {
            s.out.add(buffer, got);
        } else if (reader.stream == Stream::err) {
            s.err.add(buffer, got);
        } else {
            s.reported = true;
            if (s.report.size() <= kMaxReportBytes) s.report.append(buffer, got);
        }
    }
    return 0;
}

bool writeAll(HANDLE handle, const std::string& text) {
    for (std::size_t sent = 0; sent < text.size();) {
        DWORD count = 0;
        if (!WriteFile(handle, text.data() + sent, DWORD(text.size() - sent), &count, nullptr) ||
            count == 0)
            return false;
        sent += count;
    }
    return true;
}

}  // namespace

ChildOutcome runChild(const std::string& program, const std::string& channelOption,
                      const std::vector<std::string>& arguments, unsigned timeoutSeconds,
                      const std::string& executable) {
    ChildOutcome outcome;
    const std::string token = newToken();
    const std::wstring pipeName = L"\\\\.\\pipe\\ovtrelon-probe-" + wide(token);
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    Handle server(CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr));
    if (!server.valid()) return outcome;
    Handle client(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited,
                              OPEN_EXISTING, 0, nullptr));
    if (!client.valid() || !writeAll(server.get(), token + "\n")) return outcome;
    HANDLE ends[4] = {};
    if (!CreatePipe(&ends[0], &ends[1], &inherited, 1 << 16)) return outcome;
    Handle outRead(ends[0]), outWrite(ends[1]);
    if (!CreatePipe(&ends[2], &ends[3], &inherited, 1 << 16)) return outcome;
    Handle errRead(ends[2]), errWrite(ends[3]);
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    // Every process of the create in one job, which ends them all when its
    // last handle closes, with the probe at the latest.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job.valid())
        SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);

    std::wstring commandLine = quoted(wide(program));
    if (!channelOption.empty())
        commandLine += L" " + quoted(wide(channelOption)) + L" " +
                       std::to_wstring(reinterpret_cast<std::uintptr_t>(client.get()));
    for (const std::string& argument : arguments) commandLine += L" " + quoted(wide(argument));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = outWrite.get();
    startup.hStdError = errWrite.get();
    PROCESS_INFORMATION process = {};
    BOOL started = FALSE;
    {
        const EnvironmentChange withToken(kChildTokenVariable, token.c_str());
        started =
            CreateProcessW(wide(executable.empty() ? program : executable).c_str(), &commandLine[0],
                           nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                           nullptr, &startup, &process);
    }
    if (!started) return outcome;
    Handle processHandle(process.hProcess), thread(process.hThread);
    const bool inJob = job.valid() && AssignProcessToJobObject(job.get(), process.hProcess);
    ResumeThread(process.hThread);
    client.reset();
    outWrite.reset();
    errWrite.reset();
    outcome.ran = true;

    Streams* streams = new Streams;
    Reader readers[3] = {{streams, Stream::out, outRead.get()},
                         {streams, Stream::err, errRead.get()},
                         {streams, Stream::report, server.get()}};
    HANDLE threads[3] = {};
    DWORD count = 0;
    for (Reader& reader : readers) {
        threads[count] = CreateThread(nullptr, 0, readPipe, &reader, 0, nullptr);
        if (threads[count] != nullptr) ++count;
    }
    const DWORD limit = timeoutSeconds * 1000u;
    if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
        outcome.timedOut = true;
        if (!inJob || !TerminateJobObject(job.get(), 1)) TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // Everything the child started ends with it.
    if (inJob) TerminateJobObject(job.get(), 1);
    // The pipes close when the last process that holds them ends; one that
    // left the job may hold them for ever, and its reader is left to it.
    bool read = WaitForMultipleObjects(count, threads, TRUE, 5000) == WAIT_OBJECT_0;
    for (DWORD i = 0; i < count; ++i) CloseHandle(threads[i]);
    if (!read) {
        outRead.release(), errRead.release(), server.release();
        return outcome;
    }
    outcome.out = streams->out;
    outcome.err = streams->err;
    outcome.err.finish();
    outcome.reported = streams->reported && streams->report.size() <= kMaxReportBytes;
    if (outcome.reported) outcome.report = streams->report;
    delete streams;
    // Exception codes are errors of the system: their top bits are 11.
    if ((code & 0xC0000000u) == 0xC0000000u) {
        char text[32];
        std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
        outcome.crash = text;
    } else {
        outcome.exitStatus = int(code);
    }
    return outcome;
}

namespace {

HANDLE reportChannel = INVALID_HANDLE_VALUE;

}  // namespace

bool openReportChannel(const std::string& number) {
    const std::wstring name = wide(kChildTokenVariable);
    wchar_t value[128];
    const DWORD length = GetEnvironmentVariableW(name.c_str(), value, 128);
    if (length == 0 || length >= 128 || number.empty() || number.size() > 19 ||
        number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string token = narrow(value, length) + "\n";
    SetEnvironmentVariableW(name.c_str(), nullptr);
    HANDLE channel = reinterpret_cast<HANDLE>(std::uintptr_t(std::stoull(number)));
    // The parent wrote the token before it started this process.
    DWORD available = 0, got = 0;
    if (GetFileType(channel) != FILE_TYPE_PIPE ||
        !PeekNamedPipe(channel, nullptr, 0, nullptr, &available, nullptr) ||
        available < token.size())
        return false;
    std::string line(token.size(), '\0');
    if (!ReadFile(channel, &line[0], DWORD(line.size()), &got, nullptr) || got != line.size() ||
        line != token)
        return false;
    SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0);
    reportChannel = channel;
    return true;
}

// Windows has no helper of its own: process creation, not the program's
// start, is the larger cost there, and the probe's program carries its C++
// runtime inside.
std::string childHelperOf(const std::string&) { return std::string(); }

void sendReport(const std::string& report) {
    if (reportChannel == INVALID_HANDLE_VALUE) return;
    writeAll(reportChannel, report);
    CloseHandle(reportChannel);
    reportChannel = INVALID_HANDLE_VALUE;
}

void prepareChildProcess() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithTheCrash);
}

}  // namespace probe
