// The wire form of the controls the USB adapter's channels carry: each
// control is marshalled by the protocol of the open driver into a flat
// kernel buffer, and read back from the bytes the adapter sent up.
#include "wmusb.h"

#include "wire.h"

using QVdepHivro100::Wirebuf;
using QVdepHivro100::xistream;
using QVdepHivro100::xostream;

ULONG marshalControl(const KivProto* pup, UCHAR* pb, ULONG cbCap, const KivControl* puc) {
    Wirebuf wb(pb, cbCap);
    xostream xo(&wb);
    pup->marshal(xo, puc);
    if (!xo.isGood())
        return 0;
    return static_cast<ULONG>(wb.size());
}

ULONG unmarshControl(const KivProto* pup, KivControlBuf* puc, const UCHAR* pb, ULONG cb) {
    Wirebuf wb(const_cast<UCHAR*>(pb), cb);
    xistream xi(&wb);
    unsigned eType = 0;
    xi.getInt1(eType);
    if (!xi.isGood())
        return 0;
    puc->_eType = eType;
    pup->unmarsh(xi, *puc, puc);
    if (!xi.isGood())
        return 0;
    return puc->_size;
}
