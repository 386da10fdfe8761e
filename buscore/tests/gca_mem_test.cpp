// The card over a memory window: the register layout of the memory form and
// the card's shadow, status and transfer primitives against a plain array of
// 32-bit words standing in for the chip.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "gca.h"

using namespace QVdepGpib100;
using QVdepKiv100::KivBuf;
using QVdepKiv100::Time;

namespace {

struct NoClock : QVdepKiv100::KivTimerSched {
    Time tiNext(const Time& ti) override { return ti; }
};

struct MemCard {
    uint32_t mpw[24] = {};
    NoClock clock;
    GifCard card;
    explicit MemCard(int eArch, int fIntr = 1)
        : card(reinterpret_cast<intptr_t>(mpw), eArch, fIntr, &clock) {}
};

}  // namespace

TEST(GcaMemTest, RegisterIsTheWordAtFourTimesItsNumber) {
    uint32_t mpw[24];
    for (uint32_t& w : mpw)
        w = 0xDEADBE00u;
    Regs r(reinterpret_cast<intptr_t>(mpw));
    EXPECT_TRUE(r.isGood());
    r.write(3, 0x1234);
    r.write(23, 0x5A);
    EXPECT_EQ(mpw[3], 0x1234u);  // the whole word is stored
    EXPECT_EQ(mpw[23], 0x5Au);
    EXPECT_EQ(mpw[2], 0xDEADBE00u);
    EXPECT_EQ(r.read(3), 0x34);  // only the low 8 bits are read
    EXPECT_EQ(r.read(0), 0x00);
    mpw[7] = 0xFFFFFF81u;
    EXPECT_EQ(r.read(7), 0x81);
    EXPECT_EQ(static_cast<int32_t>(r.addr()), static_cast<int32_t>(reinterpret_cast<intptr_t>(mpw)));
    EXPECT_FALSE(Regs(0).isGood());
}

TEST(GcaMemTest, CardWithoutWindowIsBuiltAndDestroyedWithoutTouchingIt) {
    NoClock clock;
    GifCard card(0, GCA_QC21, 1, &clock);  // any register access would crash
    EXPECT_FALSE(card.isGood());
    EXPECT_EQ(card.eInfo(), 0);
}

TEST(GcaMemTest, PresenceCheckComparesTheArchitecturesMaskedRegisters) {
    // After the chip reset a QC21 must read 0 in registers 0-3, 6 and 7; any
    // other chip only in ISR1 and ISR2.
    struct Case {
        int eArch;
        int iReg;
        uint32_t v;
        int result;
        int eInfo;
    } cases[] = {
        {GCA_QC21, 6, 0x05, -1, 0x605}, {GCA_7210, 6, 0x05, 0, 0},
        {GCA_QC22, 6, 0x05, 0, 0},      {GCA_QC21, 4, 0x90, 0, 0},
        {GCA_QC21, 0, 0x01, -1, 0x001}, {GCA_7210, 3, 0x40, 0, 0},
        {GCA_QC21, 3, 0x40, -1, 0x340}, {7, 6, 0x05, 0, 0},
    };
    for (const Case& c : cases) {
        MemCard m(c.eArch);
        m.mpw[c.iReg] = c.v;
        EXPECT_EQ(m.card.reset(true), c.result) << c.eArch << "/" << c.iReg;
        EXPECT_EQ(m.card.eInfo(), c.eInfo) << c.eArch << "/" << c.iReg;
        EXPECT_TRUE(m.card.isSc());
    }
}

TEST(GcaMemTest, InterruptMaskRegistersPerArchitecture) {
    MemCard q21(GCA_QC21), q22(GCA_QC22), n(GCA_7210), t(GCA_9914), odd(9);
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(q21.card.isIma(i), i == 1 || i == 2 || i == 9 || i == 10) << i;
        EXPECT_EQ(q22.card.isIma(i), i == 1 || i == 2 || i == 9 || i == 11) << i;
        EXPECT_EQ(n.card.isIma(i), i == 1 || i == 2) << i;
        EXPECT_FALSE(t.card.isIma(i)) << i;
        // An architecture value beyond the table is a plain uPD7210.
        EXPECT_EQ(odd.card.isIma(i), i == 1 || i == 2) << i;
    }
    EXPECT_EQ(q21.card.fLinec(), 255);
    EXPECT_EQ(q22.card.fLinec(), 255);
    EXPECT_EQ(n.card.fLinec(), 0);
    EXPECT_EQ(odd.card.fLinec(), 0);
}

TEST(GcaMemTest, PollingModeKeepsInterruptMasksInTheShadows) {
    MemCard m(GCA_QC21, 0);
    m.card.outreg(1, 0x03);
    m.card.outreg(9, 0x11);
    m.card.outreg(4, 0x31);
    EXPECT_EQ(m.mpw[1], 0u);
    EXPECT_EQ(m.mpw[9], 0u);
    EXPECT_EQ(m.mpw[4], 0x31u);
    EXPECT_EQ(m.card.written(1), 0x03);
    // The masks still select the events an interrupt call reports.
    m.mpw[1] = 0x01;  // DI
    EXPECT_EQ(m.card.interrupt(666), 1);
    m.mpw[1] = 0x04;  // an event the mask does not enable
    EXPECT_EQ(m.card.interrupt(666), 0);
    EXPECT_EQ(m.card.i_was(1, 0x05), 0x05);  // both recorded as sticky
}

TEST(GcaMemTest, AuxiliaryRegisterChangesOnlyTheNamedBits) {
    MemCard m(GCA_7210);
    m.card.outaux(0x80, 0x17, 0x05);
    EXPECT_EQ(m.mpw[5], 0x85u);
    m.card.outaux(0x80, 0x08, 0x08);
    EXPECT_EQ(m.mpw[5], 0x8Du);
    m.card.outaux(0x80, 0x01, 0);
    EXPECT_EQ(m.mpw[5], 0x8Cu);
    m.card.outaux(0xA0, GifCard::F_ALL, 0x04);
    EXPECT_EQ(m.mpw[5], 0xA4u);
    EXPECT_EQ(m.card.auxShadow(0x80), 0x0C);
    m.card.reset(false);
    EXPECT_EQ(m.card.auxShadow(0x80), 0);
    EXPECT_EQ(m.card.auxShadow(0xA0), 0);
}

TEST(GcaMemTest, StickyBitsSpinAndClear) {
    MemCard m(GCA_7210);
    m.mpw[1] = 0x00;
    EXPECT_EQ(m.card.i_spin(1, 0x01, 0x01, 1), 0);
    m.mpw[1] = 0x11;  // DI and END
    EXPECT_EQ(m.card.i_spin(1, 0x01, 0x01, 1), 0x01);
    EXPECT_EQ(m.card.i_was(1, 0xFF), 0x10);  // DI consumed, END kept
    EXPECT_EQ(m.card.i_last(1, 0xFF), 0x11);
    m.mpw[1] = 0;
    EXPECT_EQ(m.card.i_get(1, 0x10), 0x10);
    EXPECT_EQ(m.card.i_was(1, 0xFF), 0);
    m.card.i_set(2, 0x40);
    EXPECT_EQ(m.card.i_clr(2, 0x40), 0x40);
    EXPECT_EQ(m.card.i_clr(2, 0x40), 0);
}

TEST(GcaMemTest, StatusWordFromAddressStatusAndShadows) {
    MemCard m(GCA_7210);
    m.card.reset(true);
    m.mpw[4] = 0x04;  // LA, ATN true, not CIC
    m.mpw[2] = 0x30;  // REM, LOK
    m.card.i_read(2);
    m.card.i_set(2, 0x40);  // SRQI sticky
    m.card.i_set(1, 0x28);  // DET, DEC sticky
    int st = m.card.getStatE();
    EXPECT_EQ(st, F_LA | F_ATN | F_SC | F_REM | F_LOK | E_DTAS | E_DCAS);  // no SRQI without CIC
    m.mpw[4] = 0xC2;                                                       // CIC, TA, ATN false
    EXPECT_EQ(m.card.getStatE(), F_TA | F_CIC | F_SC | F_REM | F_LOK | E_SRQI | E_DTAS | E_DCAS);
    // getStatE clears nothing.
    EXPECT_EQ(m.card.i_was(2, 0x40), 0x40);
}

TEST(GcaMemTest, LineRegistersMapToTheLineLayout) {
    struct Case {
        int eArch;
        int iReg;
        uint32_t v;
        int lines;
    } cases[] = {
        {GCA_QC21, 19, 0x02, 0x04}, {GCA_QC21, 19, 0x04, 0x02}, {GCA_QC21, 19, 0x01, 0x01},
        {GCA_QC21, 19, 0x80, 0x80}, {GCA_QC21, 19, 0x20, 0x20}, {GCA_QC21, 19, 0x10, 0x40},
        {GCA_QC21, 19, 0x40, 0x10}, {GCA_QC21, 19, 0x08, 0x08}, {GCA_QC22, 12, 0x01, 0x04},
        {GCA_QC22, 12, 0x80, 0x08}, {GCA_QC22, 12, 0x5A, 0xB2}, {GCA_7210, 19, 0xFF, 0},
        {GCA_7210, 12, 0xFF, 0},
    };
    for (const Case& c : cases) {
        MemCard m(c.eArch);
        m.mpw[c.iReg] = c.v;
        EXPECT_EQ(m.card.fLines(), c.lines) << c.eArch << " " << std::hex << c.v;
    }
}

TEST(GcaMemTest, SendDataGivesEoiOnlyWithTheLastByteWhenAsked) {
    for (bool fEnd : {false, true}) {
        MemCard m(GCA_7210);
        char mpch[2] = {'a', 'b'};
        KivBuf b(mpch, 2);
        b.setCount(2);
        GpibTermOut to;
        to.fEnd(fEnd);
        m.mpw[1] = 0;  // DO not there: nothing moves
        EXPECT_EQ(m.card.sendData(&b, to, 1), 0);
        m.mpw[1] = 0x02;
        m.mpw[5] = 0xEE;
        EXPECT_EQ(m.card.sendData(&b, to, 1), 1);
        EXPECT_EQ(m.mpw[0], static_cast<uint32_t>('a'));
        EXPECT_EQ(m.mpw[5], 0xEEu);  // no EOI before the last byte
        EXPECT_EQ(m.card.sendData(&b, to, 1), 1);
        EXPECT_EQ(m.mpw[0], static_cast<uint32_t>('b'));
        EXPECT_EQ(m.mpw[5], fEnd ? 0x06u : 0xEEu);
        EXPECT_EQ(m.card.sendData(&b, to, 1), 0);  // empty
    }
}

TEST(GcaMemTest, RecvDataHoldsTheLastByteAndComparesExtraEosCharacters) {
    struct Case {
        uint32_t cEos;
        const char* eos;
        size_t room;
        char byte;
        bool fEnd;      // END set by the software compare
        bool fHold;     // HLDA set before the read
        bool fRelease;  // finish handshake issued
    } cases[] = {
        {2, "\r\n", 4, '\n', true, false, false},
        {2, "\r\n", 4, 'x', false, false, true},
        {3, "\r\n;", 4, ';', true, false, false},
        {3, "\r\n;", 4, '\n', true, false, false},
        {1, "\n", 4, '\n', false, false, false},  // the chip alone matches the first one
        {0, "", 1, 'x', false, true, false},
        {2, "\r\n", 1, 'x', false, true, false},  // full: released by the caller
        // More than three characters: compared against the three carried,
        // never beyond them.
        {200, "\r\n;", 4, ';', true, false, false},
    };
    for (const Case& c : cases) {
        MemCard m(GCA_7210);
        char mpch[8];
        KivBuf b(mpch, sizeof mpch);
        b.setLimit(c.room);
        GpibTermIn ti;
        ti.cEos(c.cEos);
        for (int i = 0; i < 3 && c.eos[i]; ++i)
            ti.chEos(i, static_cast<unsigned char>(c.eos[i]));
        m.mpw[1] = 0x01;
        m.mpw[0] = static_cast<unsigned char>(c.byte);
        m.mpw[5] = 0xEE;
        EXPECT_EQ(m.card.recvData(&b, ti, 1, 1), 1);
        EXPECT_EQ(mpch[0], c.byte);
        EXPECT_EQ(m.card.i_was(1, 0x10) != 0, c.fEnd) << c.cEos << " " << c.byte;
        EXPECT_EQ(m.card.auxShadow(0x80) & 0x01, c.fHold ? 1 : 0) << c.cEos << " " << c.byte;
        EXPECT_EQ(m.mpw[5] == 0x03u, c.fRelease) << c.cEos << " " << c.byte;
    }
}

TEST(GcaMemTest, RecvDataIgnoresEndOnlyWhenNeitherEoiNorEosEndsTheRead) {
    for (bool fDelEnd : {false, true}) {
        MemCard m(GCA_7210);
        char mpch[4];
        KivBuf b(mpch, sizeof mpch);
        b.setLimit(4);
        GpibTermIn ti;
        ti.fDelEnd(fDelEnd);
        m.mpw[1] = 0x11;  // DI with END
        EXPECT_EQ(m.card.recvData(&b, ti, 1, 1), 1);
        EXPECT_EQ(m.card.i_was(1, 0x10) != 0, fDelEnd);
    }
    MemCard m(GCA_7210);
    char mpch[1];
    KivBuf b(mpch, 1);
    b.setLimit(0);
    m.mpw[1] = 0x01;
    EXPECT_EQ(m.card.recvData(&b, GpibTermIn(), 1, 1), 0);  // no room: the chip is not read
    EXPECT_EQ(m.card.i_was(1, 0x01), 0);
}

TEST(GcaMemTest, PrintWritesArchitectureBaseAndInterruptShadows) {
    MemCard m(GCA_QC22);
    m.card.outreg(1, 0x03);
    m.card.outreg(2, 0x48);
    m.card.i_set(1, 0x12);
    char mpch[80];
    char* pEnd = m.card.print(mpch, sizeof mpch);
    char mpchBase[16];
    std::snprintf(mpchBase, sizeof mpchBase, "%x", static_cast<unsigned>(m.card.addr()));
    std::string want = std::string("QC22 ") + mpchBase + " 12/3 0/48 ";
    EXPECT_EQ(std::string(mpch), want);
    EXPECT_EQ(pEnd, mpch + want.size());

    // The size given is honoured; an odd architecture prints as a uPD7210.
    MemCard o(11);
    char mpchSmall[6];
    std::memset(mpchSmall, 'Z', sizeof mpchSmall);
    pEnd = o.card.print(mpchSmall, 4);
    EXPECT_EQ(std::string(mpchSmall), "721");
    EXPECT_EQ(mpchSmall[4], 'Z');
    EXPECT_EQ(pEnd, mpchSmall + 3);
    EXPECT_EQ(o.card.print(mpchSmall, 0), mpchSmall);
}

TEST(GcaMemTest, InterruptStatusSnapshotChange) {
    MemCard m(GCA_7210);
    EXPECT_TRUE(m.card.getIsChange());  // reference starts at 0xFF bytes
    EXPECT_FALSE(m.card.getIsChange());
    m.card.is_clear();
    EXPECT_FALSE(m.card.getIsChange());
}
