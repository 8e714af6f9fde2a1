// A small program carried as package content by the package tests. Started
// with a number, it stays alive that many milliseconds, so that its file is
// held by a running process.
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc > 1) ::Sleep(static_cast<DWORD>(std::strtoul(argv[1], nullptr, 10)));
    return 0;
}
