/*
 * Checks that UniqueHandle closes its handle on scope exit and on reset, that moving hands the
 * handle over, and that release gives it up unclosed. Also checks that UniqueFile treats
 * INVALID_HANDLE_VALUE as empty. Events from CreateEventW serve as handles, and
 * GetHandleInformation reports whether they are still open.
 */
#include "common/handles.h"

#include <gtest/gtest.h>

namespace {

// GetHandleInformation fails on a closed handle, so closure can be checked without using the
// handle.
bool isOpen(HANDLE h) {
    DWORD flags = 0;
    return ::GetHandleInformation(h, &flags) != FALSE;
}

TEST(HandlesTest, ClosesOnScopeExitAndOnReset) {
    HANDLE raw = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(raw, nullptr);
    {
        common::UniqueHandle owner(raw);
        EXPECT_TRUE(owner.valid());
        EXPECT_TRUE(isOpen(raw));
    }
    // Leaving the block closed the handle, with no explicit close.
    EXPECT_FALSE(isOpen(raw));

    common::UniqueHandle owner(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE second = owner.get();
    owner.reset();
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(isOpen(second));
}

TEST(HandlesTest, MoveTransfersOwnershipAndReleaseGivesItUp) {
    common::UniqueHandle first(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE raw = first.get();
    common::UniqueHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);

    // release returns the handle still open, so the test closes it itself.
    HANDLE released = second.release();
    EXPECT_FALSE(second.valid());
    EXPECT_TRUE(isOpen(released));
    ::CloseHandle(released);
}

TEST(HandlesTest, FileHandlesUseInvalidHandleValueAsEmpty) {
    // A nonexistent path makes CreateFileW fail, and the failure value is stored as is.
    common::UniqueFile file(::CreateFileW(L"Z:\\no\\such\\folder\\file.txt", GENERIC_READ, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(file.valid());
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE);
}

}  // namespace
