// The diagnostic report's files: reading an environment variable that holds
// a folder, the log file's path, and a stream buffer that writes a text file
// through a Win32 file handle, shared with other readers and writers (the API
// library checks for the same file when it loads). Lines end with CR LF in
// the file, as in every Windows text file; "\n" is what the report writes.
#pragma once

#include <optional>
#include <streambuf>
#include <string>

#include "plat_user.h"

// The value of an environment variable, read into a buffer of 256
// characters. A variable that is missing, empty or does not fit that buffer
// (256 characters or more) is unavailable: never a shortened value.
std::optional<std::string> diagEnvValue(const char* szName);

// The report's log file: "buswatch.log" in the folder that USERPROFILE names,
// or in the current directory when USERPROFILE is unavailable (*pfProfile
// then false).
std::string diagLogPath(bool* pfProfile);

// An output stream buffer over a file created (or truncated) for writing.
// When the file could not be created, or a write fails, whatever is written
// is lost and the stream that uses the buffer goes bad.
class DiagFileBuf : public std::streambuf {
public:
    DiagFileBuf() = default;
    ~DiagFileBuf() override;
    DiagFileBuf(const DiagFileBuf&) = delete;
    DiagFileBuf& operator=(const DiagFileBuf&) = delete;

    // Creates or truncates the file; false (GetLastError tells why) when it
    // cannot be created.
    bool create(const std::string& sPath);
    bool isOpen() const { return _h != INVALID_HANDLE_VALUE; }
    // Writes what is buffered and closes the file.
    void close();

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* pch, std::streamsize cch) override;
    int sync() override;

private:
    bool put(char ch);
    bool flushBuffer();

    HANDLE _h = INVALID_HANDLE_VALUE;
    bool _fFailed = false;
    size_t _cBuf = 0;
    char _mpBuf[1024] = {};
};
