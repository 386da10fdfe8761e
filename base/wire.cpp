/*
 * Implements the big-endian integer reads and writes. Both getInt overloads build the value in
 * read() and store it only when every byte arrived. putInt shifts the value so its top byte goes
 * out first.
 */
#include "wire.h"

#include "qvassert.h"

namespace QVdepHivro100 {

namespace {
const int EOF_WB = -1;  // what the buffer operations return at the end

// A width outside 0..4 would shift by an undefined amount.
void checkWidth(int iLen) { QV_ASSERT(iLen >= 0 && iLen <= 4, "wire"); }
}

bool xistream::read(uint32_t& u, int iLen, int iErr) {
    u = 0;
    for (int i = 0; i < iLen; ++i) {
        int ch = _pwb->sbumpc();
        if (ch == EOF_WB) {
            setFailed("wire", iErr);
            return false;
        }
        u = (u << 8) | (static_cast<uint32_t>(ch) & 0xFFu);
    }
    return true;
}

xistream& xistream::getInt(unsigned& iRet, int iLen) {
    checkWidth(iLen);
    uint32_t u;
    if (isGood() && read(u, iLen, 59))
        iRet = u;
    return *this;
}

xistream& xistream::getInt(int& iRet, int iLen) {
    checkWidth(iLen);
    uint32_t u;
    if (isGood() && read(u, iLen, 77))
        iRet = static_cast<int>(u);
    return *this;
}

bool xistream::isInAvail() const { return isGood() && _pwb->sgetc() != EOF_WB; }

xostream& xostream::putInt(unsigned iP, int iLen) {
    checkWidth(iLen);
    if (!isGood() || iLen == 0)
        return *this;
    // Shifting drops the unwanted high bytes. For example, 0x12345678 at width 2 becomes
    // 0x56780000, then 56 and 78 go out.
    uint32_t u = static_cast<uint32_t>(iP) << ((4 - iLen) * 8);
    for (int i = 0; i < iLen; ++i) {
        _pwb->sputc(static_cast<char>(u >> 24));
        u <<= 8;
    }
    return *this;
}

}  // namespace QVdepHivro100
