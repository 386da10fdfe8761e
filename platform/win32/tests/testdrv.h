// What the Win32 end-to-end tests and their small test driver share: the
// control codes, the block that travels by pointer, and the read text.
#pragma once

#include "wintypes.h"

constexpr ULONG kTestIoctlEcho = 0x222003;     // function 0x800, METHOD_NEITHER, any access
constexpr ULONG kTestIoctlWait = 0x222007;     // 0x801
constexpr ULONG kTestIoctlRelease = 0x22200B;  // 0x802
constexpr ULONG kTestIoctlFail = 0x22200F;     // 0x803
constexpr ULONG kTestIoctlGuarded = 0x226013;  // 0x804, read access

struct TestBlock {
    void* seenIn;   // Type3InputBuffer as the driver received it
    void* seenOut;  // UserBuffer as the driver received it
    ULONG value;
};

constexpr char kTestDrvText[] = "QvW32 test driver 1.0";
