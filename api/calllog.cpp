/*
 * Builds and tears down the call log's output chain. CallLog::open stacks a FileSinkbuf on the log
 * file, a LogbufTs line log writing into it, and a unit-buffered ostream over the line log.
 * close() runs the drop hook and then destroys these in the reverse order. FileSinkbuf hands every
 * write straight to WriteFile, turning '\n' into "\r\n" in text mode. logFileExists and
 * userLogPath provide the switch-on test and the file path.
 */
#include "calllog.h"

#include <cstdio>
#include <vector>

const char SZ_LOG_FILE[] = "buswatch.log";

// ---------------------------------------------------------------- FileSinkbuf

FileSinkbuf::FileSinkbuf(const char* szPath, Mode eMode)
    : _h(CreateFileA(szPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr)),
      _eMode(eMode) {}

FileSinkbuf::~FileSinkbuf() {
    // The handle is closed only when CreateFileA succeeded.
    if (isOpen()) {
        CloseHandle(_h);
    }
}

std::streambuf::int_type FileSinkbuf::overflow(int_type ch) {
    // An eof argument carries no character; returning not_eof reports success, so the stream is
    // not failed.
    if (traits_type::eq_int_type(ch, traits_type::eof())) {
        return traits_type::not_eof(ch);
    }
    const char c = traits_type::to_char_type(ch);
    // A single character goes through xsputn so that text-mode line-feed conversion applies to it
    // as well.
    return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize FileSinkbuf::xsputn(const char* pch, std::streamsize n) {
    if (!isOpen() || n <= 0) {
        return 0;
    }
    if (_eMode == BINARY) {
        return write(pch, static_cast<DWORD>(n)) ? n : 0;
    }
    // Text: each line feed goes out as carriage return and line feed.
    const char* pchLim = pch + n;
    // Splits the input at each '\n': "ab\ncd" becomes "ab", "\r\n", "cd", and the function returns
    // 5. On a failed write it returns how many input bytes were fully written.
    for (const char* pchRun = pch; pchRun < pchLim;) {
        const char* pchNl = pchRun;
        while (pchNl < pchLim && *pchNl != '\n') {
            ++pchNl;
        }
        // An empty run is skipped, so "\n\n" writes only two "\r\n" pairs.
        if (pchNl > pchRun && !write(pchRun, static_cast<DWORD>(pchNl - pchRun))) {
            return pchRun - pch;
        }
        if (pchNl == pchLim) {
            break;
        }
        if (!write("\r\n", 2)) {
            return pchNl - pch;
        }
        pchRun = pchNl + 1;
    }
    return n;
}

bool FileSinkbuf::write(const char* pch, DWORD cb) {
    DWORD cbDone = 0;
    // A short write counts as a failure, just like an error.
    return WriteFile(_h, pch, cb, &cbDone, nullptr) && cbDone == cb;
}

// ---------------------------------------------------------------- LogbufTs

LogbufTs::LogbufTs(std::streambuf* psbDown, int cLines) : Logbuf(psbDown, cLines) {}

// Called here, where the object is still a LogbufTs, so that the last output goes through this
// class's logPrefix.
LogbufTs::~LogbufTs() { finish(); }

void LogbufTs::logPrefix(std::streambuf* psb) {
    char sz[16];
    // Tick 1234 gives "0001234 ". A 32-bit tick has at most 10 digits, so 16 bytes hold the
    // digits, the blank and the terminator.
    const int cch = std::snprintf(sz, sizeof sz, "%07lu ", static_cast<unsigned long>(GetTickCount()));
    psb->sputn(sz, cch);
}

// ---------------------------------------------------------------- CallLog

void CallLog::open(const char* szPath) {
    // An earlier log is closed first, which runs the drop hook before its stream goes.
    close();
    _psbFile = std::make_unique<FileSinkbuf>(szPath);
    // The file buffer is built before the line log, which keeps a raw pointer to it.
    _plb = std::make_unique<LogbufTs>(_psbFile.get(), C_HISTORY);
    _posOwned = std::make_unique<std::ostream>(_plb.get());
    // With unitbuf, the stream flushes into the line log after each output operation.
    _posOwned->setf(std::ios::unitbuf);
    _pos = _posOwned.get();
}

void CallLog::close() {
    if (!_pos) {
        return;
    }
    if (_pfnDrop) {
        _pfnDrop();
    }
    // Cleared before the resets, so stream() already returns null while the chain is being
    // destroyed.
    _pos = nullptr;
    _posOwned.reset();
    _plb.reset();
    _psbFile.reset();
}

// ---------------------------------------------------------------- switch-on

bool logFileExists(const char* szPath) {
    HANDLE h = CreateFileA(szPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Any open failure, such as a missing file or denied access, reads as "does not exist".
    if (h == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(h);
    return true;
}

std::string userLogPath(bool* pfNoProfile) {
    static const char szVar[] = "USERPROFILE";
    *pfNoProfile = false;
    // The value may change between asking for its size and reading it: ask
    // again until it fits.
    DWORD cch = GetEnvironmentVariableA(szVar, nullptr, 0);
    // The size query counts the terminator, and a successful read does not: a 12-character value
    // gives cch 13 and cchGot 12.
    while (cch != 0) {
        std::vector<char> buf(cch);
        const DWORD cchGot = GetEnvironmentVariableA(szVar, buf.data(), cch);
        if (cchGot == 0) {
            break;
        }
        if (cchGot < cch) {
            return std::string(buf.data(), cchGot) + "\\" + SZ_LOG_FILE;
        }
        // The value grew between the two reads, so the loop retries with the new size.
        cch = cchGot;
    }
    *pfNoProfile = true;
    return SZ_LOG_FILE;
}
