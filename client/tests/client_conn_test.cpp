// The bus client on the simulated PC: creation, the connection, the
// recording of errors, channel failures and the trace.
#include <gmock/gmock.h>

#include "client_fixture.h"
#include "extctl.h"

namespace clienttest {
namespace {

using qvwin32::Call;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using Creation = ClientTest;

// The part of the device string before the colon selects a factory, and "zorro" has none. iErr
// then holds the value of the string's first character.
TEST_F(Creation, NoFactoryForTheDeviceString) {
    BusClientCreator bcc("zorro:\\\\.\\QVGPIB_LCL_0");
    EXPECT_EQ(Failable::E_BAD, bcc.eStat());
    EXPECT_STREQ("can't create Factory", bcc.szErr());
    EXPECT_EQ('z', bcc.iErr());
    EXPECT_EQ(nullptr, bcc.release());
}

// Card 7 does not exist, so opening channel 0 fails (cause 835, "can't open"), the creator reports
// 867, and CreateFileA is called only once.
TEST_F(Creation, MissingDeviceFailsChannelZeroAndNeverTriesChannelOne) {
    qvwin32::resetCallCounts();
    BusClientCreator bcc(deviceString(7).c_str());
    EXPECT_EQ(Failable::E_FAIL, bcc.eStat());
    EXPECT_STREQ("gu_c", bcc.szErr());
    EXPECT_EQ(867, bcc.iErr());
    ASSERT_GE(bcc.c(), 2);
    EXPECT_EQ(Failable::E_FAIL, bcc.cause(0).eStat());
    EXPECT_STREQ("gu_c", bcc.cause(0).szErr());
    EXPECT_EQ(835, bcc.cause(0).iErr());
    EXPECT_STREQ("can't open", bcc.cause(1).szErr());
    EXPECT_EQ(1u, qvwin32::callCount(Call::CreateFileA));
}

// release hands over the failed client. Every later call leaves its status and outputs as they
// were and issues no DeviceIoControl.
TEST_F(Creation, FailedClientKeepsItsStatusThroughEveryOperation) {
    BusClientCreator bcc(deviceString(7).c_str());
    std::unique_ptr<BusClient> pbc(bcc.release());
    ASSERT_NE(nullptr, pbc);
    qvwin32::resetCallCounts();
    pbc->open(true, BusAddr(0));
    EXPECT_EQ(835, pbc->iErr());
    uint8_t b = 0x55;
    EXPECT_EQ(0u, pbc->wrt("x", 1, c_tmo, nullptr));
    EXPECT_EQ(0u, pbc->rd(&b, 1, c_tmo, GpibTermIn(), nullptr));
    pbc->ifc(Time(0, 100000)).ren(true).close();
    pbc->readStatusByte(BusAddr(1), &b, c_tmo);
    EXPECT_EQ(Failable::E_FAIL, pbc->eStat());
    EXPECT_STREQ("gu_c", pbc->szErr());
    EXPECT_EQ(835, pbc->iErr());
    EXPECT_EQ(0x55, b);
    EXPECT_FALSE(pbc->isOpen());
    EXPECT_EQ(0u, qvwin32::callCount(Call::DeviceIoControl));
}

TEST_F(Creation, BothChannelsOpenAndTheSecondStaysIdle) {
    Board bd;
    // Channel 1 is open: a second client of the card cannot open its
    // channel files.
    BusClientCreator bcc(deviceString(0).c_str());
    // While Board holds card 0's channels, a second creator for the same card fails with the same
    // 867 as a missing device.
    EXPECT_EQ(867, bcc.iErr());
    bd->ifc(Time(0, 100000));
    EXPECT_TRUE(bd->isGood());
}

using Connection = ClientTest;

// Open as system controller at address 0. Before anything is addressed, lastAddressed is -1.
TEST_F(Connection, OpenReportsTheInterfaceAndClose) {
    Board bd(0, false);
    EXPECT_FALSE(bd->isOpen());
    bd->open(true, BusAddr(0));
    ASSERT_TRUE(bd->isGood()) << *bd;
    EXPECT_TRUE(bd->isOpen());
    EXPECT_TRUE(bd->fSc());
    EXPECT_EQ(GCA_QC22, bd->info().eArch());
    EXPECT_EQ(0xFFu, bd->info().fLinec());
    EXPECT_EQ(-1, bd->lastAddressed());
    EXPECT_TRUE(bd->fStat() & F_SC);

    bd->close();
    EXPECT_TRUE(bd->isGood());
    EXPECT_FALSE(bd->isOpen());
}

// Address 31 is invalid, and the controller refuses it as E_ADR. Own address and fSc still take
// the new values, while the line capability stays 0 because no open succeeded.
TEST_F(Connection, RefusedOpenKeepsTheNewSettingsAndStaysClosed) {
    Board bd(0, false);
    bd->open(false, BusAddr(31));
    EXPECT_EQ(Failable::E_FAIL, bd->eStat());
    EXPECT_STREQ("bus error no", bd->szErr());
    EXPECT_TRUE(bd->isErr(E_ADR));
    EXPECT_FALSE(bd->isOpen());
    EXPECT_EQ(BusAddr(31), bd->ownAddr());
    EXPECT_FALSE(bd->fSc());
    EXPECT_EQ(-1, bd->lastAddressed());
    EXPECT_EQ(0u, bd->info().fLinec());
}

// Every operation but open is refused while the connection is closed: the
// controller would drop most requests and never answer. The line capability
// needs no request: it is the word the last open stored.
TEST_F(Connection, ClosedClientRefusesEveryOperationLocally) {
    Board bd(0, false);
    qvwin32::resetCallCounts();
    uint8_t b = 0;
    uint32_t u = 0, n = 1;
    size_t pos = 0;
    std::vector<uint8_t> stbs;
    BusAddrList found;
    const std::vector<std::pair<const char*, std::function<void(BusClient&)>>> ops = {
        {"close", [](BusClient& c) { c.close(); }},
        {"cmd", [](BusClient& c) { c.cmd("\x3f", 1, c_tmo); }},
        {"wrt", [](BusClient& c) { c.wrt("x", 1, c_tmo, nullptr); }},
        {"rd", [&](BusClient& c) { c.rd(&b, 1, c_tmo, GpibTermIn(), nullptr); }},
        {"ifc", [](BusClient& c) { c.ifc(Time(0, 100000)); }},
        {"ren", [](BusClient& c) { c.ren(true); }},
        {"cac", [](BusClient& c) { c.cac(true); }},
        {"gts", [](BusClient& c) { c.gts(); }},
        {"wait", [](BusClient& c) { c.wait(0, Time(), true); }},
        {"lines", [&](BusClient& c) { c.lines(&u); }},
        {"rpp", [&](BusClient& c) { c.rpp(&b); }},
        {"sta", [](BusClient& c) { c.sta(GpibSta()); }},
        {"send", [&](BusClient& c) { c.send(BusAddr(1), "x", &n, nullptr, nullptr, c_tmo); }},
        {"findRQS", [&](BusClient& c) { c.findRQS(&b, &pos, {BusAddr(1)}, c_tmo); }},
        {"allSpoll", [&](BusClient& c) { c.allSpoll(stbs, {BusAddr(1)}, c_tmo); }},
        {"findLstn", [&](BusClient& c) { c.findLstn(found, {BusAddr(1)}, Time(0, 1000000), c_tmo); }},
        {"resetSys", [](BusClient& c) { c.resetSys({BusAddr(1)}, c_tmo); }},
    };
    // Every operation fails with E_STATE and "error no", and none reaches the driver or the bus.
    for (const auto& [name, op] : ops) {
        op(*bd);
        EXPECT_EQ(Failable::E_FAIL, bd->eStat()) << name;
        EXPECT_TRUE(bd->isErr(E_STATE)) << name;
        EXPECT_STREQ("error no", bd->szErr()) << name;
    }
    EXPECT_EQ(0u, qvwin32::callCount(Call::DeviceIoControl));
    EXPECT_TRUE(busCommands().empty());

    // linec is served locally: 0 before any successful open, and 0xFF from the open that the
    // following close ends.
    bd->linec(&u);
    EXPECT_TRUE(bd->isGood());
    EXPECT_EQ(0u, u);

    // After a close the same holds.
    bd->open(true, BusAddr(0)).close();
    ASSERT_TRUE(bd->isGood());
    bd->ren(true);
    EXPECT_TRUE(bd->isErr(E_STATE));
    qvwin32::resetCallCounts();
    bd->linec(&u);
    EXPECT_TRUE(bd->isGood());
    EXPECT_EQ(0xFFu, u);
    EXPECT_EQ(0u, qvwin32::callCount(Call::DeviceIoControl));
}

// Two commands raise the number to 2. A reopen resets it to 0, sendIFC does not raise it, and the
// next command takes 1.
TEST_F(Connection, ReopenNumbersTransactionsFromOne) {
    Board bd;
    const char mpb[] = "\x3f\x41";
    bd->cmd(mpb, 2, c_tmo);
    bd->cmd(mpb, 2, c_tmo);
    EXPECT_EQ(2u, bd->iTrans());
    bd->close().open(true, BusAddr(0)).sendIFC();
    EXPECT_EQ(0u, bd->iTrans());
    EXPECT_EQ(2u, bd->cmd(mpb, 2, c_tmo));
    EXPECT_EQ(1u, bd->iTrans());
    EXPECT_TRUE(bd->isGood());
}

// An open refused because the connection is already open must not restart
// the numbering: the controller drops a transaction that repeats the number
// it answered last, and the client would wait for ever.
TEST_F(Connection, RefusedSecondOpenKeepsTheTransactionNumbers) {
    Board bd;
    const char mpb[] = "\x3f\x41";
    EXPECT_EQ(2u, bd->cmd(mpb, 2, c_tmo));
    bd->open(true, BusAddr(0));
    EXPECT_TRUE(bd->isErr(E_STATE));
    EXPECT_TRUE(bd->isOpen());
    // The refused open left the number at 1, so the next command uses 2.
    EXPECT_EQ(1u, bd->iTrans());
    EXPECT_EQ(2u, bd->cmd(mpb, 2, c_tmo));
    EXPECT_TRUE(bd->isGood()) << *bd;
    EXPECT_EQ(2u, bd->iTrans());
}

// An unsupported request fails as E_CAP yet still updates fStat. The next good answer clears eErr
// to 0.
TEST_F(Connection, BusErrorThenGoodAnswer) {
    Board bd;
    bd->ist(true);
    EXPECT_EQ(Failable::E_FAIL, bd->eStat());
    EXPECT_STREQ("bus error no", bd->szErr());
    EXPECT_EQ(uint32_t(E_CAP), bd->eErr());
    EXPECT_TRUE(bd->fStat() & F_CIC);
    bd->ren(true);
    EXPECT_TRUE(bd->isGood());
    EXPECT_EQ(0u, bd->eErr());
}

// ist, rtl and ppc are each refused with E_CAP.
TEST_F(Connection, UnservedRequestsFailWithTheControllersAnswer) {
    Board bd;
    for (auto op : {+[](BusClient& c) { c.ist(false); }, +[](BusClient& c) { c.rtl(); },
                    +[](BusClient& c) { c.ppc(0x0B); }}) {
        op(*bd);
        EXPECT_TRUE(bd->isErr(E_CAP));
    }
    uint8_t b = 0x77;
    // rpp writes 0 to its output even when the poll fails.
    bd->rpp(&b);
    EXPECT_TRUE(bd->isErr(E_CAP));
    EXPECT_EQ(0, b);
    // PPoll passes nothing on after a failed parallel poll.
    uint8_t r = 0x77;
    bd->pPoll(&r, Time());
    EXPECT_TRUE(bd->isErr(E_CAP));
    EXPECT_EQ(0x77, r);
}

// With the last argument true a time-out counts as success; with false it fails as E_TMO.
TEST_F(Connection, WaitAcceptsItsTimeOutOnRequest) {
    Board bd;
    bd->wait(0, Time(), true);
    EXPECT_TRUE(bd->isGood());
    EXPECT_TRUE(bd->fStat() & F_CIC);
    bd->wait(0, Time(0, 1000000), false);
    EXPECT_TRUE(bd->isErr(E_TMO));
    bd->wait(0, Time(0, 1000000), true);
    EXPECT_TRUE(bd->isGood());
    EXPECT_EQ(0u, bd->eErr());
    EXPECT_TRUE(bd->fStat() & F_CIC);
}

TEST_F(Connection, ServiceRequestSeenByWait) {
    Board bd;
    // Instrument 3 on card 0 raises a service request.
    instrument(0, 3).requestService(0x01);
    bd->wait(E_SRQI, Time(1, 0), true);
    EXPECT_TRUE(bd->isGood());
    EXPECT_TRUE(bd->fStat() & E_SRQI);
    uint32_t fLines = 0;
    bd->lines(&fLines);
    EXPECT_TRUE(fLines & L_SRQ);
    // The wait cleared the event it waited for: the same request is not
    // reported twice, though SRQ stays asserted.
    bd->wait(E_SRQI, Time(), true);
    EXPECT_TRUE(bd->isGood());
    EXPECT_FALSE(bd->fStat() & E_SRQI);
}

// The own secondary address goes to the interface with the own primary:
// as a device at 9 with secondary 3 the board listens when a controller
// sends MLA 9 with MSA 3, not with another secondary.
TEST_F(Connection, OpenAsADeviceWithASecondaryAddress) {
    Board bd(0, false);
    bd->open(false, BusAddr(9, true, 3));
    ASSERT_TRUE(bd->isGood()) << *bd;
    // An external controller at address 30 drives card 0's bus, and the pump advances the
    // simulated machine while it waits.
    qvhw::ExternalController ext(*qvsim::machine().card(0).bus, 30);
    ext.setPump([] { return qvsim::machine().pumpOnce(); });
    ext.ifc();
    const std::pair<uint8_t, bool> rows[] = {{0x64, false}, {0x63, true}, {0x62, false}};
    for (const auto& [msa, fListener] : rows) {
        // 0x3F unlisten, 0x29 listen 9, then the secondary under test; only 0x63 (secondary 3)
        // matches.
        ASSERT_TRUE(ext.command({0x3F, 0x29, msa}));
        bd->wait(0, Time(), true);
        EXPECT_EQ(fListener, (bd->fStat() & F_LA) != 0) << int(msa);
    }
}

// A read whose channel fails after a first answer: the bytes of that
// answer are there and counted, the end reason is not written.
TEST_F(Connection, ChannelFailureInTheMiddleOfARead) {
    Board bd;
    std::string out(1000, '\0');
    // The cycling letters let a misplaced byte show up in the comparison.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char('a' + i % 26);
    instrument(0, 1).queueOutput(out, true);
    const char mpbAddr[] = "\x3f\x20\x41";
    ASSERT_EQ(3u, bd->cmd(mpbAddr, 3, c_tmo));
    // The read request and the first answer pass; fetching the second fails.
    qvwin32::injectFault(Call::DeviceIoControl, ERROR_GEN_FAILURE, 2);
    std::vector<char> buf(1000, '?');
    char chEnd = '?';
    // Only the first answer arrived, and answers carry at most 512 bytes.
    EXPECT_EQ(512u, bd->rd(buf.data(), 1000, c_tmo, GpibTermIn(), &chEnd));
    EXPECT_EQ(Failable::E_BAD, bd->eStat());
    EXPECT_STREQ("DeviceIoControl(get) failed", bd->cause(0).szErr());
    EXPECT_EQ('?', chEnd);
    EXPECT_EQ(out.substr(0, 512), std::string(buf.data(), 512));
}

// After ren(true) the lines show REN set, and ATN is also set.
TEST_F(Connection, LinesAndLineCapability) {
    Board bd;
    uint32_t fLinec = 0, fLines = 0;
    bd->linec(&fLinec).ren(true).lines(&fLines);
    EXPECT_EQ(0xFFu, fLinec);
    EXPECT_TRUE(fLines & L_REN);
    EXPECT_TRUE(fLines & L_ATN);

    // Card 1 reports a line capability of 0.
    Board nec(1);
    nec->linec(&fLinec);
    EXPECT_EQ(0u, fLinec);
}

// One failed I/O control makes the client unusable: nothing more reaches
// the driver.
TEST_F(Connection, ChannelFailureIsPermanent) {
    Board bd;
    // Without a count the very next DeviceIoControl fails.
    qvwin32::injectFault(Call::DeviceIoControl, ERROR_GEN_FAILURE);
    bd->ifc(Time(0, 100000));
    EXPECT_EQ(Failable::E_BAD, bd->eStat());
    // The client's own error is file "client/gu_c.h" with 85, and the system error is kept in
    // cause 0.
    EXPECT_STREQ("client/gu_c.h", bd->szErr());
    EXPECT_EQ(85, bd->iErr());
    ASSERT_GE(bd->c(), 1);
    EXPECT_STREQ("DeviceIoControl(xch) failed", bd->cause(0).szErr());
    EXPECT_EQ(ERROR_GEN_FAILURE, bd->cause(0).iErr());

    qvwin32::resetCallCounts();
    uint8_t b = 0;
    EXPECT_EQ(0u, bd->wrt("abc", 3, c_tmo, nullptr));
    EXPECT_EQ(0u, bd->rd(&b, 1, c_tmo, GpibTermIn(), nullptr));
    // Even close and open issue no driver call once the client is bad.
    bd->close().open(true, BusAddr(0)).ren(true);
    EXPECT_EQ(Failable::E_BAD, bd->eStat());
    EXPECT_EQ(85, bd->iErr());
    EXPECT_EQ(0u, qvwin32::callCount(Call::DeviceIoControl));
}

// A client that still holds its channels when the machine reboots reaches
// nothing of the new machine: its next request fails as a channel failure,
// deleting it only forgets its handles, and a client of the new machine
// works beside it.
TEST_F(Connection, AClientThatOutlivesItsMachineFailsCleanly) {
    Board bdOld;
    // Rebooting leaves bdOld's handles pointing at nothing, so its first request fails with
    // ERROR_INVALID_HANDLE.
    bootClientMachine();
    Board bdNew;
    const char mpbAddr[] = "\x40\x3f\x21";
    EXPECT_EQ(0u, bdOld->cmd(mpbAddr, 3, c_tmo));
    EXPECT_EQ(Failable::E_BAD, bdOld->eStat());
    ASSERT_GE(bdOld->c(), 1);
    EXPECT_STREQ("DeviceIoControl(put) failed", bdOld->cause(0).szErr());
    EXPECT_EQ(ERROR_INVALID_HANDLE, bdOld->cause(0).iErr());
    bdOld.pbc.reset();
    EXPECT_EQ(3u, bdNew->cmd(mpbAddr, 3, c_tmo));
    EXPECT_TRUE(bdNew->isGood()) << *bdNew;
    // Only the new client's bytes reached the bus.
    EXPECT_EQ(bytes({0x40, 0x3f, 0x21}), busCommands());
}

TEST_F(Connection, ChannelFailureInTheMiddleOfAWrite) {
    Board bd;
    const char mpbAddr[] = "\x40\x3f\x21";
    ASSERT_EQ(3u, bd->cmd(mpbAddr, 3, c_tmo));
    // 1500 bytes go out as parts of 512, 512 and 476. The first put passes and the second fails,
    // so 512 is returned.
    std::string s(1500, 'w');
    // The second part's put fails.
    qvwin32::injectFault(Call::DeviceIoControl, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(512u, bd->wrt(s.data(), 1500, c_tmo, nullptr));
    EXPECT_EQ(Failable::E_BAD, bd->eStat());
    EXPECT_STREQ("DeviceIoControl(put) failed", bd->cause(0).szErr());
}

TEST_F(Connection, ChannelFailureWhileFetchingTheWriteAnswer) {
    Board bd;
    const char mpbAddr[] = "\x40\x3f\x21";
    ASSERT_EQ(3u, bd->cmd(mpbAddr, 3, c_tmo));
    // 600 bytes go out as 512 + 88. Both puts pass and fetching the answer fails, yet all 600 are
    // returned.
    std::string s(600, 'w');
    qvwin32::injectFault(Call::DeviceIoControl, ERROR_GEN_FAILURE, 2);
    EXPECT_EQ(600u, bd->wrt(s.data(), 600, c_tmo, nullptr));
    EXPECT_EQ(Failable::E_BAD, bd->eStat());
    EXPECT_STREQ("DeviceIoControl(get) failed", bd->cause(0).szErr());
}

TEST_F(Connection, TraceLines) {
    Board bd(0, false);
    bd->open(true, BusAddr(0));
    bd->ren(true).ifc(Time(0, 100000)).cac(true);
    const char mpbAddr[] = "\x3f\x20\x41";
    bd->cmd(mpbAddr, 3, Time(10, 0));
    instrument(0, 1).queueOutput("hi", true);
    char buf[8];
    char chEnd = 0;
    bd->rd(buf, 8, Time(3, 500), GpibTermIn(), &chEnd);
    uint32_t fLines = 0;
    bd->lines(&fLines);
    bd->close();

    std::vector<std::string> lines;
    std::istringstream is(bd.trace.str());
    for (std::string l; std::getline(is, l);)
        lines.push_back(l);
    // One line for each of open, ren, ifc, cac, lines and close, two for cmd (request and answer),
    // and four for rd (request, buffer size, data and answer): 12 lines.
    ASSERT_EQ(12u, lines.size()) << bd.trace.str();
    EXPECT_EQ("gc open size=24 type=0x9 ifConfig= fSc=1 iPa=0 fSa=0 iSa=0", lines[0]);
    EXPECT_EQ("gc ren 1", lines[1]);
    EXPECT_EQ("gc ifc ", lines[2]);
    EXPECT_EQ("gc cac size=16 type=0x17 fCa=1 fTcs=1", lines[3]);
    EXPECT_EQ("gc cmd 3 1 10:0 3f2041", lines[4]);
    EXPECT_THAT(lines[5], StartsWith("gc cwr size=24 type=0x10 eErr=0 iErr=0 fStat="));
    EXPECT_THAT(lines[5], HasSubstr(" cTrans=3"));
    EXPECT_EQ("gc crr max=8 ti=3:500 gti= cEos=0 fDelEnd=1 fEos7=0 chEos= 0 0 0", lines[6]);
    EXPECT_EQ("gc buf size 8", lines[7]);
    // The data appears as hex bytes: "hi" is 68 69.
    EXPECT_EQ("gc crd 2 6869", lines[8]);
    EXPECT_THAT(lines[9], StartsWith("gc crd size=28 type=0xf eErr=0 iErr=0 fStat="));
    EXPECT_THAT(lines[9], HasSubstr(" fDel=1 fDelEnd=1"));
    // The line word is printed in hex, so the expected text is built the same way.
    EXPECT_EQ(
        "gc iblines= 0 0 " +
            [&] {
                std::ostringstream os;
                os << std::hex << fLines;
                return os.str();
            }(),
        lines[10]);
    EXPECT_EQ("gc close ", lines[11]);
    (void)chEnd;
}

TEST_F(Connection, NoTraceStreamWritesNothing) {
    Board bd;
    // A null stream writes nothing whatever the level.
    bd->setTrace(nullptr, 1);
    bd->ren(true);
    EXPECT_TRUE(bd->isGood());
    // With a stream set but level 0, nothing is written either.
    bd->setTrace(&bd.trace, 0);
    bd.trace.str("");
    bd->ren(true);
    EXPECT_EQ("", bd.trace.str());
}

}  // namespace
}  // namespace clienttest
