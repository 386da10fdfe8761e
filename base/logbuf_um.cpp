/*
 * Implements the line log's folding. put() cuts the incoming bytes into lines and hands each one
 * to processLine(). processLine() either advances the active repeat matcher, starts a matcher when
 * the line occurs in the history, or stores the line and writes it. flush() ends a matcher: it
 * writes the swallowed lines of an unfinished pass and, after at least one complete repetition,
 * the summary line, which also empties the history. _prg points at _rg only while a matcher is
 * active, and addLine() asserts that it is null.
 */
#include "logbuf.h"

#include <cstring>
#include <vector>

#include "qvassert.h"

namespace QVdepHivro100 {

namespace {
// The end-of-file value of the char traits; writeLine() and flush() return it when the buffer
// below takes fewer bytes than asked, and drain() passes it on.
const int EOF_LOG = std::char_traits<char>::eof();
}

Logbuf::Logbuf(std::streambuf* psbDown, int c)
    : downbuf(psbDown), _cLines(static_cast<uint32_t>(c)), _rg(), _prg(nullptr), _fFinished(false) {}

Logbuf::~Logbuf() { finish(); }

void Logbuf::finish() {
    if (_fFinished)
        return;
    // The flag is set before any work, so after a derived destructor has called finish() the base
    // destructor's call does nothing.
    _fFinished = true;
    sync();
    drain();
}

void Logbuf::logPrefix(std::streambuf*) {}

int Logbuf::put(const char* pchBase, int c) {
    const char* pch = pchBase;
    // A negative count is taken as no bytes, yet c itself is still returned.
    const char* pchLim = pchBase + (c > 0 ? c : 0);
    while (pch < pchLim) {
        const char* pchNl =
            static_cast<const char*>(std::memchr(pch, '\n', static_cast<size_t>(pchLim - pch)));
        if (!pchNl) {
            _sgCur.append(pch, pchLim);
            break;
        }
        // The newline stays part of the line, so comparisons and writes include it; text after the
        // last newline waits in _sgCur.
        _sgCur.append(pch, pchNl + 1);
        pch = pchNl + 1;
        std::string sgLine;
        // The swap leaves _sgCur empty for the next line before processLine() runs.
        sgLine.swap(_sgCur);
        processLine(sgLine);  // failures below are not reported to the writer
    }
    return c;
}

int Logbuf::drain() { return processLine(std::string()); }

int Logbuf::processLine(const std::string& sgLine) {
    if (_prg) {
        // Example: history A,B and incoming B starts Range{1,2,2}. On the next line _pCur equals
        // _pEnd, so _cMatch becomes 1, _cRep 1 and _pCur goes back to 1.
        if (_prg->_pCur == _prg->_pEnd) {  // one more complete repetition
            _prg->_cMatch = static_cast<uint32_t>(_prg->_pEnd - _prg->_pFirst);
            ++_prg->_cRep;
            _prg->_pCur = _prg->_pFirst;
        }
        if (sgLine == _dqsgLines[_prg->_pCur]) {
            ++_prg->_pCur;
            return 0;
        }
        // When the buffer below refuses bytes the matcher is dropped and
        // nothing more is written for this line.
        if (flush() == EOF_LOG)
            return EOF_LOG;
    } else {
        // The scan runs from newest to oldest, so the latest occurrence wins; with history A,B,C
        // an incoming B gives Range{1,2,3}, and the block B,C must then repeat.
        for (size_t i = _dqsgLines.size(); i-- > 0;) {
            if (_dqsgLines[i] == sgLine) {
                _rg = Range{i, i + 1, _dqsgLines.size(), 0, 0};
                _prg = &_rg;
                return 0;
            }
        }
    }
    // Reached when nothing matched, or after flush() ended a broken repetition; then the line
    // enters the history and is written.
    addLine(sgLine);
    return writeLine(sgLine);
}

void Logbuf::addLine(const std::string& sgLine) {
    if (!_cLines)
        return;
    QV_ASSERT(!prg(), "logbuf");
    if (_dqsgLines.size() >= _cLines)
        _dqsgLines.pop_front();
    _dqsgLines.push_back(sgLine);
}

int Logbuf::writeLine(const std::string& sgLine) {
    logPrefix(psbDown());
    std::streamsize cb = static_cast<std::streamsize>(sgLine.size());
    return psbDown()->sputn(sgLine.data(), cb) == cb ? 0 : EOF_LOG;
}

int Logbuf::flush() {
    if (!_prg)
        return 0;
    // A copy, because _prg is cleared and the history may change below.
    Range rg = *_prg;
    // The swallowed lines of the unfinished pass.
    for (size_t i = rg._pFirst; i < rg._pCur; ++i) {
        if (writeLine(_dqsgLines[i]) == EOF_LOG) {
            _prg = nullptr;
            return EOF_LOG;
        }
    }
    int r = 0;
    if (rg._cRep) {
        // For example, a two-line block seen three more times gives "last 2 lines repeated 3
        // times".
        std::string sg = rg._cMatch == 1 ? "last line" : "last " + std::to_string(rg._cMatch) + " lines";
        sg += " repeated " + std::to_string(rg._cRep) + " times\n";
        logPrefix(psbDown());
        std::streamsize cb = static_cast<std::streamsize>(sg.size());
        if (psbDown()->sputn(sg.data(), cb) != cb)
            r = EOF_LOG;
        psbDown()->pubsync();
        _dqsgLines.clear();
    }
    // Cleared before the addLine() calls, which assert that no matcher is active.
    _prg = nullptr;
    if (!rg._cRep) {
        // The lines just written join the history (adding may drop old lines,
        // so take copies first).
        std::vector<std::string> vsg(_dqsgLines.begin() + static_cast<std::ptrdiff_t>(rg._pFirst),
                                     _dqsgLines.begin() + static_cast<std::ptrdiff_t>(rg._pCur));
        for (const std::string& sg : vsg)
            addLine(sg);
    }
    return r;
}

}  // namespace QVdepHivro100
