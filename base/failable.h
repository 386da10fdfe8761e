// Status objects: a state, an error number and a constant text, recorded by
// every class that can fail instead of throwing.
//
// Failable is the plain status; Failables adds a bounded copy of up to five
// causes (the status of the object whose failure caused this one, its own
// cause, and so on), so a failure reported several layers up still shows the
// failure underneath it. Both are plain copyable values: no virtual
// functions, no allocation, nothing owned.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QV_KERNEL
#include <iosfwd>
#endif

// The Windows headers define E_FAIL as an HRESULT macro; it would replace the
// enumerator below. Nothing in this system uses the HRESULT.
#ifdef E_FAIL
#undef E_FAIL
#endif

namespace QVdepHivro100 {

class Failable {
public:
    enum StatE : int32_t {
        E_OK = 0,    // good
        E_FAIL = 1,  // the last operation failed; the next may try again
        E_BAD = 2,   // unusable; sticky across entry()
        E_NEXT = 4,  // a further state: neither good nor failed
    };

    Failable() : _iErr(0), _szErr(nullptr), _eStat(E_OK) {}
    // A failed status (E_FAIL) with text sz and number i.
    Failable(const char* sz, int i) : _iErr(i), _szErr(sz), _eStat(E_FAIL) {}

    // Called at the start of every public operation of a failable object:
    // true (and nothing changed) when the status is E_BAD, else the status is
    // reset to good and the result is false.
    bool entry();

    Failable& setStat(StatE eStat, const char* sz, int i);
    Failable& setStat(const Failable& fa);
    Failable& setFailed(const char* sz, int i) { return setStat(E_FAIL, sz, i); }
    Failable& setBad(const char* sz, int i) { return setStat(E_BAD, sz, i); }

    bool isGood() const { return _eStat == E_OK; }
    bool isFail() const { return (_eStat & (E_FAIL | E_BAD)) != 0; }
    // Null when failed, so that a status object can be tested in a condition.
    operator const void*() const { return isFail() ? nullptr : this; }

    // "stat=%x (%s %d)" with "-nil-" for a null text; writes at most cb bytes
    // including the terminating NUL (a longer result is cut).
    void print(char* pch, unsigned cb) const;

    int iErr() const { return _iErr; }
    const char* szErr() const { return _szErr; }
    StatE eStat() const { return _eStat; }

protected:
    int32_t _iErr;       // source line or operating-system error code
    const char* _szErr;  // source unit or short message; not owned
    StatE _eStat;
};

class Failables : public Failable {
public:
    enum { C_CAUSE_MAX = 5 };

    Failables() : _c(0) {}

    // With pfa, the cause list becomes that one status; then the own status
    // is set. A null pfa keeps the cause list.
    Failables& set(StatE e, const char* sz, int i, const Failable* pfa);
    // With pfa, the cause list becomes pfa's own status followed by pfa's
    // causes (the oldest one dropped when there are more than five); then the
    // own status is set. A null pfa keeps the cause list.
    Failables& set(StatE e, const char* sz, int iErr, const Failables* pfa);
    Failables& set(StatE e, const char* sz, int iErr, std::nullptr_t) {
        return set(e, sz, iErr, static_cast<const Failables*>(nullptr));
    }
    Failables& setFailed(const char* sz, int i, const Failables* pfa = nullptr) {
        return set(E_FAIL, sz, i, pfa);
    }
    Failables& setBad(const char* sz, int i, const Failables* pfa = nullptr) {
        return set(E_BAD, sz, i, pfa);
    }
    // No causes, own status good.
    void clear();

    int c() const { return _c; }
    // Cause i (0 = direct cause); meaningful for i < c().
    const Failable& cause(int i) const { return _mpfa[i]; }

protected:
    int32_t _c;                   // recorded causes, 0 to 5
    Failable _mpfa[C_CAUSE_MAX];  // index 0 the direct cause, higher = older
};

#ifndef QV_KERNEL
// "stat=" good|fail|bad|<hex state> " (" text ") " <decimal number>; the
// stream is left in decimal mode.
std::ostream& operator<<(std::ostream& os, const Failable& fa);
// The own status, then ", " and each recorded cause in index order.
std::ostream& operator<<(std::ostream& os, const Failables& fas);
#endif

}  // namespace QVdepHivro100
