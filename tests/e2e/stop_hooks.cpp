// The run hooks of the test-only updater: stops dead at a named step, fills
// the disk at one, records when each step was reached, and waits for the lock
// as long as the test says (see stop_hooks.h). Never linked into a customer's
// updater.

#include "stop_hooks.h"

#include "app/run_hooks.h"
#include "common/handles.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Each wide character is narrowed to a char. The result is empty when the variable is unset or
// empty, or when its value is 1024 characters or longer.
std::string environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    if (length == 0 || length >= 1024) return {};
    return std::string(value, value + length);
}

// "<step>[#<n>]" as the step and n.
struct StepMark {
    std::string step;
    int occurrence = 1;
};

// "step#2" gives occurrence 2, and a mark without "#" keeps occurrence 1. A number atoi cannot
// read gives 0, which never matches because counts start at 1.
StepMark parseMark(const std::string& text) {
    StepMark mark;
    const std::size_t hash = text.find('#');
    mark.step = text.substr(0, hash);
    if (hash != std::string::npos) mark.occurrence = std::atoi(text.c_str() + hash + 1);
    return mark;
}

// An empty mark, as an unset variable gives, never matches.
bool reached(const StepMark& mark, const std::string& step, int occurrence) {
    return !mark.step.empty() && mark.step == step && mark.occurrence == occurrence;
}

// Writes 64 KiB zero blocks until one is short or fails, then halves the size down to one byte, so
// the file takes nearly all free space.
void fillTheDisk() {
    common::UniqueFile filler(::CreateFileW(e2e::kDiskFiller, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!filler) return;
    static char block[64 * 1024];
    DWORD written = 0;
    for (DWORD size = sizeof block; size > 0; size /= 2) {
        while (::WriteFile(filler.get(), block, size, &written, nullptr) && written == size) {
        }
    }
}

class StepTimes {
public:
    // Times go to the file named by UU_STEP_TIMES; without it, record does nothing.
    StepTimes() : path_(environment(L"UU_STEP_TIMES")) { ::QueryPerformanceFrequency(&frequency_); }
    // Lines are appended only at normal process exit. A process ended by TerminateProcess, as at a
    // stop step, runs no destructors and writes none.
    ~StepTimes() {
        if (path_.empty() || lines_.empty()) return;
        if (std::FILE* out = std::fopen(path_.c_str(), "a")) {
            for (const auto& line : lines_) std::fputs(line.c_str(), out);
            std::fclose(out);
        }
    }
    void record(const std::string& step, int occurrence) {
        if (path_.empty()) return;
        LARGE_INTEGER now;
        ::QueryPerformanceCounter(&now);
        // Converts counter ticks to microseconds: 30000000 ticks at 10 MHz is 3000000 us.
        const long long microseconds = now.QuadPart * 1000000 / frequency_.QuadPart;
        lines_.push_back(step + " " + std::to_string(occurrence) + " " + std::to_string(microseconds) + "\n");
    }

private:
    std::string path_;
    LARGE_INTEGER frequency_{};
    std::vector<std::string> lines_;
};

StepTimes stepTimes;

}  // namespace

namespace app {

// Counts reaches per step name, starting at 1. The time is recorded and the disk filled before the
// stop check, so one step can both fill the disk and stop.
void reachStep(const char* step) {
    static std::map<std::string, int> counts;
    static const StepMark stopAt = parseMark(environment(L"UU_STOP_AT"));
    static const StepMark fillAt = parseMark(environment(L"UU_FILL_DISK_AT"));
    const int occurrence = ++counts[step];
    stepTimes.record(step, occurrence);
    if (reached(fillAt, step, occurrence)) fillTheDisk();
    if (reached(stopAt, step, occurrence)) ::TerminateProcess(::GetCurrentProcess(), e2e::kStoppedAtStep);
}

// UU_LOCK_WAIT_MS sets the wait in milliseconds. When unset, kAgentFolderLockWait applies; text
// that is not a number gives 0.
std::chrono::milliseconds agentFolderLockWait() {
    const std::string wait = environment(L"UU_LOCK_WAIT_MS");
    return wait.empty() ? kAgentFolderLockWait : std::chrono::milliseconds(std::atoll(wait.c_str()));
}

}  // namespace app
