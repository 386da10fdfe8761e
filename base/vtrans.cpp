#include <climits>
#include <cstdint>

#include "algo.h"
#include "qvassert.h"

namespace QVdepHivro100 {

// Products and sums are computed in 64 bits, and every value that must be an
// int is checked to fit, so that an oversized box asserts instead of
// overflowing.

int ltrans(const int* piDim, const int* pi, int cDim) {
    int64_t w = 1, l = 0;
    for (int i = 0; i < cDim; ++i) {
        // clang-format off
        QV_ASSERT(pi[i]<piDim[i], "vtrans");
        // clang-format on
        QV_ASSERT(w <= INT_MAX, "vtrans");
        l += pi[i] * w;
        QV_ASSERT(l == (int)l, "vtrans");
        w *= piDim[i];
    }
    return static_cast<int>(l);
}

int ltransr(const int* piDim, const int* pi, int cDim) {
    int64_t w = 1, l = 0;
    for (int i = cDim - 1; i >= 0; --i) {
        // clang-format off
        QV_ASSERT(pi[i]<piDim[i], "vtrans");
        // clang-format on
        QV_ASSERT(w <= INT_MAX, "vtrans");
        l += pi[i] * w;
        QV_ASSERT(l == (int)l, "vtrans");
        w *= piDim[i];
    }
    return static_cast<int>(l);
}

void vtrans(int* pi, const int* piDim, int iLin, int cDim) {
    // Products above INT_MAX behave alike for an int iLin, so they are held
    // at INT_MAX + 1 (no 64-bit overflow for any number of dimensions).
    const int64_t dCap = static_cast<int64_t>(INT_MAX) + 1;
    int64_t dPrev = 1, d = 1;
    for (int i = 0; i < cDim; ++i) {
        d = dPrev * piDim[i];
        if (d > dCap)
            d = dCap;
        pi[i] = d > 0 && dPrev > 0 ? static_cast<int>((iLin % d) / dPrev) : 0;
        dPrev = d;
    }
    // clang-format off
    QV_ASSERT(iLin >= 0 && iLin<d, "vtrans");
    // clang-format on
}

int lcnt(const int* piDim, int cDim) {
    int64_t p = 1;
    for (int i = 0; i < cDim; ++i) {
        p *= piDim[i];
        // clang-format off
        QV_ASSERT(p>0, "vtrans");
        // clang-format on
        QV_ASSERT(p <= INT_MAX, "vtrans");
    }
    return static_cast<int>(p);
}

int inc(int* pi, const int* piDim, int cDim) {
    for (int i = 0; i < cDim; ++i) {
        if (pi[i] < piDim[i] - 1) {
            ++pi[i];
            return i;
        }
        pi[i] = 0;
    }
    return cDim;
}

void copy(int* piDst, const int* piSrc, int cDim) {
    for (int i = 0; i < cDim; ++i)
        piDst[i] = piSrc[i];
}

int eq(int* piL, int* piR, int cDim) {
    for (int i = 0; i < cDim; ++i)
        if (piL[i] != piR[i])
            return 0;
    return 1;
}

const int*(min)(const int* piL, const int* piR, const int*, int cDim) {
    for (int i = cDim - 1; i >= 0; --i)
        if (piL[i] != piR[i])
            return piL[i] < piR[i] ? piL : piR;
    return piL;
}

const int*(max)(const int* piL, const int* piR, const int*, int cDim) {
    for (int i = cDim - 1; i >= 0; --i)
        if (piL[i] != piR[i])
            return piL[i] > piR[i] ? piL : piR;
    return piL;
}

void floor(int* pi, int c, const int*, int cDim) {
    QV_ASSERT(c <= cDim, "vtrans");
    for (int i = 0; i < c; ++i)
        pi[i] = 0;
}

void ceill(int* pi, int c, const int* piDim, int cDim) {
    QV_ASSERT(c <= cDim, "vtrans");
    for (int i = 0; i < c; ++i)
        pi[i] = piDim[i] - 1;
}

int addone(int i) { return i + 1; }

}  // namespace QVdepHivro100
