// The call log as the exports write it: every function export, called with
// logging on, writes its own line under its own name with its arguments in
// their order, followed by the status line of what it published (if it
// publishes one). Every call here names a unit that does not exist (board
// index 8), so nothing reaches a bus and every status is the same refusal.
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exports_fixture.h"

namespace {

// logAtLoad() is true, so boot() creates the call-log file before load() and logLines() can read
// it back.
class CallLogLines : public apitest::ApiTest {
protected:
    bool logAtLoad() const override { return true; }
};

// The text of a pointer argument, as operator<< for const void* writes it; the expected lines are
// built this way, so they do not depend on where buf, list or results happen to lie.
std::string addr(const void* pv) {
    std::ostringstream os;
    os << pv;
    return os.str();
}

TEST_F(CallLogLines, EveryFunctionExportWritesItsOwnLineWithItsArgumentsInOrder) {
    const apitest::Api& a = api;
    // A board descriptor without a board, and the same as a board number.
    const int UD = 0x7808;  // 7808 in hexadecimal, 30728 in decimal
    // The board number for the multi-device exports, from AllSpoll to WaitSRQ; like UD it names no
    // unit, so each of these calls ends in the same refusal.
    const int BOARD = 8;
    char buf[8] = {};
    int iv = 0;
    // Each out-parameter has its own value, so the logged contents can be told apart: iblines logs
    // result=1234, ibln listen=4321 and ReadStatusByte result=56, because the refused calls leave
    // them as they were.
    short sLines = 0x1234, sListen = 0x4321, sStb = 0x56, sEvent = 0, sResult = 0;
    short results[4] = {};
    // ibrpp and ibrsp log the char they point to, as value=P and value=S.
    char chPoll = 'P', chSpoll = 'S';
    const Addr4882_t list[] = {1, 2, NOADDR};
    // The 16-bit exports log this string's address (W), not its text.
    const char16_t wsz[] = u"GPIB0";
    // The pointer texts are computed once, before any call, and used to build the expected lines.
    const std::string B = addr(buf), L = addr(list), R = addr(results), S = addr(&sResult), W = addr(wsz);

    // A row whose stat is NONE expects only its call line, with no status line after it.
    const char* const NONE = nullptr;  // publishes no status
    // The status line of a refused call on a unit that does not exist; ibdev's refusal differs in
    // its middle field, and the calls the library cannot perform end with ECAP_.
    const char* const EDVR_ = "stat 8000 0 -1";
    const char* const ECAP_ = "stat 8000 11 -1";
    // One export under test: its name in the export table, the call to make, and the log lines
    // expected from that call.
    struct Row {
        const char* name;
        std::function<void()> call;
        std::string line;  // empty: the call writes no line of its own
        // The status line expected right after the call's line, or NONE.
        const char* stat;
    };
    // In the order of the export table. The lines of ibbnaW and ibonl set
    // no number base: both follow a status line, which ends in decimal.
    const Row rows[] = {
        {"ibask", [&] { a.ibask(UD, 0x1A, &iv); }, "int ibask( ud=7808 option=1a v=" + addr(&iv) + ")",
         EDVR_},
        {"ibbnaA", [&] { a.ibbnaA(UD, "gpib1"); }, "", ECAP_},
        {"ibbnaW", [&] { a.ibbnaW(UD, u"gpib1"); }, "ibbnaW(30728)", ECAP_},
        {"ibcac", [&] { a.ibcac(UD, 13); }, "int ibcac( ud=7808 v=13)", EDVR_},
        {"ibclr", [&] { a.ibclr(UD); }, "int ibclr( ud=7808)", EDVR_},
        {"ibcmd", [&] { a.ibcmd(UD, buf, 15); }, "int ibcmd( ud=7808 buf=" + B + " cnt=15)", EDVR_},
        {"ibcmda", [&] { a.ibcmda(UD, buf, 16); }, "int ibcmda( ud=7808 buf=" + B + " cnt=16)", EDVR_},
        {"ibconfig", [&] { a.ibconfig(UD, 0x1A, 26); }, "int ibconfig( ud=7808 option=1a v=26)", EDVR_},
        {"ibdev", [&] { a.ibdev(BOARD, 5, 0x61, T3s, 1, 0x140A); }, "ibdev(5)", "stat 8000 7 -1"},
        {"ibdiag", [&] { a.ibdiag(UD, buf, 0x20); }, "ibdiag(7808 " + B + " 20)", NONE},
        {"ibdma", [&] { a.ibdma(UD, 20); }, "int ibdma( ud=7808 v=20)", EDVR_},
        {"ibeos", [&] { a.ibeos(UD, 0x140A); }, "int ibeos( ud=7808 v=5130)", EDVR_},
        {"ibeot", [&] { a.ibeot(UD, 22); }, "int ibeot( ud=7808 v=22)", EDVR_},
        {"ibevent", [&] { a.ibevent(UD, &sEvent); }, "ibevent", NONE},
        {"ibfindA", [&] { a.ibfindA("nosuchname"); }, "ibfindA(nosuchname)", EDVR_},
        {"ibfindW", [&] { a.ibfindW(wsz); }, "ibfindW(" + W + ")", EDVR_},
        {"ibgts", [&] { a.ibgts(UD, 26); }, "int ibgts( ud=7808 v=26)", EDVR_},
        {"ibist", [&] { a.ibist(UD, 27); }, "int ibist( ud=7808 v=27)", EDVR_},
        {"iblines", [&] { a.iblines(UD, &sLines); }, "int iblines( ud=7808 result=1234)", EDVR_},
        {"ibln", [&] { a.ibln(UD, 5, 0x61, &sListen); }, "int ibln( ud=7808 pad=5 sad=97 listen=4321)",
         EDVR_},
        {"ibloc", [&] { a.ibloc(UD); }, "int ibloc( ud=7808)", EDVR_},
        {"ibonl", [&] { a.ibonl(UD, 1); }, "ibonl(30728 1)", EDVR_},
        {"ibpad", [&] { a.ibpad(UD, 30); }, "int ibpad( ud=7808 v=30)", EDVR_},
        {"ibpct", [&] { a.ibpct(UD); }, "int ibpct( ud=7808)", EDVR_},
        {"ibpoke", [&] { a.ibpoke(UD, 1, 2); }, "ibpoke", NONE},
        {"ibppc", [&] { a.ibppc(UD, 0x65); }, "int ibppc( ud=7808 v=101)", EDVR_},
        {"ibrd", [&] { a.ibrd(UD, buf, 37); }, "int ibrd( ud=7808 buf=" + B + " cnt=37)", EDVR_},
        {"ibrda", [&] { a.ibrda(UD, buf, 38); }, "int ibrda( ud=7808 buf=" + B + " cnt=38)", EDVR_},
        {"ibrdfA", [&] { a.ibrdfA(UD, "C:\\in.dat"); }, "int ibrdfA( ud=7808 filename=C:\\in.dat)", ECAP_},
        {"ibrdfW", [&] { a.ibrdfW(UD, wsz); }, "int ibrdfW( ud=7808 filename=" + W + ")", ECAP_},
        {"ibrdkey", [&] { a.ibrdkey(); }, "ibrdkey", NONE},
        {"ibrpp", [&] { a.ibrpp(UD, &chPoll); }, "int ibrpp( ud=7808 value=P)", EDVR_},
        {"ibrsc", [&] { a.ibrsc(UD, 43); }, "int ibrsc( ud=7808 v=43)", EDVR_},
        {"ibrsp", [&] { a.ibrsp(UD, &chSpoll); }, "int ibrsp( ud=7808 value=S)", EDVR_},
        {"ibrsv", [&] { a.ibrsv(UD, 0x45); }, "int ibrsv( ud=7808 v=69)", EDVR_},
        {"ibsad", [&] { a.ibsad(UD, 0x66); }, "int ibsad( ud=7808 v=102)", EDVR_},
        {"ibsic", [&] { a.ibsic(UD); }, "int ibsic( ud=7808)", EDVR_},
        {"ibsre", [&] { a.ibsre(UD, 48); }, "int ibsre( ud=7808 v=48)", EDVR_},
        {"ibstop", [&] { a.ibstop(UD); }, "int ibstop( ud=7808)", EDVR_},
        {"ibtmo", [&] { a.ibtmo(UD, T3s); }, "int ibtmo( ud=7808 v=12)", EDVR_},
        {"ibtrg", [&] { a.ibtrg(UD); }, "int ibtrg( ud=7808)", EDVR_},
        {"ibwait", [&] { a.ibwait(UD, TIMO | CMPL); }, "int ibwait( ud=7808 mask=4100)", EDVR_},
        {"ibwrt", [&] { a.ibwrt(UD, buf, 53); }, "int ibwrt( ud=7808 buf=" + B + " cnt=53)", EDVR_},
        {"ibwrta", [&] { a.ibwrta(UD, buf, 54); }, "int ibwrta( ud=7808 buf=" + B + " cnt=54)", EDVR_},
        {"ibwrtfA", [&] { a.ibwrtfA(UD, "C:\\out.dat"); }, "int ibwrtfA( ud=7808 filename=C:\\out.dat)",
         ECAP_},
        {"ibwrtfW", [&] { a.ibwrtfW(UD, wsz); }, "int ibwrtfW( ud=7808 filename=" + W + ")", ECAP_},
        {"ibwrtkey", [&] { a.ibwrtkey(); }, "ibwrtkey", NONE},
        {"ibnotify", [&] { a.ibnotify(UD, RQS | TIMO, nullptr, nullptr); }, "ibnotify 7808 4800", ECAP_},
        {"iblockxA", [&] { a.iblockxA(UD, 60, "lock"); }, "iblockxA", NONE},
        {"iblockxW", [&] { a.iblockxW(UD, 61, u"lock"); }, "iblockxW", NONE},
        {"ibunlockx", [&] { a.ibunlockx(UD); }, "ibunlockx", NONE},
        {"iblock", [&] { a.iblock(UD); }, "iblock", NONE},
        {"ibunlock", [&] { a.ibunlock(UD); }, "ibunlock", NONE},
        {"ibeventx", [&] { a.ibeventx(); }, "ibeventx", NONE},
        // The status of ibnotify, counts as loaded.
        {"ThreadIbsta", [&] { a.ThreadIbsta(); }, "ThreadIbsta=8000", NONE},
        {"ThreadIberr", [&] { a.ThreadIberr(); }, "ThreadIberr=11", NONE},
        {"ThreadIbcnt", [&] { a.ThreadIbcnt(); }, "ThreadIbcnt=2", NONE},
        {"ThreadIbcntl", [&] { a.ThreadIbcntl(); }, "ThreadIbcntl=4", NONE},
        {"SetGpibStatusVariablesForThread", [&] { a.SetGpibStatusVariablesForThread(0x2100, 6, 77); },
         "SetGpibStatusVariablesForThread 2100 6 77", NONE},
        {"RegisterGpibGlobalsForThread",
         [&] { a.RegisterGpibGlobalsForThread(nullptr, nullptr, nullptr, nullptr); },
         "RegisterGpibGlobalsForThread", NONE},
        {"UnregisterGpibGlobalsForThread", [&] { a.UnregisterGpibGlobalsForThread(); },
         "UnregisterGpibGlobalsForThread", NONE},
        {"AllSpoll", [&] { a.AllSpoll(BOARD, list, results); },
         "void AllSpoll( board=8 addrlist=" + L + " resultlist=" + R + ")", EDVR_},
        {"DevClear", [&] { a.DevClear(BOARD, 0x6101); }, "void DevClear( board=8 addr=24833)", EDVR_},
        {"DevClearList", [&] { a.DevClearList(BOARD, list); },
         "void DevClearList( board=8 addrlist=" + L + ")", EDVR_},
        {"EnableLocal", [&] { a.EnableLocal(BOARD, list); }, "void EnableLocal( board=8 addrlist=" + L + ")",
         EDVR_},
        {"EnableRemote", [&] { a.EnableRemote(BOARD, list); },
         "void EnableRemote( board=8 addrlist=" + L + ")", EDVR_},
        {"FindLstn", [&] { a.FindLstn(BOARD, list, results, 31); },
         "void FindLstn( board=8 addrlist=" + L + " resultlist=" + R + " limit=31)", EDVR_},
        {"FindRQS", [&] { a.FindRQS(BOARD, list, &sResult); },
         "void FindRQS( board=8 addrlist=" + L + " result=" + S + ")", EDVR_},
        {"PassControl", [&] { a.PassControl(BOARD, 0x6107); }, "void PassControl( board=8 addr=24839)",
         EDVR_},
        {"PPoll", [&] { a.PPoll(BOARD, &sResult); }, "void PPoll( board=8 result=" + S + ")", EDVR_},
        {"PPollConfig", [&] { a.PPollConfig(BOARD, 5, 12, 1); },
         "void PPollConfig( board=8 addr=5 dataLine=c lineSense=1)", EDVR_},
        {"PPollUnconfig", [&] { a.PPollUnconfig(BOARD, list); },
         "void PPollUnconfig( board=8 addrlist=" + L + ")", EDVR_},
        {"RcvRespMsg", [&] { a.RcvRespMsg(BOARD, buf, 111, 0x10A); },
         "void RcvRespMsg( board=8 buffer=" + B + " cnt=111 Termination=10a)", EDVR_},
        {"ReadStatusByte", [&] { a.ReadStatusByte(BOARD, 3, &sStb); },
         "void ReadStatusByte( board=8 addr=3 result=56)", EDVR_},
        {"Receive", [&] { a.Receive(BOARD, 4, buf, 113, 0x10D); },
         "void Receive( board=8 addr=4 buffer=" + B + " cnt=113 Termination=10d)", EDVR_},
        {"ReceiveSetup", [&] { a.ReceiveSetup(BOARD, 0x6105); }, "void ReceiveSetup( board=8 addr=24837)",
         EDVR_},
        {"ResetSys", [&] { a.ResetSys(BOARD, list); }, "void ResetSys( board=8 addrlist=" + L + ")", EDVR_},
        {"Send", [&] { a.Send(BOARD, 6, buf, 116, DABend); },
         "void Send( board=8 addr=6 buffer=" + B + " cnt=116 Termination=2)", EDVR_},
        {"SendCmds", [&] { a.SendCmds(BOARD, buf, 117); }, "void SendCmds( board=8 buffer=" + B + " cnt=117)",
         EDVR_},
        {"SendDataBytes", [&] { a.SendDataBytes(BOARD, buf, 118, NLend); },
         "void SendDataBytes( board=8 buffer=" + B + " cnt=118 Termination=1)", EDVR_},
        {"SendIFC", [&] { a.SendIFC(BOARD); }, "void SendIFC( board=8)", EDVR_},
        {"SendList", [&] { a.SendList(BOARD, list, buf, 120, NULLend); },
         "void SendList( board=8 addrlist=" + L + " buffer=" + B + " cnt=120 Termination=0)", EDVR_},
        {"SendLLO", [&] { a.SendLLO(BOARD); }, "void SendLLO( board=8)", EDVR_},
        {"SendSetup", [&] { a.SendSetup(BOARD, list); }, "void SendSetup( board=8 addrlist=" + L + ")",
         EDVR_},
        {"SetRWLS", [&] { a.SetRWLS(BOARD, list); }, "void SetRWLS( board=8 addrlist=" + L + ")", EDVR_},
        {"TestSRQ", [&] { a.TestSRQ(BOARD, &sResult); }, "void TestSRQ( board=8 result=" + S + ")", EDVR_},
        {"TestSys", [&] { a.TestSys(BOARD, list, results); },
         "void TestSys( board=8 addrlist=" + L + " resultlist=" + R + ")", EDVR_},
        {"Trigger", [&] { a.Trigger(BOARD, 0x6106); }, "void Trigger( board=8 addr=24838)", EDVR_},
        {"TriggerList", [&] { a.TriggerList(BOARD, list); }, "void TriggerList( board=8 addrlist=" + L + ")",
         EDVR_},
        {"WaitSRQ", [&] { a.WaitSRQ(BOARD, &sResult); }, "void WaitSRQ( board=8 result=" + S + ")", EDVR_},
    };

    // The table covers every function export, each once.
    std::set<std::string> functions, covered;
    // Collects every name in the table that is not a data export.
    for (const apitest::ExportEntry& e : apitest::exportTable()) {
        if (!e.fData) {
            functions.insert(e.name);
        }
    }
    // insert's second is false when the name is already in the set, so a row that appears twice
    // fails here under its own name.
    for (const Row& r : rows) {
        EXPECT_TRUE(covered.insert(r.name).second) << r.name << " twice";
    }
    // 90 function exports, which leaves 5 data entries of the 95 that exports_test counts, as many
    // as load() resolves by hand.
    EXPECT_EQ(90u, functions.size());
    // Equal sets mean the rows miss no function export and name none outside the table.
    EXPECT_EQ(functions, covered);

    // Every call runs before the log is read, in row order, so the log lines follow the order of
    // the rows.
    for (const Row& r : rows) {
        r.call();
    }
    // Unloading before the read means the log ends with the detach line that is checked at the
    // end.
    unload();

    // Everything up to and including the load's proc_att line has already been dropped.
    const std::vector<std::string> got = apitest::ApiTest::logLines();
    // Index of the next log line to compare, advanced by every row through next.
    size_t i = 0;
    // Once the log runs out, the placeholder "(no more lines)" fails the comparison with a
    // readable message instead of reading past the end; the return value tells the loop whether
    // the line matched.
    auto next = [&](const Row& r, const std::string& want) {
        const std::string line = i < got.size() ? got[i++] : "(no more lines)";
        EXPECT_EQ(want, line) << "in the lines of " << r.name;
        return want == line;
    };
    bool fOk = true;
    for (const Row& r : rows) {
        // The ibbnaA row has an empty line, so it is checked only against "stat 8000 11 -1"; the
        // ibevent row has NONE, so only "ibevent" is checked. The && skips a row's status check
        // once its call line is wrong.
        fOk = (r.line.empty() || next(r, r.line)) && (r.stat == NONE || next(r, r.stat));
        if (!fOk) {
            break;  // the lines after a wrong one say nothing more
        }
    }
    // Only when every row matched does i sit just past the rows' lines; the rest of the log must
    // then be the single detach line, so any extra line an export wrote shows up here.
    if (fOk) {
        EXPECT_EQ((std::vector<std::string>{"proc_det ()"}),
                  std::vector<std::string>(got.begin() + i, got.end()));
    }
}

}  // namespace
