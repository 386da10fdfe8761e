// Index-only containers: the caller owns an array of the given capacity and
// stores and fetches its elements at the indexes these classes hand out.
// FifoBase is a ring buffer, StackBase a stack. Misuse (zero capacity, full
// or empty) is a "fifobase" or "stckbase" assertion.
#pragma once

namespace QVdepHivro100 {

struct FifoIter {
    int _c;  // elements still to visit
    int _i;  // index
};

class FifoBase {
public:
    explicit FifoBase(int c);

    // Index at which to store a new element; *pfWasEmpty (if given) receives
    // whether the fifo was empty.
    int iPut(int* pfWasEmpty);
    // Index of the oldest element, which is removed; *pfWasFull (if given)
    // receives whether the fifo was full before.
    int iGet(int* pfWasFull);
    // Takes back the newest element and returns its index.
    int iUnput(int* pfWasFull);

    bool ffEmpty() const { return _cElCur == 0; }
    bool ffFull() const { return _cElCur == _cElMax; }
    int cElCur() const { return _cElCur; }
    int cElMax() const { return _cElMax; }

    void strtIterHT(FifoIter* pit) const { start(pit); }
    void strtIterTH(FifoIter* pit) const { start(pit); }
    // Oldest to newest / newest to oldest; -1 when nothing is left.
    int iterHT(FifoIter* pit) const;
    int iterTH(FifoIter* pit) const;

private:
    void start(FifoIter* pit) const {
        pit->_c = _cElCur;
        pit->_i = _iData;
    }

    int _cElCur;  // elements held
    int _cElMax;  // capacity
    int _iData;   // index of the oldest element
};

class StackBase {
public:
    struct Iter {
        int _i;
    };

    explicit StackBase(int c);

    // Index at which to store the new top.
    int iPush();
    int iPush(int* pfWasEmpty);
    // Removes the top and returns its index.
    int iPop();
    int iPop(int* pfWasFull);

    bool stEmpty() const { return _iSp == 0; }
    bool stFull() const { return _iSp == _cElMax; }
    int cElCur() const { return _iSp; }

    void strtIterBT(Iter* pit) const { pit->_i = 0; }
    // Indexes from the bottom up, then -1.
    int iterBT(Iter* pit) const { return pit->_i < _iSp ? pit->_i++ : -1; }

private:
    int _iSp;     // elements held = index of the next free slot
    int _cElMax;  // capacity
};

}  // namespace QVdepHivro100
