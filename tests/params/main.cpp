/*
 * Runs all tests unless echoCommandLineIfAsked reports it handled the run.
 */
#include <gmock/gmock.h>

#include "command_line_echo.h"

int main(int argc, char** argv) {
    if (paramstest::echoCommandLineIfAsked()) return 0;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
