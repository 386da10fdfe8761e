// The legacy API library's exports and process-wide state: the eight board
// holders and the current board index, the result of every call (function
// code plus legacy error number, reported to TAVROHW when not 0), the trace
// in "c:\buswatch.log" and the entry point DllMain.
//
// The state is not locked: the library expects its calls from one thread at
// a time. The thread id at the start of every trace line of the library's
// own tells the callers' threads apart.
#include <istream>
#include <memory>
#include <ostream>

#include "calllog.h"
#include "gu_c.h"
#include "tavroapi.h"
#include "tvboard.h"
#include "tvfile.h"
#include "tvhw.h"

namespace {

// Function codes of the calls: each failing result is one of these plus
// the legacy error number.
enum FnCodeE : uint16_t {
    FC_INIT = 0,
    FC_CLEAR = 30,
    FC_ABORTIO = 90,
    FC_ENTBYTE = 120,
    FC_ENTFILE = 150,
    FC_ENTER = 210,
    FC_ADDRESS = 240,  // TvLAG and TvTAG
    FC_LLO = 270,
    FC_OUTCMD = 420,
    FC_OUTBYTE = 450,
    FC_OUTFILE = 480,
    FC_OUTPUT = 540,
    FC_PPD = 570,
    FC_PPE = 600,
    FC_SPOLL = 630,
    FC_LOCAL = 720,
    FC_REMOTE = 750,
    FC_STATUS = 780,
    FC_UNL = 870,
    FC_UNT = 900,
    FC_PPU = 960,
    FC_SET = 990,
    FC_UNSET = 1020,
    FC_TRIGGER = 1080,
    FC_RESUME = 1110,
    FC_MYSTAT = 1200,
    FC_OUTCMDBYTE = 1380,
};

enum : uint16_t { C_BOARDS = 8 };

// The largest counts the callers' count variables hold.
constexpr uint32_t c_cMax16 = 0xFFFF;
constexpr uint32_t c_cMax32 = 0x7FFFFFFF;

const char c_szTraceFile[] = "c:\\buswatch.log";

const char* const c_mpszDevice[C_BOARDS] = {
    "kernel:\\\\.\\QVGPIB_LCL_0", "kernel:\\\\.\\QVGPIB_LCL_1", "kernel:\\\\.\\QVGPIB_LCL_2",
    "kernel:\\\\.\\QVGPIB_LCL_3", "kernel:\\\\.\\QVGPIB_LCL_4", "kernel:\\\\.\\QVGPIB_LCL_5",
    "kernel:\\\\.\\QVGPIB_LCL_6", "kernel:\\\\.\\QVGPIB_LCL_7",
};

// ---------------------------------------------------------------------------
// Trace

// The trace stream over the log file; both null unless the file existed at
// load.
std::unique_ptr<FileSinkbuf> g_psbTrace;
std::unique_ptr<std::ostream> g_posTrace;

std::ostream* trace() { return g_posTrace.get(); }

// Starts a line of the library's own with "[", the thread id in
// hexadecimal and "] ". The stream stays in hexadecimal, so the numbers
// that follow on the line are hexadecimal too.
std::ostream* traceLine() {
    std::ostream* pos = trace();
    if (pos != nullptr)
        *pos << '[' << std::hex << GetCurrentThreadId() << "] ";
    return pos;
}

void traceText(const char* sz) {
    if (std::ostream* pos = traceLine())
        *pos << sz << '\n';
}

void traceError(int e) {
    if (std::ostream* pos = traceLine())
        *pos << '=' << e << '\n';
}

// ---------------------------------------------------------------------------
// Board holders

// One board index: the board's client and its board object, both owned.
struct TvBoardHolder {
    TvBoardHolder() = default;
    TvBoardHolder(const TvBoardHolder&) = delete;
    TvBoardHolder& operator=(const TvBoardHolder&) = delete;
    // The board first, then the client; the bus connection is not closed
    // on purpose: the client's channels go, and with them the driver's.
    ~TvBoardHolder() {
        delete pbd;
        delete pbc;
    }

    // The board, created with its client on first use; null (and the
    // holder stays empty) when the client cannot be made.
    TvBoard* open(const char* szDevice);
    // Makes the board and the client forget the trace stream.
    void dropTrace() {
        if (pbd != nullptr)
            pbd->setTrace(nullptr);
        if (pbc != nullptr)
            pbc->setTrace(nullptr, 0);
    }

    BusClient* pbc = nullptr;
    TvBoard* pbd = nullptr;
};

TvBoard* TvBoardHolder::open(const char* szDevice) {
    if (pbd != nullptr)
        return pbd;
    BusClientCreator bcc(szDevice);
    if (std::ostream* pos = traceLine())
        *pos << bcc << '\n';
    if (bcc.isFail())
        return nullptr;
    pbc = bcc.release();
    if (pbc == nullptr)
        return nullptr;
    pbd = new TvBoard(pbc);
    if (std::ostream* pos = trace()) {
        pbd->setTrace(pos);
        pbc->setTrace(pos, 1);
    }
    return pbd;
}

uint16_t g_iBoard = 0;
TvBoardHolder g_mpholder[C_BOARDS];

TvBoard* currentBoard() { return g_mpholder[g_iBoard].pbd; }

// ---------------------------------------------------------------------------
// Results

// 0 for success; otherwise code + e, reported to TAVROHW first.
USHORT tvResult(uint16_t code, int e) {
    if (e == TVE_OK)
        return 0;
    const USHORT r = static_cast<USHORT>(code + e);
    TavroHwReport(r);
    return r;
}

uint16_t low16(int v) { return static_cast<uint16_t>(v); }

// The legacy error of a forwarded call: 16 when an argument is unusable
// (checked before anything else happens), 7 without a board, else what the
// board's operation returns.
template <class Op>
int onBoard(bool fArgsOk, Op op) {
    if (!fArgsOk)
        return TVE_INVALID;
    TvBoard* pbd = currentBoard();
    if (pbd == nullptr)
        return TVE_NOBOARD;
    return op(*pbd);
}

// A call that traces its name and is forwarded to the board.
template <class Op>
USHORT forward(uint16_t code, const char* szName, bool fArgsOk, Op op) {
    traceText(szName);
    return tvResult(code, onBoard(fArgsOk, op));
}

USHORT initBoard(uint16_t own, bool fSc, const char* szName) {
    traceText(szName);
    TvBoard* pbd = g_mpholder[g_iBoard].open(c_mpszDevice[g_iBoard]);
    if (pbd == nullptr)
        return tvResult(FC_INIT, TVE_NOBOARD);
    const int e = pbd->init(own, fSc);
    traceError(e);
    return tvResult(FC_INIT, e);
}

// TvEnter and TvEnterLong: *pc is the room in, the bytes read out.
template <class Count>
USHORT enter(int addr, int sec, void* pb, Count* pc, bool fCountOk, uint32_t cMax) {
    traceText("TvEnter ...");
    const int e = onBoard(pb != nullptr && pc != nullptr && fCountOk, [&](TvBoard& bd) {
        uint32_t c = static_cast<uint32_t>(*pc);
        const int eOp = bd.enter(low16(addr), low16(sec), pb, &c);
        *pc = static_cast<Count>(c < cMax ? c : cMax);
        return eOp;
    });
    traceText("...done");
    return tvResult(FC_ENTER, e);
}

// TvOutput and TvOutputLong: *pc is the length in, the bytes written out.
// The terminator counts, so 65535 bytes and a terminator give 65535 (the
// most a 16-bit count holds), not 0.
// Only the 16-bit variant traces the board's result.
template <class Count>
USHORT output(int addr, int sec, const void* pb, Count* pc, bool fCountOk, uint32_t cMax, bool fTraceError) {
    traceText("TvOutput");
    const int e = onBoard(pb != nullptr && pc != nullptr && fCountOk, [&](TvBoard& bd) {
        uint32_t c = static_cast<uint32_t>(*pc);
        const int eOp = bd.output(low16(addr), low16(sec), pb, &c);
        *pc = static_cast<Count>(c < cMax ? c : cMax);
        if (fTraceError)
            traceError(eOp);
        return eOp;
    });
    return tvResult(FC_OUTPUT, e);
}

// Process detach: the boards and clients forget the trace stream before it
// goes, so that nothing writes to it afterwards.
void closeTrace() {
    for (TvBoardHolder& h : g_mpholder)
        h.dropTrace();
    g_posTrace.reset();
    g_psbTrace.reset();
}

}  // namespace

// ---------------------------------------------------------------------------
// Exports

extern "C" {

USHORT WINAPI TvSetBoard(int board) {
    const uint16_t i = low16(board);
    if (i >= C_BOARDS)
        return TVE_INVALID;
    g_iBoard = i;
    return 0;
}

USHORT WINAPI TvInit(int /*unused1*/, int own, int /*unused3*/, int /*unused4*/) {
    return initBoard(low16(own), true, "TvInit");
}

USHORT WINAPI TvInitDevice(int own) { return initBoard(low16(own), false, "TvInitDevice"); }

USHORT WINAPI TvAbortio(int /*unused*/) {
    return forward(FC_ABORTIO, "TvAbortio", true, [](TvBoard& bd) { return bd.abort(); });
}

USHORT WINAPI TvClear(int addr) {
    return forward(FC_CLEAR, "TvClear", true, [&](TvBoard& bd) { return bd.clear(low16(addr)); });
}

USHORT WINAPI TvEntByte(int addr, int sec, USHORT* pWord) {
    return forward(FC_ENTBYTE, "TvEntByte", pWord != nullptr, [&](TvBoard& bd) {
        uint32_t w = *pWord;
        const int e = bd.enterByte(low16(addr), low16(sec), &w);
        *pWord = low16(static_cast<int>(w));
        return e;
    });
}

USHORT WINAPI TvEnter(int addr, int sec, void* pBuffer, USHORT* pCount) {
    return enter(addr, sec, pBuffer, pCount, true, c_cMax16);
}

USHORT WINAPI TvEnterLong(int addr, int sec, void* pBuffer, LONG* pCount) {
    return enter(addr, sec, pBuffer, pCount, pCount != nullptr && *pCount >= 0, c_cMax32);
}

USHORT WINAPI TvEntFile(int addr, int sec, const char* szFile) {
    traceText("TvEntFile");
    int e = TVE_INVALID;
    if (szFile != nullptr) {
        // Opened (appending, binary) before the board is looked for; a file
        // that did not open leaves the stream failed.
        FileSinkbuf sb(szFile, FileSinkbuf::BINARY);
        std::ostream os(&sb);
        if (!sb.isOpen())
            os.setstate(std::ios::failbit);
        e = onBoard(true, [&](TvBoard& bd) { return bd.enterFile(low16(addr), low16(sec), os); });
    }
    traceText("...done");
    return tvResult(FC_ENTFILE, e);
}

USHORT WINAPI TvLAG(int addr, int sec) {
    return forward(FC_ADDRESS, "TvLag", true,
                   [&](TvBoard& bd) { return bd.listenAddress(low16(addr), low16(sec)); });
}

USHORT WINAPI TvTAG(int addr, int sec) {
    return forward(FC_ADDRESS, "TvTAG", true,
                   [&](TvBoard& bd) { return bd.talkAddress(low16(addr), low16(sec)); });
}

USHORT WINAPI TvLLO(void) {
    return forward(FC_LLO, "TvLLO", true, [](TvBoard& bd) { return bd.localLockout(); });
}

USHORT WINAPI TvLocal(int addr) {
    return forward(FC_LOCAL, "TvLocal", true, [&](TvBoard& bd) { return bd.local(low16(addr)); });
}

USHORT WINAPI TvMyStat(int stb) {
    return forward(FC_MYSTAT, "TvMyStat", true, [&](TvBoard& bd) { return bd.myStatus(low16(stb)); });
}

USHORT WINAPI TvOutByte(int addr, int sec, USHORT* pWord) {
    return forward(FC_OUTBYTE, "TvOutByte", pWord != nullptr,
                   [&](TvBoard& bd) { return bd.outputByte(low16(addr), low16(sec), *pWord); });
}

USHORT WINAPI TvOutCmd(const char* szCommands) {
    return forward(FC_OUTCMD, "TvOutCmd", szCommands != nullptr,
                   [&](TvBoard& bd) { return bd.outputCommands(szCommands); });
}

USHORT WINAPI TvOutCmdByte(int b) {
    return forward(FC_OUTCMDBYTE, "TvOutCmdByte", true,
                   [&](TvBoard& bd) { return bd.outputCommandByte(low16(b)); });
}

USHORT WINAPI TvOutFile(int addr, int sec, const char* szFile) {
    traceText("TvOutFile");
    int e = TVE_INVALID;
    if (szFile != nullptr) {
        FileSourcebuf sb(szFile);
        std::istream is(&sb);
        if (!sb.isOpen())
            is.setstate(std::ios::failbit);
        e = onBoard(true, [&](TvBoard& bd) { return bd.outputFile(low16(addr), low16(sec), is); });
    }
    traceText("...done");
    return tvResult(FC_OUTFILE, e);
}

USHORT WINAPI TvOutput(int addr, int sec, const void* pData, USHORT* pCount) {
    return output(addr, sec, pData, pCount, true, c_cMax16, true);
}

USHORT WINAPI TvOutputLong(int addr, int sec, const void* pData, LONG* pCount) {
    return output(addr, sec, pData, pCount, pCount != nullptr && *pCount >= 0, c_cMax32, false);
}

USHORT WINAPI TvPPD(int addr) {
    return forward(FC_PPD, "TvPPD", true, [&](TvBoard& bd) { return bd.ppDisable(low16(addr)); });
}

USHORT WINAPI TvPPE(int addr, int config) {
    return forward(FC_PPE, "TvPPE", true,
                   [&](TvBoard& bd) { return bd.ppEnable(low16(addr), low16(config)); });
}

USHORT WINAPI TvPPU(void) {
    return forward(FC_PPU, "TvPPU", true, [](TvBoard& bd) { return bd.unconfigure(); });
}

USHORT WINAPI TvRemote(int addr) {
    return forward(FC_REMOTE, "TvRemote", true, [&](TvBoard& bd) { return bd.remote(low16(addr)); });
}

USHORT WINAPI TvResume(void) {
    return forward(FC_RESUME, "TvResume", true, [](TvBoard& bd) { return bd.resume(); });
}

USHORT WINAPI TvSet(int addr, int timeout, int termIn, int termOut) {
    return forward(FC_SET, "TvSet", true, [&](TvBoard& bd) {
        return bd.set(low16(addr), low16(timeout), low16(termIn), low16(termOut));
    });
}

USHORT WINAPI TvSPoll(int addr, USHORT* pStb) {
    return forward(FC_SPOLL, "TvSPoll", pStb != nullptr, [&](TvBoard& bd) {
        uint32_t w = *pStb;
        const int e = bd.serialPoll(low16(addr), &w);
        *pStb = low16(static_cast<int>(w));
        return e;
    });
}

USHORT WINAPI TvStatus(USHORT* pWord) {
    return forward(FC_STATUS, "TvStatus", pWord != nullptr, [&](TvBoard& bd) {
        uint32_t w = *pWord;
        const int e = bd.status(&w);
        *pWord = low16(static_cast<int>(w));
        return e;
    });
}

USHORT WINAPI TvTrigger(int addr) {
    return forward(FC_TRIGGER, "TvTrigger", true, [&](TvBoard& bd) { return bd.trigger(low16(addr)); });
}

USHORT WINAPI TvUNL(void) {
    return forward(FC_UNL, "TvUNL", true, [](TvBoard& bd) { return bd.unlisten(); });
}

USHORT WINAPI TvUnSet(int addr) {
    return forward(FC_UNSET, "TvUnSet", true, [&](TvBoard& bd) { return bd.unset(low16(addr)); });
}

USHORT WINAPI TvUNT(void) {
    return forward(FC_UNT, "TvUNT", true, [](TvBoard& bd) { return bd.untalk(); });
}

// C linkage: the name the system's loader (and the C runtime's DLL start-up
// code) looks for.
BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

BOOL WINAPI DllMain(HINSTANCE /*hinstDLL*/, DWORD fdwReason, LPVOID /*lpvReserved*/) {
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
        // Tracing is decided here once: on when the file exists now.
        if (logFileExists(c_szTraceFile)) {
            g_psbTrace = std::make_unique<FileSinkbuf>(c_szTraceFile, FileSinkbuf::BINARY);
            g_posTrace = std::make_unique<std::ostream>(g_psbTrace.get());
            traceText("proc_attach");
        }
        break;
    case DLL_THREAD_ATTACH: traceText("thr_att"); break;
    case DLL_THREAD_DETACH: traceText("thr_det"); break;
    case DLL_PROCESS_DETACH:
        if (std::ostream* pos = traceLine()) {
            *pos << "proc_detach ("
                 << ")" << '\n';
            pos->flush();
        }
        closeTrace();
        break;
    default:
        if (std::ostream* pos = traceLine())
            *pos << "default " << std::hex << fdwReason << '\n';
        break;
    }
    return TRUE;
}

}  // extern "C"
