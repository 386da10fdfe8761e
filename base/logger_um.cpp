/*
 * A default logging core and the objects it serves. A logger takes the current core when it is
 * built and has it compute the logger's level mask from the names of its ancestors. A record is
 * filled by puts() or printf() and written by flushRecord() as one line on standard error.
 */
#include "logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "qvassert.h"

extern "C" {
QVdepHivro100::Core* pHivroCore = nullptr;
}

namespace QVdepHivro100 {

void Record::puts(const char* sz) {
    // strncpy() leaves no terminator when sz has 255 or more characters, so the next line sets the
    // last byte.
    std::strncpy(_mpch, sz, CCH_TEXT - 1);
    _mpch[CCH_TEXT - 1] = 0;
}

void Record::printf(const char* szFmt, ...) {
    va_list va;
    va_start(va, szFmt);
    // vsnprintf() cuts the text to fit CCH_TEXT, terminator included.
    std::vsnprintf(_mpch, CCH_TEXT, szFmt, va);
    va_end(va);
}

Logger::Logger(const char* szId, const Logger* ploPar)
    : _szId(szId), _pco(pHivroCore), _ats(), _ploPar(ploPar), _fMask(0), _phd(nullptr) {
    if (_szId && _pco)
        _pco->init(this);
}

Logger::~Logger() {
    if (_pco)
        _pco->fini(this);
}

const char** Logger::getIdPath(const char** ppchPath, const char** ppchLim) const {
    // The recursion writes the root first: for logger b under a, the path is a, b.
    const char** ppch = _ploPar ? _ploPar->getIdPath(ppchPath, ppchLim) : ppchPath;
    if (ppch < ppchLim)
        *ppch++ = _szId;
    return ppch;
}

Core::~Core() {}

Record* Core::openRecordLvl(const Logger* plo, int iLvl) {
    _rc._plo = plo;
    _rc._iLvl = iLvl;
    _rc._mpch[0] = 0;
    return &_rc;
}

void Core::flushRecord(Record* prc) {
    // clang-format off
    QV_ASSERT(prc==&_rc, "logger");
    // clang-format on
    const char* szId = prc->_plo && prc->_plo->szId() ? prc->_plo->szId() : "";
    std::fprintf(stderr, "LOG:%d:%s:%s\n", prc->_iLvl, szId, prc->_mpch);
    std::fflush(stderr);
}

void Core::init(Logger* plo) {
    // Slots after the last name stay null, and getConfig() is given the whole 16-slot range.
    const char* mppch[C_PATH] = {};
    plo->getIdPath(mppch, mppch + C_PATH);
    plo->_fMask = getConfig(mppch, mppch + C_PATH);
    plo->_phd = nullptr;
}

void Core::fini(Logger*) {}

int Core::getConfig(const char**, const char**) { return _iLogDefault; }

}  // namespace QVdepHivro100
