// The wire form of the USB adapter's controls, as the kernel driver builds
// it in its flat buffers (compiled for the kernel): a control marshals into
// at most the buffer's room, a control the protocol cannot write gives 0
// bytes, and the bytes read back give the control or 0.
#include <cstring>

#include <gtest/gtest.h>

#include "gpibproto.h"
#include "wmusb.h"

namespace {

using QVdepGpib100::Gpib_gco_Proto;
using QVdepHivro100::xostream;

// A protocol whose every control is n bytes of 0x5A on the wire.
class LongProto : public KivProto {
public:
    explicit LongProto(unsigned n) : KivProto("", "lng"), _n(n) {}
    xostream& marshal(xostream& xo, const KivControl*) const override {
        for (unsigned i = 0; i < _n; ++i)
            xo.putInt1(0x5A);
        return xo;
    }

private:
    unsigned _n;
};

TEST(UsbWire, AControlFillsAtMostTheRoom) {
    QVdepKiv100::KivControl uc(3, sizeof(QVdepKiv100::KivControl));
    UCHAR mpb[USB_CB_CONTROL + 2];
    for (unsigned n : {1u, 127u, 128u, 129u}) {
        memset(mpb, 0, sizeof mpb);
        LongProto proto(n);
        // The 128-byte buffer takes a 128-byte control whole; of a longer
        // one the rest is dropped.
        EXPECT_EQ(n > USB_CB_CONTROL ? ULONG(USB_CB_CONTROL) : ULONG(n),
                  marshalControl(&proto, mpb, USB_CB_CONTROL, &uc));
        EXPECT_EQ(0, mpb[USB_CB_CONTROL]);
        // One byte more of room shows that it was too long.
        EXPECT_EQ(n > USB_CB_CONTROL ? ULONG(USB_CB_CONTROL + 1) : ULONG(n),
                  marshalControl(&proto, mpb, USB_CB_CONTROL + 1, &uc));
    }
}

TEST(UsbWire, ControlsOfTheProtocolOnly) {
    Gpib_gco_Proto gco;
    UCHAR mpb[USB_CB_CONTROL];
    QVdepGpib100::GpibSta sta;
    sta.iStb(0x41).fMss(true).fNew(false);
    ASSERT_EQ(5u, marshalControl(&gco, mpb, sizeof mpb, &sta));
    EXPECT_EQ(0, memcmp(mpb, "\x07\x00\x41\x01\x00", 5));
    KivControlBuf ucb;
    EXPECT_EQ(sizeof sta, unmarshControl(&gco, &ucb, mpb, 5));
    EXPECT_TRUE(static_cast<const QVdepKiv100::KivControl&>(sta) == ucb);
    // Cut short, empty, or of a type the protocol does not read.
    EXPECT_EQ(0u, unmarshControl(&gco, &ucb, mpb, 4));
    EXPECT_EQ(0u, unmarshControl(&gco, &ucb, mpb, 0));
    const UCHAR mpbNop[] = {0x04};
    EXPECT_EQ(0u, unmarshControl(&gco, &ucb, mpbNop, 1));
    // A type the protocol cannot write: nothing.
    QVdepGpib100::GpibNop nop;
    EXPECT_EQ(0u, marshalControl(&gco, mpb, sizeof mpb, &nop));
}

}  // namespace
