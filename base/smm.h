// Small embedded value classes: the state variable of a state machine (SmM)
// and a sample counter with an average (Counter).
#pragma once

#include <cstdint>

#ifndef QV_KERNEL
#include <iosfwd>
#endif

namespace QVdepHivro100 {

// The current state of a state machine; the meaning of the values belongs to
// the class that embeds it. Plain compare and set, not atomic.
class SmM {
public:
    explicit SmM(int e) : _e(e) {}

    int setState(int e) { return _e = e; }
    int eState() const { return _e; }
    bool isState(int e) const { return _e == e; }
    bool isState(int e1, int e2) const { return _e == e1 || _e == e2; }
    // Sets e and returns the state before.
    int eStatePrev(int e) {
        int ePrev = _e;
        _e = e;
        return ePrev;
    }
    // Sets eNew unconditionally; whether the state before was ePrev.
    bool wasState(int eNew, int ePrev) { return eStatePrev(eNew) == ePrev; }
    // Sets eNew only if the state is ePrev; whether it did.
    bool changeState(int eNew, int ePrev) {
        if (_e != ePrev)
            return false;
        _e = eNew;
        return true;
    }

private:
    int32_t _e;
};

// Sum and number of samples; overflow of either is sticky.
class Counter {
public:
    Counter() : _fOverflow(false), _c(0), _n(0) {}

    void sample(unsigned n) {
        if (_fOverflow)
            return;
        if (++_n == 0)
            _fOverflow = true;
        _c += n;
        if (_c < n)
            _fOverflow = true;
    }
    bool isOverflow() const { return _fOverflow; }
    void setOverflow() { _fOverflow = true; }
    uint32_t c() const { return _c; }
    uint32_t n() const { return _n; }

private:
    bool _fOverflow;
    uint32_t _c;  // sum of the sampled values
    uint32_t _n;  // number of samples
};

#ifndef QV_KERNEL
// "####" when overflowed, else "<sum>/<count>" and, with samples,
// "(<sum/count>)": 3 samples summing to 10 print as 10/3(3.33333).
std::ostream& operator<<(std::ostream& os, const Counter& ct);
#endif

}  // namespace QVdepHivro100
