// The input file of TvOutFile: a stream buffer that reads a file through
// the Win32 file interface (so that a Windows path reaches the file it
// names), in binary.
#pragma once

#include <streambuf>

#include "plat_user.h"

class FileSourcebuf : public std::streambuf {
public:
    enum { C_BUF = 512 };
    // What underflow throws when a read fails.
    struct ReadError {};

    // Opens szPath for reading; isOpen() tells whether it did.
    explicit FileSourcebuf(const char* szPath);
    FileSourcebuf(const FileSourcebuf&) = delete;
    FileSourcebuf& operator=(const FileSourcebuf&) = delete;
    ~FileSourcebuf() override;

    bool isOpen() const { return _h != INVALID_HANDLE_VALUE; }

protected:
    // A read that fails throws ReadError, which the stream that reads
    // turns into its bad state (std::istream catches what its buffer
    // throws): a read error never looks like the end of the file.
    int_type underflow() override;

private:
    HANDLE _h;
    char _mpch[C_BUF];
};
