// The stand-in's translations: kernel status to Win32 error, and Win32 names
// to kernel devices and host files.
#include <gtest/gtest.h>

#include "ntstatus.h"
#include "win32sim.h"

namespace {

using qvwin32::PathTarget;

TEST(StatusToError, StatusesTheKernelCompletesWith) {
    struct Case {
        NTSTATUS status;
        DWORD error;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_NO_SUCH_DEVICE, 2},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},
        {STATUS_INSUFFICIENT_RESOURCES, 1450},
        {STATUS_UNSUCCESSFUL, 31},
        {STATUS_CANCELLED, 995},
        {STATUS_DEVICE_DATA_ERROR, 23},
        {STATUS_INVALID_DEVICE_REQUEST, 1},
        {STATUS_OBJECT_NAME_COLLISION, 183},
        {STATUS_OBJECT_NAME_INVALID, 123},
        {STATUS_INVALID_PARAMETER, 87},
        {STATUS_ACCESS_VIOLATION, 998},
        {STATUS_DATATYPE_MISALIGNMENT, 998},
        {STATUS_INVALID_PARAMETER_2, 87},
        {STATUS_ACCESS_DENIED, 5},
        {STATUS_INVALID_HANDLE, 6},
        {STATUS_SHARING_VIOLATION, 32},
        {STATUS_END_OF_FILE, 38},
        {STATUS_NOT_SUPPORTED, 50},
        {STATUS_DEVICE_NOT_READY, 21},
        {STATUS_IO_TIMEOUT, 121},
        {STATUS_BUFFER_OVERFLOW, 234},
        {STATUS_NO_MORE_ENTRIES, 259},
        {STATUS_PENDING, 997},
        {static_cast<NTSTATUS>(0xC0070005), 5},    // a Win32 error carried in a status
        {static_cast<NTSTATUS>(0xC0DE0001), 317},  // a status without a Win32 error
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error, qvwin32::ntStatusToWin32(c.status)) << std::hex << c.status;
    }
}

TEST(PathMapping, DevicesFilesAndRefusals) {
    struct Case {
        const char* name;
        PathTarget::Kind kind;
        const char* path;
        DWORD error;
    };
    const Case cases[] = {
        {"\\\\.\\QVGPIB_LCL_0\\gco\\1", PathTarget::Device, "\\\\.\\QVGPIB_LCL_0\\gco\\1", 0},
        {"\\\\.\\QVGPIB_LCL_3", PathTarget::Device, "\\\\.\\QVGPIB_LCL_3", 0},
        {"//./QVGPIB_LCL_0/gdi/0", PathTarget::Device, "\\\\.\\QVGPIB_LCL_0\\gdi\\0", 0},
        {"\\\\.\\", PathTarget::Invalid, "", ERROR_INVALID_NAME},
        {"\\\\.\\\\x", PathTarget::Invalid, "", ERROR_INVALID_NAME},
        {"\\\\server\\share\\f.txt", PathTarget::Invalid, "", ERROR_BAD_NETPATH},
        {"", PathTarget::Invalid, "", ERROR_PATH_NOT_FOUND},
        {"c:\\buswatch.log", PathTarget::File, "/sim/c/buswatch.log", 0},
        {"C:\\Users\\Test User\\buswatch.log", PathTarget::File, "/sim/c/Users/Test User/buswatch.log", 0},
        {"D:/a/./b/../v.txt", PathTarget::File, "/sim/d/a/v.txt", 0},
        {"c:\\..\\..\\etc\\passwd", PathTarget::File, "/sim/c/etc/passwd", 0},
        {"c:x\\y", PathTarget::File, "/sim/c/x/y", 0},
        {"\\Program Files\\Varnok\\QV488.2\\version.txt", PathTarget::File,
         "/sim/c/Program Files/Varnok/QV488.2/version.txt", 0},
        // A relative name is the host process's own, relative to its
        // current folder, as the program's own file calls are: only the
        // separators change.
        {"buswatch.log", PathTarget::File, "buswatch.log", 0},
        {"logs\\today.log", PathTarget::File, "logs/today.log", 0},
        {"..\\up\\q.txt", PathTarget::File, "../up/q.txt", 0},
    };
    for (const Case& c : cases) {
        const PathTarget t = qvwin32::mapPath(c.name, "/sim/");
        EXPECT_EQ(c.kind, t.kind) << c.name;
        EXPECT_EQ(c.path, t.path) << c.name;
        EXPECT_EQ(c.error, t.error) << c.name;
    }
    EXPECT_EQ(PathTarget::Invalid, qvwin32::mapPath(nullptr, "/sim").kind);
    // A full or rooted name names its drive's folder.
    EXPECT_EQ("/sim/d", qvwin32::mapPath("D:\\x", "/sim").drive);
    EXPECT_EQ("/sim/c", qvwin32::mapPath("\\x", "/sim").drive);
    // A relative name has none.
    EXPECT_EQ("", qvwin32::mapPath("x\\y", "/sim").drive);
}

}  // namespace
