/*
 * Array helpers that work on raw element bytes. uniq() packs runs of adjacent equal elements in
 * place. tsort() orders elements by their successor relation, using a FifoBase of capacity c as
 * the queue whose slot indexes address pList.
 */
#include <cstdint>
#include <cstring>

#include "algo.h"
#include "fifobase.h"
#include "qvassert.h"

namespace QVdepHivro100 {

int uniq(void* pBase, size_t cElem, size_t s, int (*pFCmp)(const void*, const void*), void (*pFDel)(void*)) {
    if (cElem == 0)
        return 0;
    // clang-format off
    QV_ASSERT(pBase && s>0 && pFCmp, "sort");
    // clang-format on
    char* pch = static_cast<char*>(pBase);
    // The first element is always kept, and each later one is compared with the last kept one:
    // 1,1,2,2,2,1 keeps 1,2,1 and passes the three dropped ones to pFDel.
    size_t cKept = 1;
    for (size_t i = 1; i < cElem; ++i) {
        char* pchEl = pch + i * s;
        if (pFCmp(pch + (cKept - 1) * s, pchEl) != 0) {
            if (cKept != i)
                std::memcpy(pch + cKept * s, pchEl, s);
            ++cKept;
        } else if (pFDel) {
            pFDel(pchEl);
        }
    }
    return static_cast<int>(cKept);
}

namespace {

// The index of an element pointer; it must point at an element of the array.
int indexOf(const void* pv, const char* pchBase, size_t s, int c) {
    // An unsigned difference: a pointer before the base wraps to a huge offset and fails the range
    // check, as one past the end does.
    uintptr_t off = reinterpret_cast<uintptr_t>(pv) - reinterpret_cast<uintptr_t>(pchBase);
    uintptr_t cb = static_cast<uintptr_t>(c) * s;
    QV_ASSERT(off < cb && off % s == 0, "sort");
    return static_cast<int>(off / s);
}

}  // namespace

int tsort(void* pBase, size_t s, int* pList, int* pInd, int c, PF_TSSI pFs, PF_TSIT pFi, void* pIter) {
    // Nothing to order (a fifo of capacity 0 would assert).
    if (c == 0)
        return 0;
    char* pch = static_cast<char*>(pBase);
    FifoBase ff(c);
    for (int k = 0; k < c; ++k)
        pInd[k] = 0;

    for (int k = 0; k < c; ++k) {
        void* pEl = pch + k * s;
        // First pass: pFs with the iterator restarts the successor walk, then each successor adds
        // one to its in-degree.
        pFs(pEl, pIter, -1, -1);
        while (void* pSucc = pFi(pEl, pIter))
            ++pInd[indexOf(pSucc, pch, s, c)];
    }
    for (int k = 0; k < c; ++k) {
        // pFs with a null iterator reports the in-degree; elements with none are queued in index
        // order, so ties keep array order.
        pFs(pch + k * s, nullptr, -1, pInd[k]);
        if (pInd[k] == 0)
            pList[ff.iPut(nullptr)] = k;
    }
    int n = 0;
    while (!ff.ffEmpty()) {
        int k = pList[ff.iGet(nullptr)];
        void* pEl = pch + k * s;
        pFs(pEl, pIter, n, -1);
        while (void* pSucc = pFi(pEl, pIter)) {
            int j = indexOf(pSucc, pch, s, c);
            if (--pInd[j] == 0)
                pList[ff.iPut(nullptr)] = j;
        }
        ++n;
    }
    // Fewer than c elements taken from the queue means a cycle kept some in-degrees above zero;
    // the result is then 1, otherwise 0.
    return n != c;
}

}  // namespace QVdepHivro100
