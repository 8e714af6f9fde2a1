#pragma once
// What the test-only updater (stop_hooks.cpp) and the tests that run it
// share: the environment variables it reads and the exit code of a stop.
//
//   UU_STOP_AT=<step>[#<n>]       end the process with TerminateProcess right
//                                 after the n-th time (default: the first) the
//                                 step is reached
//   UU_FILL_DISK_AT=<step>[#<n>]  at that step, fill the volume of the current
//                                 directory (the agent folder) with the file
//                                 "disk-filler.bin" until a write fails
//   UU_STEP_TIMES=<file>          append "<step> <n> <microseconds>" for every
//                                 step (QueryPerformanceCounter), written when
//                                 the process exits normally
//   UU_LOCK_WAIT_MS=<ms>          wait that long for another updater's lock

#include <windows.h>

namespace e2e {

inline constexpr DWORD kStoppedAtStep = 0xDEAD;
inline constexpr wchar_t kDiskFiller[] = L"disk-filler.bin";

}  // namespace e2e
