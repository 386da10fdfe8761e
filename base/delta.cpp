/*
 * Issues version stamps from two sets told apart by parity, so stamps can be reused once a set
 * drains and two live stamps can still be ordered; alloc, free and lt share the current-set
 * pointer.
 */
#include "verspool.h"

#include "qvassert.h"

namespace QVdepHivro100 {

// Each set yields cMaxInUse stamps of its parity: with 2, set 0 gives 0 and 2 (limit 4), set 1
// gives 1 and 3 (limit 5).
VersPool::VersPool(int cMaxInUse) : _psCur(&_mpSet[0]) {
    for (int k = 0; k < 2; ++k) {
        Set* ps = &_mpSet[k];
        ps->_i = k;
        ps->_iLim = k + 2 * cMaxInUse;
        ps->_c = 0;
        QV_ASSERT(ps->_iLim > ps->_i, "delta");
    }
}

int VersPool::alloc() {
    if (_psCur->_i >= _psCur->_iLim) {
        Set* psOther = _psCur == &_mpSet[0] ? &_mpSet[1] : &_mpSet[0];
        if (psOther->_i >= psOther->_iLim)
            return VERS_NIL;
        _psCur = psOther;
    }
    int vs = _psCur->_i;
    _psCur->_i += 2;
    ++_psCur->_c;
    return vs;
}

void VersPool::free(int i) {
    // A negative stamp has no set; its parity would index outside the pair.
    QV_ASSERT(i >= 0, "delta");
    Set* ps = &_mpSet[i & 1];
    QV_ASSERT(ps->_c, "delta");
    if (--ps->_c == 0)
        ps->_i = i & 1;
}

bool VersPool::lt(int vsL, int vsR) const {
    QV_ASSERT(vsL != VERS_NIL && vsR != VERS_NIL, "delta");
    if (vsL == vsR)
        return false;
    if (vsL < 0 || vsR < 0)
        return vsL == VERS_LOWEST || vsR == VERS_HIGHEST;
    const Set* psL = &_mpSet[vsL & 1];
    const Set* psR = &_mpSet[vsR & 1];
    QV_ASSERT(psL->_i > vsL && psR->_i > vsR, "delta");
    if (psL == psR)
        return vsL < vsR;
    // Stamps from different sets: the set now current was switched to later, so its stamp counts
    // as the newer one.
    return psR == _psCur;
}

}  // namespace QVdepHivro100
