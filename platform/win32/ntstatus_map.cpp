// Translation of kernel status codes into Win32 system error codes, as the
// Win32 layer does when a system service fails: the values GetLastError
// reports after a failed CreateFileA, DeviceIoControl, ReadFile or
// CloseHandle.
#include "win32sim.h"

namespace qvwin32 {
namespace {

struct StatusError {
    uint32_t status;
    DWORD error;
};

// Every status the kernel stand-in and the driver can complete a request
// with, and the common ones around them.
constexpr StatusError kMap[] = {
    {0x00000000, ERROR_SUCCESS},                // STATUS_SUCCESS
    {0x00000102, ERROR_TIMEOUT},                // STATUS_TIMEOUT
    {0x00000103, ERROR_IO_PENDING},             // STATUS_PENDING
    {0x80000005, ERROR_MORE_DATA},              // STATUS_BUFFER_OVERFLOW
    {0x80000011, ERROR_BUSY},                   // STATUS_DEVICE_BUSY
    {0x8000001A, ERROR_NO_MORE_ITEMS},          // STATUS_NO_MORE_ENTRIES
    {0xC0000001, ERROR_GEN_FAILURE},            // STATUS_UNSUCCESSFUL
    {0xC0000002, ERROR_INVALID_FUNCTION},       // STATUS_NOT_IMPLEMENTED
    {0xC0000005, ERROR_NOACCESS},               // STATUS_ACCESS_VIOLATION
    {0xC0000008, ERROR_INVALID_HANDLE},         // STATUS_INVALID_HANDLE
    {0xC000000D, ERROR_INVALID_PARAMETER},      // STATUS_INVALID_PARAMETER
    {0xC000000E, ERROR_FILE_NOT_FOUND},         // STATUS_NO_SUCH_DEVICE
    {0xC000000F, ERROR_FILE_NOT_FOUND},         // STATUS_NO_SUCH_FILE
    {0xC0000010, ERROR_INVALID_FUNCTION},       // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000011, ERROR_HANDLE_EOF},             // STATUS_END_OF_FILE
    {0xC0000017, ERROR_NOT_ENOUGH_MEMORY},      // STATUS_NO_MEMORY
    {0xC0000022, ERROR_ACCESS_DENIED},          // STATUS_ACCESS_DENIED
    {0xC0000023, ERROR_INSUFFICIENT_BUFFER},    // STATUS_BUFFER_TOO_SMALL
    {0xC0000024, ERROR_INVALID_HANDLE},         // STATUS_OBJECT_TYPE_MISMATCH
    {0xC0000033, ERROR_INVALID_NAME},           // STATUS_OBJECT_NAME_INVALID
    {0xC0000034, ERROR_FILE_NOT_FOUND},         // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC0000035, ERROR_ALREADY_EXISTS},         // STATUS_OBJECT_NAME_COLLISION
    {0xC000003A, ERROR_PATH_NOT_FOUND},         // STATUS_OBJECT_PATH_NOT_FOUND
    {0xC000003B, ERROR_BAD_PATHNAME},           // STATUS_OBJECT_PATH_SYNTAX_BAD
    {0xC000003E, ERROR_INVALID_DATA},           // STATUS_DATA_ERROR
    {0xC0000043, ERROR_SHARING_VIOLATION},      // STATUS_SHARING_VIOLATION
    {0xC0000056, ERROR_ACCESS_DENIED},          // STATUS_DELETE_PENDING
    {0xC000009A, ERROR_NO_SYSTEM_RESOURCES},    // STATUS_INSUFFICIENT_RESOURCES
    {0xC000009C, ERROR_CRC},                    // STATUS_DEVICE_DATA_ERROR
    {0xC000009D, ERROR_DEVICE_NOT_CONNECTED},   // STATUS_DEVICE_NOT_CONNECTED
    {0xC00000A3, ERROR_NOT_READY},              // STATUS_DEVICE_NOT_READY
    {0xC00000B5, ERROR_SEM_TIMEOUT},            // STATUS_IO_TIMEOUT
    {0xC00000BA, ERROR_ACCESS_DENIED},          // STATUS_FILE_IS_A_DIRECTORY
    {0xC00000BB, ERROR_NOT_SUPPORTED},          // STATUS_NOT_SUPPORTED
    {0xC00000C0, ERROR_DEV_NOT_EXIST},          // STATUS_DEVICE_DOES_NOT_EXIST
    {0xC00000E8, ERROR_INVALID_USER_BUFFER},    // STATUS_INVALID_USER_BUFFER
    {0xC0000103, ERROR_DIRECTORY},              // STATUS_NOT_A_DIRECTORY
    {0xC000011F, ERROR_TOO_MANY_OPEN_FILES},    // STATUS_TOO_MANY_OPENED_FILES
    {0xC0000120, ERROR_OPERATION_ABORTED},      // STATUS_CANCELLED
    {0xC0000184, ERROR_BAD_COMMAND},            // STATUS_INVALID_DEVICE_STATE
    {0xC0000206, ERROR_INVALID_USER_BUFFER},    // STATUS_INVALID_BUFFER_SIZE
    {0xC00002B6, ERROR_DEVICE_REMOVED},         // STATUS_DEVICE_REMOVED
};

}  // namespace

DWORD ntStatusToWin32(NTSTATUS status) {
    const uint32_t u = static_cast<uint32_t>(status);
    for (const StatusError& se : kMap) {
        if (se.status == u) {
            return se.error;
        }
    }
    // A Win32 error carried in a status (facility 7) comes back as itself.
    if ((u & 0xFFFF0000u) == 0xC0070000u) {
        return u & 0xFFFFu;
    }
    return ERROR_MR_MID_NOT_FOUND;
}

}  // namespace qvwin32
