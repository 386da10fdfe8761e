// Files and devices: CreateFileA, DeviceIoControl, ReadFile, WriteFile,
// CloseHandle and the thread's last-error value. Device names go to the kernel stand-in
// through its user-mode boundary; other names become host files (below the
// machine's file-system root for a name with a drive, in the process's
// current folder for a relative one), opened under Windows' sharing rules
// against the handles already open on the same file.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ntstatus.h"
#include "win32_impl.h"

namespace qvwin32 {
namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;

using impl::Object;

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;

DWORD errnoToWin32(int e) {
    switch (e) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

std::string parentOf(const std::string& path) {
    const size_t i = path.rfind('/');
    if (i == std::string::npos) {
        return ".";
    }
    return i == 0 ? "/" : path.substr(0, i);
}

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

HANDLE failOpen(DWORD err) {
    SetLastError(err);
    return INVALID_HANDLE_VALUE;
}

// What an open does with a file's data, as far as sharing goes: reading
// (FILE_READ_DATA, FILE_EXECUTE), writing (FILE_WRITE_DATA,
// FILE_APPEND_DATA) and deleting, with the generic rights standing for the
// file rights they map to.
struct DataUse {
    bool read;
    bool write;
    bool del;
    bool any() const { return read || write || del; }
};

DataUse dataUse(DWORD access) {
    return DataUse{
        (access & (FILE_READ_DATA | FILE_EXECUTE | GENERIC_READ | GENERIC_EXECUTE | GENERIC_ALL)) != 0,
        (access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0,
        (access & (DELETE | GENERIC_ALL)) != 0};
}

// Windows' sharing rule between an open handle and a new open of the same
// file: each must share what the other does with the data. A handle that
// neither reads, writes nor deletes takes no part, whatever its share mode.
bool sharingConflict(const Object& held, DWORD access, DWORD share) {
    const DataUse now = dataUse(access);
    const DataUse then = dataUse(held.access);
    if (!now.any() || !then.any()) {
        return false;
    }
    return (now.read && !(held.share & FILE_SHARE_READ)) || (now.write && !(held.share & FILE_SHARE_WRITE)) ||
           (now.del && !(held.share & FILE_SHARE_DELETE)) || (then.read && !(share & FILE_SHARE_READ)) ||
           (then.write && !(share & FILE_SHARE_WRITE)) || (then.del && !(share & FILE_SHARE_DELETE));
}

// Whether a handle already open on the host file st refuses the new open.
bool sharingViolation(const struct stat& st, DWORD access, DWORD share) {
    for (const Object& obj : impl::openObjects()) {
        if (obj.kind == Object::HostFile && obj.fileDev == static_cast<uint64_t>(st.st_dev) &&
            obj.fileIno == static_cast<uint64_t>(st.st_ino) && sharingConflict(obj, access, share)) {
            return true;
        }
    }
    return false;
}

HANDLE openHostFile(const PathTarget& t, const std::string& root, DWORD access, DWORD share,
                    DWORD disposition) {
    const std::string& name = t.path;
    if (!t.drive.empty()) {
        // Without a root a full path would land in the host's own folders.
        if (root.empty() || !isDir(root)) {
            return failOpen(ERROR_PATH_NOT_FOUND);
        }
        // Drive C: always exists.
        if (t.drive.back() == 'c' && !isDir(t.drive)) {
            ::mkdir(t.drive.c_str(), 0777);
        }
    }
    int flags = O_CLOEXEC;
    const bool rd = (access & kReadRights) != 0;
    const bool wr = (access & kWriteRights) != 0;
    flags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
    if ((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA)) == 0 && (access & FILE_APPEND_DATA)) {
        flags |= O_APPEND;
    }
    struct stat stOld;
    const bool existed = ::stat(name.c_str(), &stOld) == 0;
    switch (disposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!wr) {
            return failOpen(ERROR_INVALID_PARAMETER);
        }
        flags |= O_TRUNC;
        break;
    default:
        return failOpen(ERROR_INVALID_PARAMETER);
    }
    if ((flags & O_TRUNC) && !wr) {
        // Replacing a file's content needs write access on the host.
        flags = (flags & ~O_ACCMODE) | O_RDWR;
    }
    // The handles open on an existing file decide before anything of it
    // changes (a refused CREATE_ALWAYS truncates nothing).
    if (existed && disposition != CREATE_NEW && S_ISREG(stOld.st_mode) &&
        sharingViolation(stOld, access, share)) {
        return failOpen(ERROR_SHARING_VIOLATION);
    }
    const int fd = ::open(name.c_str(), flags, 0666);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT && !isDir(parentOf(name))) {
            return failOpen(ERROR_PATH_NOT_FOUND);
        }
        return failOpen(errnoToWin32(e));
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return failOpen(errnoToWin32(e));
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder is no file.
        ::close(fd);
        return failOpen(ERROR_ACCESS_DENIED);
    }
    Object obj{Object::HostFile};
    obj.access = access;
    obj.fd = fd;
    obj.share = share;
    obj.fileDev = static_cast<uint64_t>(st.st_dev);
    obj.fileIno = static_cast<uint64_t>(st.st_ino);
    HANDLE h = impl::addObject(obj);
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return h;
}

// The access an I/O control code asks of the handle it is sent on.
bool ioctlAccessOk(DWORD code, DWORD access) {
    const DWORD need = (code >> 14) & 3;
    if ((need & FILE_READ_ACCESS) && !(access & kReadRights)) {
        return false;
    }
    if ((need & FILE_WRITE_ACCESS) && !(access & kWriteRights)) {
        return false;
    }
    return true;
}

// Reports a finished device request the way the Win32 layer does: success,
// or failure with the translated error; a warning status still hands back
// the byte count.
BOOL finishIo(NTSTATUS st, ULONG cb, LPDWORD lpBytes) {
    if (NT_SUCCESS(st)) {
        if (lpBytes) {
            *lpBytes = cb;
        }
        return TRUE;
    }
    if (!NT_ERROR(st) && lpBytes) {
        *lpBytes = cb;
    }
    SetLastError(ntStatusToWin32(st));
    return FALSE;
}

// Looks up a device file for a control request: null with the last error
// set when the handle cannot take one.
std::optional<Object> ioctlTarget(HANDLE hDevice, DWORD code) {
    std::optional<Object> obj = impl::findObject(hDevice);
    if (!obj || obj->kind == Object::RegKey) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if (obj->kind != Object::DeviceFile) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return std::nullopt;
    }
    if (!ioctlAccessOk(code, obj->access)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return obj;
}

// Looks up a file for ReadFile or WriteFile (after clearing the caller's
// count and applying the call's faults): null with the last error set when
// the handle is no open file or lacks the rights.
std::optional<Object> transferTarget(Call call, HANDLE hFile, DWORD rights, LPDWORD lpcb) {
    if (lpcb) {
        *lpcb = 0;
    }
    if (std::optional<DWORD> fault = impl::enter(call)) {
        SetLastError(*fault);
        return std::nullopt;
    }
    std::optional<Object> obj = impl::findObject(hFile);
    if (!obj || obj->kind == Object::RegKey) {
        SetLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    if (!(obj->access & rights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return obj;
}

}  // namespace

struct PendingIoctl {
    qvsim::userio::Request* pr;
};

PendingIoctl* beginDeviceIoControl(HANDLE hDevice, DWORD code, LPVOID lpIn, DWORD cbIn, LPVOID lpOut,
                                   DWORD cbOut) {
    if (std::optional<DWORD> fault = impl::enter(Call::DeviceIoControl)) {
        SetLastError(*fault);
        return nullptr;
    }
    std::optional<Object> obj = ioctlTarget(hDevice, code);
    if (!obj) {
        return nullptr;
    }
    return new PendingIoctl{qvsim::userio::deviceControlBegin(obj->pFile, code, lpIn, cbIn, lpOut, cbOut)};
}

bool isDone(const PendingIoctl* pp) { return qvsim::userio::isDone(pp->pr); }

bool cancelIoctl(PendingIoctl* pp) { return qvsim::userio::cancel(pp->pr); }

BOOL finishDeviceIoControl(PendingIoctl* pp, LPDWORD lpBytesReturned) {
    ULONG cb = 0;
    const NTSTATUS st = qvsim::userio::wait(pp->pr, &cb);
    delete pp;
    return finishIo(st, cb, lpBytesReturned);
}

}  // namespace qvwin32

using namespace qvwin32;

extern "C" {

DWORD WINAPI GetLastError(void) { return tLastError; }

void WINAPI SetLastError(DWORD dwErrCode) { tLastError = dwErrCode; }

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                          DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) {
    if (std::optional<DWORD> fault = impl::enter(Call::CreateFileA)) {
        return failOpen(*fault);
    }
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        return failOpen(ERROR_INVALID_PARAMETER);
    }
    const std::string root = qvsim::userio::fsRoot();
    const PathTarget t = mapPath(lpFileName, root);
    switch (t.kind) {
    case PathTarget::Invalid:
        return failOpen(t.error);
    case PathTarget::File:
        return openHostFile(t, root, dwDesiredAccess, dwShareMode, dwCreationDisposition);
    case PathTarget::Device:
        break;
    }
    qvsim::userio::File* pf = nullptr;
    const NTSTATUS st = qvsim::userio::open(t.path.c_str(), &pf);
    if (!NT_SUCCESS(st) || pf == nullptr) {
        return failOpen(ntStatusToWin32(NT_SUCCESS(st) ? STATUS_UNSUCCESSFUL : st));
    }
    Object obj{Object::DeviceFile};
    obj.access = dwDesiredAccess;
    obj.pFile = pf;
    return impl::addObject(obj);
}

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED /*lpOverlapped*/) {
    if (std::optional<DWORD> fault = impl::enter(Call::DeviceIoControl)) {
        SetLastError(*fault);
        return FALSE;
    }
    std::optional<Object> obj = ioctlTarget(hDevice, dwIoControlCode);
    if (!obj) {
        return FALSE;
    }
    ULONG cb = 0;
    const NTSTATUS st = qvsim::userio::deviceControl(obj->pFile, dwIoControlCode, lpInBuffer, nInBufferSize,
                                                     lpOutBuffer, nOutBufferSize, &cb);
    return finishIo(st, cb, lpBytesReturned);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED /*lpOverlapped*/) {
    std::optional<Object> obj = transferTarget(Call::ReadFile, hFile, kReadRights, lpNumberOfBytesRead);
    if (!obj) {
        return FALSE;
    }
    if (obj->kind == Object::HostFile) {
        DWORD total = 0;
        auto* p = static_cast<char*>(lpBuffer);
        while (total < nNumberOfBytesToRead) {
            const ssize_t n = ::read(obj->fd, p + total, nNumberOfBytesToRead - total);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                SetLastError(ERROR_READ_FAULT);
                return FALSE;
            }
            if (n == 0) {
                break;
            }
            total += static_cast<DWORD>(n);
        }
        if (lpNumberOfBytesRead) {
            *lpNumberOfBytesRead = total;
        }
        return TRUE;
    }
    ULONG cb = 0;
    const NTSTATUS st = qvsim::userio::read(obj->pFile, lpBuffer, nNumberOfBytesToRead, &cb);
    if (st == STATUS_END_OF_FILE) {
        // A synchronous read at the end succeeds with 0 bytes.
        return TRUE;
    }
    return finishIo(st, cb, lpNumberOfBytesRead);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED /*lpOverlapped*/) {
    std::optional<Object> obj = transferTarget(Call::WriteFile, hFile, kWriteRights, lpNumberOfBytesWritten);
    if (!obj) {
        return FALSE;
    }
    if (obj->kind != Object::HostFile) {
        // The kernel stand-in's boundary carries no write request.
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    DWORD total = 0;
    const auto* p = static_cast<const char*>(lpBuffer);
    while (total < nNumberOfBytesToWrite) {
        const ssize_t n = ::write(obj->fd, p + total, nNumberOfBytesToWrite - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT);
            if (lpNumberOfBytesWritten) {
                *lpNumberOfBytesWritten = total;
            }
            return FALSE;
        }
        total += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) {
        *lpNumberOfBytesWritten = total;
    }
    return TRUE;
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    if (std::optional<DWORD> fault = impl::enter(Call::CloseHandle)) {
        SetLastError(*fault);
        return FALSE;
    }
    std::optional<Object> obj = impl::removeObject(hObject);
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    switch (obj->kind) {
    case Object::DeviceFile:
        qvsim::userio::close(obj->pFile);
        break;
    case Object::HostFile:
        ::close(obj->fd);
        break;
    case Object::RegKey:
        qvsim::userio::regCloseKey(obj->hReg);
        break;
    }
    return TRUE;
}

}  // extern "C"
