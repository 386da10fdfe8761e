// Small algorithms over caller-owned memory; none allocates.
//
// Index vectors: an index vector of an n-dimensional box is an array of cDim
// ints with 0 <= pi[i] < piDim[i]; dimension 0 varies fastest in ltrans and
// vtrans. Misuse is a "vtrans" assertion.
//
// uniq removes adjacent duplicates in place; tsort is a topological sort over
// caller-defined successor lists ("sort" assertions). debug_showhex and
// debug_showbuf dump bytes for trace output (user mode only).
#pragma once

#include <cstddef>

#ifndef QV_KERNEL
#include <iosfwd>
#endif

namespace QVdepHivro100 {

// Linear index, dimension 0 fastest / the last dimension fastest.
int ltrans(const int* piDim, const int* pi, int cDim);
int ltransr(const int* piDim, const int* pi, int cDim);
// The inverse of ltrans: writes the index vector of iLin.
void vtrans(int* pi, const int* piDim, int iLin, int cDim);
// Number of cells of the box.
int lcnt(const int* piDim, int cDim);
// Steps the vector by one, dimension 0 fastest; returns how many dimensions
// were reset to 0 (cDim: it wrapped back to all zeros).
int inc(int* pi, const int* piDim, int cDim);
void copy(int* piDst, const int* piSrc, int cDim);
// 1 when all elements are equal, else 0.
int eq(int* piL, int* piR, int cDim);
// The smaller / larger vector, the last dimension deciding first; piL when
// equal. (The names are parenthesised so that a min/max macro of the
// platform headers cannot replace them.)
const int*(min)(const int* piL, const int* piR, const int* piDim, int cDim);
const int*(max)(const int* piL, const int* piR, const int* piDim, int cDim);
// The first c elements set to 0 / to their extent minus 1.
void floor(int* pi, int c, const int* piDim, int cDim);
void ceill(int* pi, int c, const int* piDim, int cDim);

// Removes adjacent duplicates (pFCmp returns 0 for equal elements) from an
// array of cElem elements of s bytes; dropped elements go to pFDel when
// given. Returns the number kept, now at the front in their former order.
int uniq(void* pBase, size_t cElem, size_t s, int (*pFCmp)(const void*, const void*), void (*pFDel)(void*));

// tsort callbacks. PF_TSSI(element, iterator, order, in-degree): with order
// and in-degree -1 it starts the walk of the element's successors; with an
// order >= 0 it reports the element's place in the result (and starts the
// walk); with an in-degree >= 0 (and a null iterator) it reports the
// element's in-degree. PF_TSIT(element, iterator): the element's next
// successor (an element of the same array) or null.
typedef void (*PF_TSSI)(void* pEl, void* pIter, int iOrder, int cInDeg);
typedef void* (*PF_TSIT)(void* pEl, void* pIter);

// Topological sort of c elements of s bytes at pBase: pList receives the
// element indexes in order, pInd (c ints) is work space for the in-degrees.
// 0 when every element was ordered, 1 when a cycle kept some out.
int tsort(void* pBase, size_t s, int* pList, int* pInd, int c, PF_TSSI pFs, PF_TSIT pFi, void* pIter);

int addone(int i);

#ifndef QV_KERNEL
// Each byte as two lower-case hex digits, chDel before every fourth byte
// after the first: 01 02 03 04 05 06 -> "01020304.0506". The stream's fill
// and flags are restored.
void debug_showhex(std::ostream& os, const char* pch, int c, int chDel);
// Each graphic byte as a blank and the character, every other byte as two
// hex digits; fill and flags restored.
void debug_showbuf(std::ostream& os, const char* pch, int c);
#endif

}  // namespace QVdepHivro100
