// The export layer of the API library, loaded as an application loads it:
// the export table, the status variables and how every call publishes its
// status (also to variables a thread registered), the descriptor lookups
// of the exports, and the calls that only log and answer.
#include <dlfcn.h>

#include <sstream>
#include <thread>

#include "exports_fixture.h"

namespace {

using apitest::Published;

class Exports : public apitest::ApiTest {};

TEST_F(Exports, EveryNameOfTheTableResolves) {
    const std::vector<apitest::ExportEntry> table = apitest::exportTable();
    ASSERT_EQ(95u, table.size());
    for (const apitest::ExportEntry& e : table) {
        EXPECT_NE(nullptr, ::dlsym(reinterpret_cast<void*>(h), e.name.c_str())) << e.name;
    }
    // The library's own classes and objects stay inside.
    for (const char* sz :
         {"gDeviceNames", "gCallLog", "gSlots", "SetStatus", "_Z9SetStatusRK12StatusTriple"}) {
        EXPECT_EQ(nullptr, ::dlsym(reinterpret_cast<void*>(h), sz)) << sz;
    }
    EXPECT_NE(std::string::npos, std::string(api.szCopyright).find("Copyright"));
}

TEST_F(Exports, BeforeTheFirstCallTheStatusHoldsItsInitialValues) {
    EXPECT_EQ((Published{1, 3, 2, 4}), published());
    EXPECT_EQ(1, api.ThreadIbsta());
    EXPECT_EQ(3, api.ThreadIberr());
    EXPECT_EQ(2, api.ThreadIbcnt());
    EXPECT_EQ(4, api.ThreadIbcntl());
}

TEST_F(Exports, ACallPublishesItsStatusAndLeavesUnchangedFieldsAsTheyWere) {
    // No unit: ERR with EDVR, counts unchanged.
    char buf[8];
    EXPECT_EQ(ERR, api.ibrd(0x7808, buf, sizeof buf));
    EXPECT_EQ((Published{ERR, EDVR, 2, 4}), published());

    // A transfer with a count.
    const int ud = api.ibdev(0, 1, 0, T10s, 1, 0);
    ASSERT_EQ(0x7020, ud);
    EXPECT_EQ(CMPL, api.ibwrt(ud, "*IDN?\n", 6));
    EXPECT_EQ((Published{CMPL, 0, 6, 6}), published());

    // No listener at 9: ENOL, nothing sent.
    const int udNone = api.ibdev(0, 9, 0, T10s, 1, 0);
    EXPECT_EQ(ERR | CMPL, api.ibwrt(udNone, "x", 1));
    EXPECT_EQ(ENOL, *api.pIberr);

    // The unchanged triple (a board taken offline) keeps iberr and the
    // counts of the call before.
    EXPECT_EQ(0, api.ibonl(3, 0));
    EXPECT_EQ(0, *api.pIbsta);
    EXPECT_EQ(ENOL, *api.pIberr);
    EXPECT_EQ(api.ThreadIbcnt(), *api.pIbcnt);
    EXPECT_EQ(ENOL, api.ThreadIberr());
}

TEST_F(Exports, RegisteredVariablesReceiveEveryPublishedValue) {
    int sta = 99, err = 99, cnt = 99;
    qvgpib_long cntl = 99;
    EXPECT_EQ(0, api.RegisterGpibGlobalsForThread(&sta, &err, &cnt, &cntl));
    // Nothing is written until the next status.
    EXPECT_EQ(99, sta);

    const int ud = api.ibdev(0, 2, 0, T10s, 1, 0);
    EXPECT_EQ(CMPL, sta);
    EXPECT_EQ(0, err);
    EXPECT_EQ(2, cnt);  // the initial counts, left unchanged by ibdev
    EXPECT_EQ(4, cntl);
    EXPECT_EQ(CMPL, api.ibwrt(ud, "*IDN?\n", 6));
    EXPECT_EQ((Published{sta, err, cnt, cntl}), (Published{CMPL, 0, 6, 6}));

    // A field the call leaves unchanged is written again with its older
    // value.
    sta = err = cnt = 99;
    cntl = 99;
    api.ibonl(3, 0);
    EXPECT_EQ((Published{sta, err, cnt, cntl}), (Published{0, 0, 6, 6}));

    // A second registration keeps the first set.
    int other[3] = {};
    qvgpib_long otherCntl = 0;
    EXPECT_EQ(1, api.RegisterGpibGlobalsForThread(&other[0], &other[1], &other[2], &otherCntl));
    api.ibfindA("nosuchname");
    EXPECT_EQ(ERR, sta);
    EXPECT_EQ(0, other[0]);

    // After unregistering nothing is written through them.
    EXPECT_EQ(0, api.UnregisterGpibGlobalsForThread());
    api.ibrd(ud, nullptr, 0);
    EXPECT_EQ(ERR, sta);
    EXPECT_EQ(0, api.RegisterGpibGlobalsForThread(&other[0], &other[1], &other[2], &otherCntl));
    EXPECT_EQ(0, api.UnregisterGpibGlobalsForThread());
}

TEST_F(Exports, AThreadThatRegisteredItsVariablesSeesItsOwnResults) {
    const int ud = api.ibdev(0, 1, 0, T10s, 1, 0);
    ASSERT_EQ(0x7020, ud);
    Published seen{};
    int found = 0;
    std::thread t([&] {
        int sta = 0, err = 0, cnt = 0;
        qvgpib_long cntl = 0;
        ASSERT_EQ(0, api.RegisterGpibGlobalsForThread(&sta, &err, &cnt, &cntl));
        found = api.ibfindA("nosuchname");
        api.ibwrt(ud, "*IDN?\n", 6);
        seen = {sta, err, cnt, cntl};
        api.UnregisterGpibGlobalsForThread();
    });
    t.join();
    EXPECT_EQ(-1, found);
    EXPECT_EQ((Published{CMPL, 0, 6, 6}), seen);
    // The status is process-wide: this thread reads the same.
    EXPECT_EQ((Published{CMPL, 0, 6, 6}), published());
}

TEST_F(Exports, AfterUnregisteringACallWritesNoneOfTheFourVariables) {
    const int ud = api.ibdev(0, 1, 0, T10s, 1, 0);
    ASSERT_EQ(0x7020, ud);
    std::thread t([&] {
        int sta = 0, err = 0, cnt = 0;
        qvgpib_long cntl = 0;
        ASSERT_EQ(0, api.RegisterGpibGlobalsForThread(&sta, &err, &cnt, &cntl));
        api.ibwrt(ud, "*IDN?\n", 6);
        EXPECT_EQ((Published{CMPL, 0, 6, 6}), (Published{sta, err, cnt, cntl}));

        EXPECT_EQ(0, api.UnregisterGpibGlobalsForThread());
        sta = err = cnt = -7;
        cntl = -7;
        // A call that publishes every field.
        api.ibwrt(ud, "*CLS\n", 5);
        EXPECT_EQ((Published{CMPL, 0, 5, 5}), published());
        EXPECT_EQ((Published{-7, -7, -7, -7}), (Published{sta, err, cnt, cntl}));
    });
    t.join();
}

TEST_F(Exports, EachLookupFindsOnlyItsKindOfUnit) {
    char buf[64];
    // A board descriptor of a closed slot never opens the board.
    EXPECT_EQ(ERR, api.ibrd(0x7800, buf, sizeof buf));
    EXPECT_EQ(EDVR, *api.pIberr);
    EXPECT_EQ(-1, api.ibdev(0x7800, 1, 0, T10s, 1, 0));
    EXPECT_EQ(ENEB, *api.pIberr);
    // A plain board number does (and reads on the board itself).
    api.ibtmo(0, T100ms);
    api.ibrd(0, buf, sizeof buf);
    // Now the board descriptor finds the open board.
    EXPECT_EQ(0x7020, api.ibdev(0x7800, 1, 0, T10s, 1, 0));

    // Devices only, boards only.
    EXPECT_EQ(ERR, api.ibclr(0x7800));
    EXPECT_EQ(EDVR, *api.pIberr);
    const int ud = 0x7020;
    EXPECT_EQ(ERR, api.ibsic(ud));
    EXPECT_EQ(EDVR, *api.pIberr);
    char stb = 0;
    EXPECT_EQ(ERR, api.ibrsp(0, &stb));
    EXPECT_EQ(ERR, api.ibcmd(ud, "?", 1));

    // ibonl with a value other than 0 reaches the unit's own call.
    EXPECT_EQ(0, api.ibonl(0, 1) & ERR);
    EXPECT_EQ(0, api.ibonl(ud, 1) & ERR);
    EXPECT_EQ(ERR, api.ibonl(0x7808, 1));
    EXPECT_EQ(EDVR, *api.pIberr);

    // ibloc on a device is the device's own call: GTL to it.
    clearBus();
    EXPECT_EQ(0, api.ibloc(ud) & ERR);
    const std::vector<uint8_t> cmds = busCommands();
    EXPECT_NE(cmds.end(), std::find(cmds.begin(), cmds.end(), 0x01));  // GTL

    // No descriptors at all: a plain 8, board index 8, device index 1023.
    for (int bad : {8, -1, 0x7808, 0x73FF, 0x6800}) {
        EXPECT_EQ(ERR, api.ibwrt(bad, "x", 1)) << std::hex << bad;
        EXPECT_EQ(EDVR, *api.pIberr);
        api.SendIFC(bad);
        EXPECT_EQ(ERR, *api.pIbsta) << std::hex << bad;
    }
}

TEST_F(Exports, TheCallsWithoutAUnitAnswerAsTheyShould) {
    api.ibfindA("nosuchname");  // ERR, EDVR, counts unchanged
    const Published before = published();
    // Accepted and ignored: 0, nothing published.
    EXPECT_EQ(0, api.iblock(0));
    EXPECT_EQ(0, api.ibunlock(0));
    EXPECT_EQ(0, api.iblockxA(0, 1, "lock"));
    EXPECT_EQ(0, api.iblockxW(0, 1, u"lock"));
    EXPECT_EQ(0, api.ibunlockx(0));
    EXPECT_EQ(0, api.ibpoke(0, 1, 2));
    short ev = 5;
    EXPECT_EQ(0, api.ibevent(0, &ev));
    EXPECT_EQ(5, ev);
    EXPECT_EQ(0, api.ibeventx());
    EXPECT_EQ(0, api.ibrdkey());
    EXPECT_EQ(0, api.ibwrtkey());
    char diag[4] = {};
    EXPECT_EQ(1, api.ibdiag(0, diag, sizeof diag));
    EXPECT_EQ(0, api.SetGpibStatusVariablesForThread(0x100, 0, 9));
    EXPECT_EQ(before, published());

    // What the library cannot do is not reported as done: ERR with ECAP,
    // counts unchanged; no file is opened.
    api.ibfindA("dev1");  // ibsta 0, iberr 0
    const Published found = published();
    auto cannot = [&](int sta, const char* what) {
        EXPECT_EQ(ERR, sta) << what;
        EXPECT_EQ((Published{ERR, ECAP, found.cnt, found.cntl}), published()) << what;
    };
    cannot(api.ibbnaA(0x7000, "gpib1"), "ibbnaA");
    cannot(api.ibbnaW(0x7000, u"gpib1"), "ibbnaW");
    cannot(api.ibrdfA(0x7000, "C:\\in.dat"), "ibrdfA");
    cannot(api.ibwrtfA(0x7000, "C:\\out.dat"), "ibwrtfA");
    cannot(api.ibrdfW(0x7000, u"C:\\in.dat"), "ibrdfW");
    cannot(api.ibwrtfW(0x7000, u"C:\\out.dat"), "ibwrtfW");
    cannot(api.ibnotify(0x7000, RQS, nullptr, nullptr), "ibnotify");
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "c/in.dat"));
    EXPECT_FALSE(std::filesystem::exists(tmp.path() / "c/out.dat"));

    // Names in 16-bit characters are never found.
    EXPECT_EQ(-1, api.ibfindW(u"GPIB0"));
    EXPECT_EQ(EDVR, *api.pIberr);
}

// With the call log on.
class ExportsLogged : public apitest::ApiTest {
protected:
    bool logAtLoad() const override { return true; }
};

TEST_F(ExportsLogged, EveryCallWritesItsLineAndEveryStatusItsStatusLine) {
    char buf[4] = {'a', 'b', 'c', 'd'};
    api.ibrd(0x7808, buf, 100);
    short lines = 0x1234;
    api.iblines(0x7808, &lines);
    int v = 0;
    api.ibask(0x7808, IbaPAD, &v);
    api.ibnotify(0x7000, 0x4000, nullptr, nullptr);
    api.ibonl(0x7000, 0);
    api.iblock(0);
    api.ThreadIbsta();
    api.ThreadIberr();
    api.SetGpibStatusVariablesForThread(0x100, 2, 7);
    api.RegisterGpibGlobalsForThread(nullptr, nullptr, nullptr, nullptr);
    api.UnregisterGpibGlobalsForThread();
    api.ibdiag(0x7000, nullptr, 5);
    api.ibrdfA(0x7001, "C:\\data.bin");
    api.ibfindW(nullptr);
    short res = 3;
    api.ReadStatusByte(8, 0x6002, &res);
    api.SendIFC(8);
    api.ibbnaA(0x7000, "gpib1");
    unload();

    std::ostringstream bufAddr;
    bufAddr << static_cast<const void*>(buf);
    std::ostringstream linesAddr;
    linesAddr << static_cast<const void*>(&v);
    const std::vector<std::string> want = {
        "int ibrd( ud=7808 buf=" + bufAddr.str() + " cnt=100)",
        "stat 8000 0 -1",
        "int iblines( ud=7808 result=1234)",
        "stat 8000 0 -1",
        "int ibask( ud=7808 option=1 v=" + linesAddr.str() + ")",
        "stat 8000 0 -1",
        "ibnotify 7000 4000",
        "stat 8000 11 -1",
        "ibonl(28672 0)",
        "stat 8000 0 -1",
        "iblock",
        "ThreadIbsta=8000",
        "ThreadIberr=0",
        "SetGpibStatusVariablesForThread 100 2 7",
        "RegisterGpibGlobalsForThread",
        "UnregisterGpibGlobalsForThread",
        "ibdiag(7000 0 5)",
        "int ibrdfA( ud=7001 filename=C:\\data.bin)",
        "stat 8000 11 -1",
        "ibfindW(0)",
        "stat 8000 0 -1",
        "void ReadStatusByte( board=8 addr=24578 result=3)",
        "stat 8000 0 -1",
        "void SendIFC( board=8)",
        "stat 8000 0 -1",
        "stat 8000 11 -1",
        "proc_det ()",
    };
    EXPECT_EQ(want, logLines());
}

}  // namespace
