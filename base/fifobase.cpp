/*
 * Hands out slot indexes for a ring buffer whose elements the caller stores: the oldest sits at
 * _iData and the next free slot at _iData plus the count, both modulo capacity. Iterators work on
 * a copy of count and head taken at start.
 */
#include "fifobase.h"

#include "qvassert.h"

namespace QVdepHivro100 {

FifoBase::FifoBase(int c) : _cElCur(0), _cElMax(c), _iData(0) { QV_ASSERT(c, "fifobase"); }

int FifoBase::iPut(int* pfWasEmpty) {
    QV_ASSERT(!ffFull(), "fifobase");
    if (pfWasEmpty)
        *pfWasEmpty = ffEmpty();
    // With capacity 4, head 3 and 2 elements held, the new element goes to (3+2)%4 = 1.
    int i = (_iData + _cElCur) % _cElMax;
    ++_cElCur;
    return i;
}

int FifoBase::iGet(int* pfWasFull) {
    QV_ASSERT(!ffEmpty(), "fifobase");
    if (pfWasFull)
        *pfWasFull = ffFull();
    int i = _iData;
    _iData = (_iData + 1) % _cElMax;
    --_cElCur;
    return i;
}

int FifoBase::iUnput(int* pfWasFull) {
    QV_ASSERT(!ffEmpty(), "fifobase");
    if (pfWasFull)
        *pfWasFull = ffFull();
    --_cElCur;
    return (_iData + _cElCur) % _cElMax;
}

int FifoBase::iterHT(FifoIter* pit) const {
    if (pit->_c <= 0)
        return -1;
    int i = pit->_i;
    pit->_i = (pit->_i + 1) % _cElMax;
    --pit->_c;
    return i;
}

int FifoBase::iterTH(FifoIter* pit) const {
    if (pit->_c <= 0)
        return -1;
    --pit->_c;
    return (pit->_i + pit->_c) % _cElMax;
}

}  // namespace QVdepHivro100
