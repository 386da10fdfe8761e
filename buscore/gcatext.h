// Bounded text output for the status texts of the card and its drivers:
// never writes past the caller's size, always ends the text with a NUL when
// there is room for one, and needs no C runtime (it runs in the kernel).
#pragma once

#include <cstdint>

namespace QVdepGpib100 {

class GcaText {
public:
    GcaText(char* pch, int cb) : _pch(pch), _cb(cb > 0 ? static_cast<unsigned>(cb) : 0u), _i(0) {
        if (_cb)
            _pch[0] = 0;
    }
    GcaText& ch(char c) {
        if (_i + 1 < _cb) {
            _pch[_i++] = c;
            _pch[_i] = 0;
        }
        return *this;
    }
    GcaText& str(const char* sz) {
        while (*sz)
            ch(*sz++);
        return *this;
    }
    GcaText& hex(uint32_t u) { return num(u, 16); }
    GcaText& dec(uint32_t u) { return num(u, 10); }
    // Position after the text written so far.
    char* end() const { return _pch + _i; }

private:
    GcaText& num(uint32_t u, uint32_t base) {
        char mpch[10];
        int n = 0;
        do {
            mpch[n++] = "0123456789abcdef"[u % base];
            u /= base;
        } while (u);
        while (n)
            ch(mpch[--n]);
        return *this;
    }

    char* _pch;
    unsigned _cb;
    unsigned _i;
};

}  // namespace QVdepGpib100
