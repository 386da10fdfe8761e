// The call log of the application libraries: a text file that traces every
// call a library receives and every status it publishes, for diagnosing an
// application together with the driver.
//
// Tracing is switched on by the file's existence when the library loads
// (the diagnostic utility writes its report into that file, so running it
// once switches tracing on at the next load). The pieces:
//   - FileSinkbuf: the file, a text file opened for appending and shared
//     for reading and writing with other processes; a write that fails is
//     lost silently, the calls go on unaffected;
//   - LogbufTs: the line log (repeat folding, 8 lines of history) whose
//     every file line starts with the tick count, 7 digits padded with '0',
//     and a blank;
//   - CallLog: owns the file, the line log and the unit-buffered log stream
//     over it, from process attach to process detach.
// The line formats of the calls are in callline.h. Nothing here depends on
// the rest of the API library, so the legacy API library links it too.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "logbuf.h"
#include "plat_user.h"

// An unbuffered output stream buffer on a Win32 file opened for appending.
// A text file ends its lines as Windows text files do (a line feed is
// written as carriage return and line feed); a binary file takes the bytes
// as they are.
class FileSinkbuf : public std::streambuf {
public:
    enum Mode { TEXT, BINARY };

    // Opens (or creates) szPath for appending; isOpen() tells whether it did.
    explicit FileSinkbuf(const char* szPath, Mode eMode = TEXT);
    FileSinkbuf(const FileSinkbuf&) = delete;
    FileSinkbuf& operator=(const FileSinkbuf&) = delete;
    ~FileSinkbuf() override;

    bool isOpen() const { return _h != INVALID_HANDLE_VALUE; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* pch, std::streamsize n) override;

private:
    bool write(const char* pch, DWORD cb);

    HANDLE _h;
    Mode _eMode;
};

// The line log of the call log: each file line, repeat summaries included,
// starts with the tick count of the system.
class LogbufTs : public QVdepHivro100::Logbuf {
public:
    LogbufTs(std::streambuf* psbDown, int cLines);
    // Writes the pending repetition and the last prefix with this class's
    // prefix (the base destructor could not).
    ~LogbufTs() override;

    // The tick count (GetTickCount) in decimal, right-aligned in 7
    // characters padded with '0' (more digits in full), then a blank.
    void logPrefix(std::streambuf* psb) override;
};

class CallLog {
public:
    enum { C_HISTORY = 8 };  // lines of history for repeat folding

    CallLog() = default;
    CallLog(const CallLog&) = delete;
    CallLog& operator=(const CallLog&) = delete;
    ~CallLog() { close(); }

    // Starts logging into szPath: the file, the line log and the
    // unit-buffered log stream. Logging is on afterwards even when the file
    // cannot be opened for writing (its lines are then lost).
    void open(const char* szPath);
    // The log stream; null while logging is off.
    std::ostream* stream() const { return _pos; }
    bool isOn() const { return _pos != nullptr; }

    // Called by close() while the stream still exists, so that whatever
    // keeps the stream's address (boards, bus clients) can forget it before
    // the stream goes.
    using DropHook = void (*)();
    void setDropHook(DropHook pfn) { _pfnDrop = pfn; }

    // Ends logging: the holders forget the stream, then the stream, the
    // line log (which writes a pending repeat summary) and the file go, in
    // this order. Nothing is logged afterwards.
    void close();

private:
    std::unique_ptr<FileSinkbuf> _psbFile;
    std::unique_ptr<LogbufTs> _plb;
    std::unique_ptr<std::ostream> _posOwned;
    std::ostream* _pos = nullptr;  // what stream() hands out
    DropHook _pfnDrop = nullptr;
};

// True when szPath names a file that can be opened for reading (shared for
// reading and writing): the switch-on test of the call log.
bool logFileExists(const char* szPath);

// The path of the API library's log file: the value of USERPROFILE followed
// by "\buswatch.log", however long the value is; "buswatch.log" (in the
// current directory) when USERPROFILE cannot be read, with *pfNoProfile set.
std::string userLogPath(bool* pfNoProfile);

// The name of the log file.
extern const char SZ_LOG_FILE[];
