#include "failable.h"

namespace QVdepHivro100 {

namespace {

// Bounded text output into a caller's buffer: keeps room for the NUL and
// silently cuts what does not fit. Used instead of snprintf so that the code
// also runs where no C runtime is linked.
class BoundedText {
public:
    BoundedText(char* pch, unsigned cb) : _pch(pch), _cb(cb), _i(0) {}
    ~BoundedText() {
        if (_cb)
            _pch[_i] = 0;
    }
    void ch(char c) {
        if (_cb && _i + 1 < _cb)
            _pch[_i++] = c;
    }
    void str(const char* sz) {
        while (*sz)
            ch(*sz++);
    }
    void hex(uint32_t u) {
        char mpch[8];
        int n = 0;
        do {
            mpch[n++] = "0123456789abcdef"[u & 0xF];
            u >>= 4;
        } while (u);
        while (n)
            ch(mpch[--n]);
    }
    void dec(int32_t i) {
        uint32_t u = static_cast<uint32_t>(i);
        if (i < 0) {
            ch('-');
            u = 0u - u;
        }
        char mpch[10];
        int n = 0;
        do {
            mpch[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        while (n)
            ch(mpch[--n]);
    }

private:
    char* _pch;
    unsigned _cb;
    unsigned _i;
};

}  // namespace

bool Failable::entry() {
    if (_eStat == E_BAD)
        return true;
    _eStat = E_OK;
    _iErr = 0;
    _szErr = nullptr;
    return false;
}

Failable& Failable::setStat(StatE eStat, const char* sz, int i) {
    _eStat = eStat;
    _szErr = sz;
    _iErr = i;
    return *this;
}

Failable& Failable::setStat(const Failable& fa) { return setStat(fa._eStat, fa._szErr, fa._iErr); }

void Failable::print(char* pch, unsigned cb) const {
    BoundedText bt(pch, cb);
    bt.str("stat=");
    bt.hex(static_cast<uint32_t>(_eStat));
    bt.str(" (");
    bt.str(_szErr ? _szErr : "-nil-");
    bt.ch(' ');
    bt.dec(_iErr);
    bt.ch(')');
}

Failables& Failables::set(StatE e, const char* sz, int i, const Failable* pfa) {
    if (pfa) {
        _mpfa[0] = *pfa;
        _c = 1;
    }
    setStat(e, sz, i);
    return *this;
}

Failables& Failables::set(StatE e, const char* sz, int iErr, const Failables* pfa) {
    if (pfa) {
        // Copy from the highest index down, so that chaining from this very
        // object shifts its causes in place.
        int c = pfa->_c + 1 < C_CAUSE_MAX ? pfa->_c + 1 : C_CAUSE_MAX;
        for (int i = c - 1; i >= 1; --i)
            _mpfa[i] = pfa->_mpfa[i - 1];
        _mpfa[0] = static_cast<const Failable&>(*pfa);
        _c = c;
    }
    setStat(e, sz, iErr);
    return *this;
}

void Failables::clear() {
    _c = 0;
    setStat(E_OK, nullptr, 0);
}

}  // namespace QVdepHivro100
