// Big-endian wire streams: unsigned integers of 1, 2 or 4 bytes, most
// significant byte first, over a byte buffer (Wirebuf).
//
// Both streams are status objects: a read that hits the end of the buffer
// fails the stream ("wire" 59 for an unsigned target, 77 for a signed one)
// and leaves the target unchanged; from then on every read and write does
// nothing, so a marshalling routine tests the stream once at the end.
// Writes never fail. The streams neither own nor flush their buffer.
#pragma once

#include "failable.h"

#ifdef QV_KERNEL
#include "kwirebuf.h"
#else
#include <streambuf>
namespace QVdepHivro100 {
// In user mode the byte buffer is the standard stream buffer.
typedef std::streambuf Wirebuf;
}  // namespace QVdepHivro100
#endif

namespace QVdepHivro100 {

class xistream : public Failable {
public:
    explicit xistream(Wirebuf* pwb) : _pwb(pwb) {}

    // Reads iLen (0 to 4) bytes into iRet; width 0 stores 0 and reads
    // nothing.
    xistream& getInt(unsigned& iRet, int iLen);
    xistream& getInt(int& iRet, int iLen);
    xistream& getInt1(unsigned& iRet) { return getInt(iRet, 1); }
    xistream& getInt2(unsigned& iRet) { return getInt(iRet, 2); }
    xistream& getInt4(unsigned& iRet) { return getInt(iRet, 4); }

    // Good and at least one byte left.
    bool isInAvail() const;
    Wirebuf* psb() const { return _pwb; }

private:
    bool read(uint32_t& u, int iLen, int iErr);

    Wirebuf* _pwb;  // not owned
};

class xostream : public Failable {
public:
    explicit xostream(Wirebuf* pwb) : _pwb(pwb) {}

    // Writes the iLen (0 to 4) low-order bytes of iP, most significant first.
    xostream& putInt(unsigned iP, int iLen);
    xostream& putInt1(unsigned iP) { return putInt(iP, 1); }
    xostream& putInt2(unsigned iP) { return putInt(iP, 2); }
    xostream& putInt4(unsigned iP) { return putInt(iP, 4); }

    Wirebuf* psb() const { return _pwb; }

private:
    Wirebuf* _pwb;  // not owned
};

}  // namespace QVdepHivro100
