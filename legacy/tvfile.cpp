/*
 * Reads a file through a Win32 handle into a 512-byte get area, refilled by underflow; the handle
 * is closed only when it opened.
 */
#include "tvfile.h"

FileSourcebuf::FileSourcebuf(const char* szPath)
    : _h(CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr)) {}

FileSourcebuf::~FileSourcebuf() {
    if (isOpen()) {
        CloseHandle(_h);
    }
}

std::streambuf::int_type FileSourcebuf::underflow() {
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    if (!isOpen()) {
        return traits_type::eof();
    }
    DWORD cb = 0;
    // A failed read throws; a read of zero bytes is the end.
    if (!ReadFile(_h, _mpch, sizeof _mpch, &cb, nullptr)) {
        throw ReadError();
    }
    if (cb == 0) {
        return traits_type::eof();
    }
    setg(_mpch, _mpch, _mpch + cb);
    return traits_type::to_int_type(*gptr());
}
