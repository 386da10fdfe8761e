// The wire form of the bus messages and the three protocols of the bus core:
// controller "gco", device "gdi" and test "gti".
//
// Wire form of a message: one byte with the type number, then every field
// in declaration order (base fields first), each as an unsigned big-endian
// integer of its wire width; a structure or a time is written in place as
// its own fields. There is no length and no filler: the length follows from
// the type. The data part of a message is not part of it.
//
// Each protocol carries a signature text that describes its message types
// field by field; a server accepts a client whose text is a prefix of its
// own (KivProto::match). The texts and the marshalling are generated from
// the field tables of gpibmsg.h.
//
// Failures are failed streams: an unknown type on reading gives "kivgen"
// with 1362 ("gco"), 1428 ("gti") or 1510 ("gdi"); an unknown type on writing
// (other than the framework's 0 to 2) gives "kiv" 179; short input gives the
// stream's own failure; a byte that the buffer cannot take gives "kivgen"
// with c_iErrDropped, so a message never goes out truncated and reported
// good. Kernel-safe.
#pragma once

#include "gpibmsg.h"

namespace QVdepGpib100 {

using QVdepHivro100::xistream;
using QVdepHivro100::xostream;
using QVdepKiv100::KivProto;

// The source unit of the failures below.
extern const char szKivgen[];  // "kivgen"

enum : int {
    c_iErrUnknownGco = 1362,  // "gco" cannot read this type
    c_iErrUnknownGti = 1428,  // "gti" cannot read this type
    c_iErrUnknownGdi = 1510,  // "gdi" cannot read this type
    c_iErrDropped = 1611,     // the buffer could not take a byte of a message
};

// Longest wire form of a message (GpibInfoResp).
inline constexpr size_t c_cbWireMax = 22;

// Wire form of each value structure and message. xmarshal writes a
// message's type byte and its fields; xunmarsh reads only the fields, the
// type byte having been read already to choose the type.
#define GPIB_DECLARE_WIRE(T)                      \
    xostream& xmarshal(xostream& xo, const T& v); \
    xistream& xunmarsh(xistream& xi, T& v);
GPIB_STRUCTS(GPIB_DECLARE_WIRE)
GPIB_MESSAGES(GPIB_DECLARE_WIRE)
#undef GPIB_DECLARE_WIRE

// The controller protocol: types 7 to 29.
class Gpib_gco_Proto : public KivProto {
public:
    Gpib_gco_Proto();
    xistream& unmarsh(xistream& xi, const KivControl& header, KivControl* target) const override;
    xostream& marshal(xostream& xo, const KivControl* control) const override;
    ~Gpib_gco_Proto() override;
};

// The device protocol: types 9, 10, 14, 17 and 30 to 36.
class Gpib_gdi_Proto : public KivProto {
public:
    Gpib_gdi_Proto();
    xistream& unmarsh(xistream& xi, const KivControl& header, KivControl* target) const override;
    xostream& marshal(xostream& xo, const KivControl* control) const override;
    ~Gpib_gdi_Proto() override;
};

// The test protocol: types 4, 5, 6, 14 and 17.
class Gpib_gti_Proto : public KivProto {
public:
    Gpib_gti_Proto();
    xistream& unmarsh(xistream& xi, const KivControl& header, KivControl* target) const override;
    xostream& marshal(xostream& xo, const KivControl* control) const override;
    ~Gpib_gti_Proto() override;
};

}  // namespace QVdepGpib100
