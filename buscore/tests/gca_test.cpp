// The card on the simulated chip through port I/O: reset sequences and the
// presence check, interrupt dispatch and the line report.
#include <string>

#include <gtest/gtest.h>

#include "gco_harness.h"

namespace gcotest {
namespace {

// Every register access of the chip's log as "W5=02 R1=00 ...".
std::string accesses(const qvhw::Chip7210& chip) {
    std::string s;
    char mpch[16];
    for (const qvhw::RegAccess& a : chip.accessLog()) {
        std::snprintf(mpch, sizeof mpch, "%s%c%u=%02X", s.empty() ? "" : " ", a.write ? 'W' : 'R', a.reg,
                      a.value);
        s += mpch;
    }
    return s;
}

TEST(GcaTest, ResetSequenceAndPresenceCheckPerArchitecture) {
    {
        Harness h(GCA_QC21);
        EXPECT_EQ(h.card().reset(false), 0);
        EXPECT_EQ(accesses(h.chip),
                  "W5=02 W1=00 W2=00 W5=0A W9=00 W10=00 R0=00 R1=00 R2=00 R3=00 R4=40 R5=00 R6=00 R7=00");
    }
    for (int eArch : {int(GCA_7210), int(GCA_QC22), 6}) {
        Harness h(eArch);
        EXPECT_EQ(h.card().reset(false), 0);
        std::string s = writes(h.chip);
        EXPECT_EQ(s, "W5=02 W1=00 W2=00") << eArch;
    }
}

TEST(GcaTest, AbsentOrFaultyChipFailsThePresenceCheck) {
    struct Case {
        int eArch;
        bool fAbsent;
        int iReg;
        uint8_t v;
        int eInfo;
    } cases[] = {
        {GCA_QC21, true, -1, 0, 0x0FF},  // register 0 reads 0xFF
        {GCA_7210, true, -1, 0, 0x1FF},  // ISR1 is the first compared register
        {GCA_QC21, false, 6, 0x05, 0x605},
        {GCA_7210, false, 6, 0x05, 0},  // ADR0 is not compared on a uPD7210
        {GCA_QC22, false, 2, 0x08, 0x208},
    };
    for (const Case& c : cases) {
        Harness h(c.eArch);
        if (c.fAbsent)
            h.chip.setAbsent(true);
        if (c.iReg >= 0)
            h.chip.setResetFault(c.iReg, c.v);
        EXPECT_EQ(h.card().reset(true), c.eInfo ? -1 : 0) << c.eArch;
        EXPECT_EQ(h.card().eInfo(), c.eInfo) << c.eArch;
        // The controller driver answers its opening with a hardware failure
        // and stays closed; the card stays usable for a later attempt.
        Reply r = h.request(mkInit(true, 0));
        EXPECT_EQ(r.eType(), 17u);
        if (c.eInfo) {
            EXPECT_EQ(r.eErr(), E_HWFAIL);
            EXPECT_EQ(r.iErr(), 81u);
            EXPECT_EQ(h.gco().eState(), GifControl::S_POFF);
            h.chip.setAbsent(false);
            h.chip.clearResetFault();
            EXPECT_EQ(h.init().eErr(), E_OK);
        } else {
            EXPECT_EQ(r.eErr(), E_OK);
        }
    }
}

TEST(GcaTest, LineReportOnEachArchitecture) {
    for (int eArch : {int(GCA_QC21), int(GCA_QC22), int(GCA_7210)}) {
        Harness h(eArch);
        Reply ri = h.init();
        EXPECT_EQ(ri.info()->info().eArch(), static_cast<GcArchE>(eArch));
        EXPECT_EQ(ri.info()->info().fLinec(), eArch == GCA_7210 ? 0u : 255u);
        EXPECT_EQ(ri.info()->info().cIntr(), 0u);
        EXPECT_EQ(h.request(GpibRen().fSet(true)).eErr(), E_OK);
        Reply r = h.request(GpibLnReq());
        EXPECT_EQ(r.eType(), 22u);
        EXPECT_EQ(r.eErr(), E_OK);
        uint32_t want = eArch == GCA_7210 ? 0u : uint32_t(h.bus.lines());
        EXPECT_EQ(r.ln()->fStat(), want) << eArch;
        if (eArch != GCA_7210) {
            EXPECT_TRUE(r.ln()->fStat() & L_REN);
        }
        EXPECT_EQ(r.resp()->fStat(), r.resp()->fStat() | F_SC);
    }
}

}  // namespace
}  // namespace gcotest
