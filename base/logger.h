// Logging core (user mode only): named loggers form a tree, a process-wide
// core decides for each logger which levels are enabled and formats the
// records. The default core writes every record to standard error as
// "LOG:<level>:<name>:<text>".
//
// Writing a record: rc = core->openRecordLvl(logger, level); rc->puts(...)
// or rc->printf(...); core->flushRecord(rc). The core owns one record, so a
// record must be flushed before the next is opened. No locks: the Mutex
// class stands where a build with threads would lock.
#pragma once

#ifndef QV_KERNEL

namespace QVdepHivro100 {

class Core;
class Logger;

class Record {
public:
    enum { CCH_TEXT = 256 };

    Record() : _plo(nullptr), _iLvl(0), _mpch() {}

    // The text becomes sz, cut to 255 characters.
    void puts(const char* sz);
    // The text becomes the formatted result, cut to 255 characters.
    void printf(const char* szFmt, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    const Logger* plo() const { return _plo; }
    int iLvl() const { return _iLvl; }
    const char* text() const { return _mpch; }

private:
    friend class Core;
    const Logger* _plo;
    int _iLvl;
    char _mpch[CCH_TEXT];
};

// Attribute storage of a logger, kept for the core's use.
struct Attr {
    const char* _szKey;
    const void* _pv;
};
enum { C_ATTR = 4 };
typedef Attr Attrs[C_ATTR];

class Logger {
public:
    // Takes the current core from pHivroCore; with a name and a core the
    // core configures the logger (init).
    Logger(const char* szId, const Logger* ploPar);
    // The core's fini, if the logger has a core.
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    const char* szId() const { return _szId; }
    Core* pco() const { return _pco; }
    const Logger* ploPar() const { return _ploPar; }
    int fMask() const { return _fMask; }
    void* phd() const { return _phd; }

    // Writes the names from the root down to this logger into ppchPath,
    // stopping at ppchLim (names that do not fit are left out); returns the
    // position after the last name written.
    const char** getIdPath(const char** ppchPath, const char** ppchLim) const;

private:
    friend class Core;
    const char* _szId;  // not owned
    Core* _pco;
    Attrs _ats;
    const Logger* _ploPar;  // null for a root
    int _fMask;             // enabled levels, set by the core
    void* _phd;             // for the core's use
};

class Core {
public:
    enum { C_PATH = 16 };

    explicit Core(int iLogDefault = 0) : _iLogDefault(iLogDefault) {}
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // The core's own record, set to plo, iLvl and empty text. Does not test
    // the level against the logger's mask.
    virtual Record* openRecordLvl(const Logger* plo, int iLvl);
    // Writes the record as one line to standard error and flushes it; prc
    // must be the core's own record.
    virtual void flushRecord(Record* prc);
    // Sets the logger's mask from its name path (at most 16 names) and clears
    // its core data.
    virtual void init(Logger* plo);
    virtual void fini(Logger* plo);
    // The level mask for a logger with this name path; the default gives
    // _iLogDefault to every path.
    virtual int getConfig(const char** ppch, const char** ppchLim);
    // Declared after the five operations, so that they keep the first slots
    // of the virtual table.
    virtual ~Core();

protected:
    int _iLogDefault;
    Record _rc;
};

}  // namespace QVdepHivro100

// The process-wide current core; null at load, set by the host program
// before it creates loggers. Exported under this plain name.
extern "C" QVdepHivro100::Core* pHivroCore;

namespace QVdepSynch100 {

// Stands where a build with threads would lock; does nothing.
class Mutex {
public:
    Mutex() {}
    virtual void lock() {}
    virtual void unlock() {}
    virtual ~Mutex() {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
};

}  // namespace QVdepSynch100

#endif  // QV_KERNEL
