// The line log (user mode only): a downbuf that writes whole lines to the
// stream buffer below and folds repetitions.
//
// Each complete line is compared with a history of the last lines written.
// When the incoming lines repeat a line or a block of lines of the history,
// they are swallowed, and once the repetition ends one summary line is
// written instead: "last line repeated K times" or "last N lines repeated K
// times". A repetition broken off part-way writes the swallowed lines of the
// unfinished pass first. The summary empties the history.
//
// logPrefix() writes a prefix before every line, summary lines included.
// Because a base destructor cannot reach a derived class's logPrefix(), a
// class that overrides it calls finish() in its own destructor, so that the
// lines written at the end carry its prefix too.
#pragma once

#ifndef QV_KERNEL

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "udbuf.h"

namespace QVdepHivro100 {

class Logbuf : public downbuf {
public:
    // The repeat matcher: positions (indexes) in the history.
    struct Range {
        size_t _pFirst;    // first line of the repeated block
        size_t _pCur;      // the line the next incoming line must equal
        size_t _pEnd;      // end of the block
        uint32_t _cRep;    // complete repetitions seen
        uint32_t _cMatch;  // lines of the block, once a repetition completed
    };

    // c: number of history lines; 0 turns folding off.
    Logbuf(std::streambuf* psbDown, int c);
    // finish(), unless a derived destructor already did.
    ~Logbuf() override;

    // Takes the bytes; each newline ends a line, which is processed. Always
    // returns c: the log never fails towards the writer.
    int put(const char* pchBase, int c) override;
    // Writes the prefix of a line into psb; the base writes nothing.
    virtual void logPrefix(std::streambuf* psb);

    // Processes an empty line: ends a pending repetition, then writes the
    // prefix followed by no text. 0, or end-of-file when writing failed.
    int drain();
    // Ends a pending repetition. 0, or end-of-file when writing failed.
    int flush();
    // Once only: sync(), then drain(). Bytes after the last newline are lost.
    void finish();

    const Range* prg() const { return _prg; }
    const std::deque<std::string>& lines() const { return _dqsgLines; }

private:
    int processLine(const std::string& sgLine);
    void addLine(const std::string& sgLine);
    int writeLine(const std::string& sgLine);

    uint32_t _cLines;
    std::deque<std::string> _dqsgLines;  // history, oldest first
    std::string _sgCur;                  // the line being assembled
    Range _rg;
    Range* _prg;  // &_rg while a matcher is active
    bool _fFinished;
};

}  // namespace QVdepHivro100

#endif  // QV_KERNEL
