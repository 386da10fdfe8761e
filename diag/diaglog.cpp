// The diagnostic report's environment values, log path and log file.
#include "diaglog.h"

std::optional<std::string> diagEnvValue(const char* szName) {
    char sz[256];
    // On success the length without the NUL; when the value does not fit,
    // the room it needs; 0 when the variable is missing or empty.
    const DWORD cch = GetEnvironmentVariableA(szName, sz, sizeof sz);
    // GetEnvironmentVariableA returns the size it needs, counting the NUL, when the buffer is too
    // small. A 256-character value needs 257, so cch >= 256 marks it unavailable rather than cut.
    if (cch == 0 || cch >= sizeof sz)
        return std::nullopt;
    return std::string(sz, cch);
}

std::string diagLogPath(bool* pfProfile) {
    std::optional<std::string> sProfile = diagEnvValue("USERPROFILE");
    *pfProfile = sProfile.has_value();
    if (!sProfile)
        return "buswatch.log";
    return *sProfile + "\\buswatch.log";
}

DiagFileBuf::~DiagFileBuf() { close(); }

bool DiagFileBuf::create(const std::string& sPath) {
    // Any file held before is flushed and closed first. The failure flag is then cleared, so the
    // new file starts writable.
    close();
    _fFailed = false;
    _h = CreateFileA(sPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    return _h != INVALID_HANDLE_VALUE;
}

void DiagFileBuf::close() {
    if (_h == INVALID_HANDLE_VALUE)
        return;
    // Buffered bytes are written before the handle is closed; a failure of that last write goes
    // unreported.
    flushBuffer();
    CloseHandle(_h);
    _h = INVALID_HANDLE_VALUE;
}

bool DiagFileBuf::flushBuffer() {
    if (_cBuf == 0)
        return !_fFailed;
    if (!_fFailed && _h != INVALID_HANDLE_VALUE) {
        DWORD cb = 0;
        if (!WriteFile(_h, _mpBuf, static_cast<DWORD>(_cBuf), &cb, nullptr) || cb != _cBuf)
            _fFailed = true;
    }
    // The buffer is emptied even when the write failed, so lost bytes are dropped and never
    // retried.
    _cBuf = 0;
    return !_fFailed;
}

bool DiagFileBuf::put(char ch) {
    if (_h == INVALID_HANDLE_VALUE || _fFailed)
        return false;
    // Room for the longest translation, CR LF.
    if (_cBuf + 2 > sizeof _mpBuf && !flushBuffer())
        return false;
    // With 1022 bytes buffered, a newline's CR and LF take the last two bytes. With 1023 buffered,
    // the check above flushes first, so a CR LF pair is never split across writes.
    if (ch == '\n')
        _mpBuf[_cBuf++] = '\r';
    _mpBuf[_cBuf++] = ch;
    return true;
}

DiagFileBuf::int_type DiagFileBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(ch) : traits_type::eof();
    return put(traits_type::to_char_type(ch)) ? ch : traits_type::eof();
}

std::streamsize DiagFileBuf::xsputn(const char* pch, std::streamsize cch) {
    std::streamsize i = 0;
    // Stops at the first byte put refuses and returns the count taken, which makes the stream go
    // bad.
    for (; i < cch; ++i) {
        if (!put(pch[i]))
            break;
    }
    return i;
}

// Fails when no file is open, so a stream over a buffer whose create failed goes bad on flush.
int DiagFileBuf::sync() { return _h != INVALID_HANDLE_VALUE && flushBuffer() ? 0 : -1; }
