/*
 * Stack bookkeeping by slot index: iPush() and iPop() return the slot to use and assert against
 * overflow and underflow, and the pfWas variants report the state before the call.
 */
#include "fifobase.h"

#include "qvassert.h"

namespace QVdepHivro100 {

StackBase::StackBase(int c) : _iSp(0), _cElMax(c) { QV_ASSERT(c, "stckbase"); }

int StackBase::iPush() {
    QV_ASSERT(!stFull(), "stckbase");
    return _iSp++;
}

int StackBase::iPush(int* pfWasEmpty) {
    *pfWasEmpty = stEmpty();
    return iPush();
}

int StackBase::iPop() {
    QV_ASSERT(!stEmpty(), "stckbase");
    return --_iSp;
}

int StackBase::iPop(int* pfWasFull) {
    *pfWasFull = stFull();
    return iPop();
}

}  // namespace QVdepHivro100
