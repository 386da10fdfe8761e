// The client routines behind the IEEE 488.2 multi-device calls: each is a
// fixed sequence of command bytes, transfers and controller requests.
#include <cstring>

#include "gu_c.h"
#include "qvassert.h"

using namespace QVdepGpib100;
using QVdepHivro100::Failables;
using QVdepKiv100::Time;

namespace {

// The IFC pulse of every caller: 100 microseconds.
const Time c_tiIfcPulse(0, 100000);

// A null tail counts as 0 bytes, which wrtWithTail then leaves out.
uint32_t tailLength(const char* szTail) { return szTail ? static_cast<uint32_t>(strlen(szTail)) : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Building blocks

bool BusClient::checkList(const BusAddrList& l) {
    // A single bad entry refuses the whole list before any byte reaches the bus.
    for (const BusAddr& a : l) {
        if (!a.isValid()) {
            refuseAddress();
            return false;
        }
    }
    return true;
}

bool BusClient::cmdBytes(const uint8_t* pb, uint32_t c, Time tmo) {
    // The count is not checked: the status alone shows whether the bytes went out.
    cmd(pb, c, tmo);
    return isGood();
}

bool BusClient::flush(BusCmdBuf& cb, Time tmo) {
    uint32_t c = cb.size();
    // An empty buffer succeeds without a request, so the status of the previous step stays.
    if (c == 0)
        return true;
    cmd(cb.data(), c, tmo);
    // The buffer is emptied even after a failure; callers stop at the false result anyway.
    cb.clear();
    return isGood();
}

bool BusClient::putWriteList(BusCmdBuf& cb, const BusAddrList& l, Time tmo) {
    for (size_t i = 0; i < l.size(); ++i) {
        // Only the first entry carries the board's talk address and UNL; later entries add
        // listeners, which does not undo the earlier ones.
        bool fPut = i == 0 ? cb.addrWrite(l[i]) : cb.addListener(l[i]);
        if (!fPut) {
            // The listeners sent so far stay addressed; the rest follows in
            // the next command transfer.
            if (!flush(cb, tmo))
                return false;
            // The retry goes into an emptied buffer: five bytes always fit into 39, and checkList
            // has already validated the address, so it cannot fail.
            fPut = i == 0 ? cb.addrWrite(l[i]) : cb.addListener(l[i]);
            QV_ASSERT(fPut, "gu_c");
        }
    }
    return true;
}

bool BusClient::putCmd(BusCmdBuf& cb, uint8_t b, Time tmo) {
    if (cb.addCmd(b))
        return true;
    if (!flush(cb, tmo))
        return false;
    // In an emptied buffer a single byte always fits.
    return cb.addCmd(b);
}

// For example, trigger on primaries 3 and 5 with own primary 0 builds 0x40, 0x3F, 0x23, 0x25, 0x08
// and sends them in one transfer.
BusClient& BusClient::cmdList(const BusAddrList& l, const uint8_t* pbCmd, uint32_t cCmd, Time tmo) {
    if (!beginOpen() || !checkList(l))
        return *this;
    BusCmdBuf cb(_own);
    if (!putWriteList(cb, l, tmo))
        return *this;
    for (uint32_t i = 0; i < cCmd; ++i) {
        if (!putCmd(cb, pbCmd[i], tmo))
            return *this;
    }
    // The last piece is sent here; its failure stays in the status that the caller receives.
    flush(cb, tmo);
    return *this;
}

void BusClient::endSerialPoll(Time tmo) {
    // With the channels lost no command can be sent, and E_BAD must remain the status.
    if (eStat() == E_BAD)
        return;
    // cmd's entry clears the status, so the first failure is saved from both the Failables base
    // and the client's own fields beforehand.
    Failables faFirst = *this;
    uint32_t eErrFirst = _eErr;
    uint32_t fStatFirst = _fStat;
    const uint8_t mpb[] = {BC_SPD, BC_UNT, BC_UNL};
    cmd(mpb, sizeof mpb, tmo);
    // A lost channel outranks the first failure.
    if (eStat() == E_BAD)
        return;
    // The cleanup command's own result, good or bad, is dropped in favour of the saved first
    // failure.
    static_cast<Failables&>(*this) = faFirst;
    _eErr = eErrFirst;
    _fStat = fStatFirst;
}

bool BusClient::sense(bool* pfNdac, Time settle) {
    // Standby releases ATN so an addressed listener can drive NDAC; each failing step leaves its
    // own status.
    if (gts().isFail())
        return false;
    // Mask 0 waits for no bit, so the wait lasts the full settle time, and its timeout counts as
    // good.
    if (wait(0, settle, true).isFail())
        return false;
    uint32_t fLines = 0;
    if (lines(&fLines).isFail())
        return false;
    *pfNdac = (fLines & L_NDAC) != 0;
    return true;
}

// ---------------------------------------------------------------------------
// Sending

BusClient& BusClient::sendCmds(const void* pb, uint32_t* pn, Time tmo) {
    // *pn is zeroed first so that any early return reports no bytes moved.
    uint32_t c = *pn;
    *pn = 0;
    if (!beginOpen())
        return *this;
    *pn = cmd(pb, c, tmo);
    return *this;
}

BusClient& BusClient::sendSetup(const BusAddrList& l, Time tmo) { return cmdList(l, nullptr, 0, tmo); }

BusClient& BusClient::sendDataBytes(const void* pb, uint32_t* pn, const char* szTail, const GpibTermOut* pto,
                                    Time tmo) {
    uint32_t c = *pn;
    *pn = 0;
    if (!beginOpen())
        return *this;
    *pn = wrtWithTail(pb, c, szTail, tailLength(szTail), tmo, pto);
    return *this;
}

// The buffer starts empty, so addrWrite can refuse only because an address is out of range.
BusClient& BusClient::send(const BusAddr& a, const void* pb, uint32_t* pn, const char* szTail,
                           const GpibTermOut* pto, Time tmo) {
    uint32_t c = *pn;
    *pn = 0;
    if (!beginOpen())
        return *this;
    BusCmdBuf cb(_own);
    if (!cb.addrWrite(a)) {
        refuseAddress();
        return *this;
    }
    // Data goes out only after the addressing has succeeded; otherwise *pn stays 0.
    if (!flush(cb, tmo))
        return *this;
    *pn = wrtWithTail(pb, c, szTail, tailLength(szTail), tmo, pto);
    return *this;
}

BusClient& BusClient::sendList(const BusAddrList& l, const void* pb, uint32_t* pn, const char* szTail,
                               const GpibTermOut* pto, Time tmo) {
    uint32_t c = *pn;
    *pn = 0;
    if (!beginOpen() || !checkList(l))
        return *this;
    BusCmdBuf cb(_own);
    // A list longer than one buffer is addressed in several command transfers before the data
    // follows.
    if (!putWriteList(cb, l, tmo) || !flush(cb, tmo))
        return *this;
    *pn = wrtWithTail(pb, c, szTail, tailLength(szTail), tmo, pto);
    return *this;
}

// ---------------------------------------------------------------------------
// Receiving

BusClient& BusClient::receiveSetup(const BusAddr& a, Time tmo) {
    if (!beginOpen())
        return *this;
    BusCmdBuf cb(_own);
    if (!cb.addrRead(a)) {
        refuseAddress();
        return *this;
    }
    // Failure of the command transfer stays in the status, and receive stops on it.
    flush(cb, tmo);
    return *this;
}

BusClient& BusClient::rcvRespMsg(void* pb, uint32_t* pn, const GpibTermIn& ti, Time tmo, char* pchEnd) {
    uint32_t c = *pn;
    *pn = 0;
    if (!beginOpen())
        return *this;
    *pn = rd(pb, c, tmo, ti, pchEnd);
    return *this;
}

BusClient& BusClient::receive(void* pb, uint32_t* pn, const BusAddr& a, const GpibTermIn& ti, Time tmo,
                              char* pchEnd) {
    uint32_t c = *pn;
    *pn = 0;
    // receiveSetup performs its own entry check, and its failure also skips the read.
    if (receiveSetup(a, tmo).isFail())
        return *this;
    *pn = rd(pb, c, tmo, ti, pchEnd);
    return *this;
}

// ---------------------------------------------------------------------------
// Interface and device control

BusClient& BusClient::sendIFC() { return ifc(c_tiIfcPulse); }

BusClient& BusClient::devClearList(const BusAddrList& l, Time tmo) {
    const uint8_t mpb[] = {BC_SDC};
    return cmdList(l, mpb, sizeof mpb, tmo);
}

BusClient& BusClient::devClear(const BusAddr& a, Time tmo) { return devClearList(BusAddrList{a}, tmo); }

// DCL is universal and needs no addressing; cmd performs the entry check.
BusClient& BusClient::sendDCL(Time tmo) {
    const uint8_t mpb[] = {BC_DCL};
    cmd(mpb, sizeof mpb, tmo);
    return *this;
}

BusClient& BusClient::enableLocal(const BusAddrList& l, Time tmo) {
    const uint8_t mpb[] = {BC_GTL};
    return cmdList(l, mpb, sizeof mpb, tmo);
}

BusClient& BusClient::renOff() { return ren(false); }

// With an empty list only REN is set and no command bytes go out.
BusClient& BusClient::enableRemote(const BusAddrList& l, Time tmo) {
    if (!beginOpen() || !checkList(l))
        return *this;
    // REN first, so that the listeners go remote as they are addressed.
    ren(true);
    if (l.empty())
        return *this;
    return cmdList(l, nullptr, 0, tmo);
}

BusClient& BusClient::setRWLS(const BusAddrList& l, Time tmo) {
    if (!beginOpen() || !checkList(l))
        return *this;
    // The result of ren is not checked here; cmdList begins anew and would find an E_BAD left by a
    // lost channel.
    ren(true);
    const uint8_t mpb[] = {BC_LLO};
    return cmdList(l, mpb, sizeof mpb, tmo);
}

BusClient& BusClient::sendLLO(Time tmo) {
    if (!beginOpen())
        return *this;
    ren(true);
    const uint8_t mpb[] = {BC_LLO};
    cmd(mpb, sizeof mpb, tmo);
    return *this;
}

BusClient& BusClient::passControl(const BusAddr& a, Time tmo) {
    if (!beginOpen())
        return *this;
    BusCmdBuf cb(_own);
    // addrRead sends UNL, the board as listener, and a as talker: TCT goes to the addressed
    // talker.
    if (!cb.addrRead(a)) {
        refuseAddress();
        return *this;
    }
    // At most 5 addressing bytes are in the buffer, so TCT always fits.
    cb.addCmd(BC_TCT);
    cmd(cb.data(), cb.size(), tmo);
    // Standby after TCT releases ATN, letting the addressed device take control.
    return gts();
}

BusClient& BusClient::trigger(const BusAddrList& l, Time tmo) {
    const uint8_t mpb[] = {BC_GET};
    return cmdList(l, mpb, sizeof mpb, tmo);
}

BusClient& BusClient::resetSys(const BusAddrList& l, Time tmo) {
    if (!beginOpen() || !checkList(l))
        return *this;
    // REN, an IFC pulse and DCL must each succeed before the reset message is sent.
    if (ren(true).isFail() || ifc(c_tiIfcPulse).isFail() || sendDCL(tmo).isFail())
        return *this;
    static const char c_szRst[] = "*RST\n";
    // sizeof counts the trailing null, so n is the 5 bytes of "*RST\n".
    uint32_t n = sizeof c_szRst - 1;
    GpibTermOut to;
    // END is asserted with the last byte of the message.
    to.fEnd(true);
    return sendList(l, c_szRst, &n, nullptr, &to, tmo);
}

BusClient& BusClient::testSys(const BusAddrList& l, Time tmo) {
    (void)l;
    (void)tmo;
    if (!beginOpen())
        return *this;
    // Self-test is not available: nothing reaches the bus.
    setError(E_CAP);
    return *this;
}

// ---------------------------------------------------------------------------
// Parallel poll

BusClient& BusClient::pPoll(uint8_t* pResult, Time tmo) {
    (void)tmo;
    uint8_t b = 0;
    // The result is copied only when the poll succeeded, so *pResult keeps its value on failure.
    if (rpp(&b).isGood() && pResult != nullptr)
        *pResult = b;
    return *this;
}

BusClient& BusClient::pPollConfig(const BusAddr& a, uint32_t line, uint32_t sense, Time tmo) {
    if (!beginOpen())
        return *this;
    BusCmdBuf cb(_own);
    if (!cb.addrWrite(a)) {
        refuseAddress();
        return *this;
    }
    cb.addCmd(BC_PPC);
    cb.addCmd(static_cast<uint8_t>(BC_PPE + (sense != 0 ? 8 : 0) + (line & 7)));
    // Addressing and the PPC/PPE pair fit into one buffer (at most 7 bytes) and go out together.
    flush(cb, tmo);
    return *this;
}

BusClient& BusClient::pPollUnconfig(const BusAddrList& l, Time tmo) {
    // Each listener of l receives PPC followed by PPD.
    const uint8_t mpb[] = {BC_PPC, BC_PPD};
    return cmdList(l, mpb, sizeof mpb, tmo);
}

BusClient& BusClient::sendPPU(Time tmo) {
    const uint8_t mpb[] = {BC_PPU};
    cmd(mpb, sizeof mpb, tmo);
    return *this;
}

// ---------------------------------------------------------------------------
// Serial poll

BusClient& BusClient::readStatusByte(const BusAddr& a, uint8_t* pStb, Time tmo) {
    if (!beginOpen())
        return *this;
    BusCmdBuf cb(_own);
    cb.addCmd(BC_UNL);
    cb.addAddr(BC_MLA, _own);
    // iSpe is the index of SPE; when the controller sent more bytes than that, SPE reached the bus
    // and serial-poll mode must be left, e.g. UNL, MLA, SPE, MTA gives iSpe 2 and k 3 or more.
    uint32_t iSpe = cb.size();
    cb.addCmd(BC_SPE);
    if (!cb.addAddr(BC_MTA, a)) {
        refuseAddress();
        return *this;
    }
    uint32_t k = cmd(cb.data(), cb.size(), tmo);
    if (isFail()) {
        if (k > iSpe)
            endSerialPoll(tmo);
        return *this;
    }
    uint8_t b = 0;
    // Exactly one byte is read, with default input termination.
    rd(&b, 1, tmo, GpibTermIn(), nullptr);
    if (isFail()) {
        endSerialPoll(tmo);
        return *this;
    }
    if (pStb != nullptr)
        *pStb = b;
    // Success ends serial-poll mode and untalks the device; the board stays addressed as listener.
    const uint8_t mpb[] = {BC_SPD, BC_UNT};
    cmd(mpb, sizeof mpb, tmo);
    return *this;
}

BusClient& BusClient::findRQS(uint8_t* pStb, size_t* pPos, const BusAddrList& l, Time tmo) {
    *pPos = 0;
    if (!beginOpen() || !checkList(l))
        return *this;
    BusCmdBuf cb(_own);
    // The board is made listener once for the whole poll; each step below changes only the talker.
    cb.addrSelfListen();
    uint32_t iSpe = cb.size();
    cb.addCmd(BC_SPE);
    uint32_t k = cmd(cb.data(), cb.size(), tmo);
    if (isFail()) {
        if (k > iSpe)
            endSerialPoll(tmo);
        return *this;
    }
    size_t i = 0;
    for (; i < l.size(); ++i) {
        *pPos = i;
        // The new talk address replaces the previous talker.
        BusCmdBuf ct(_own);
        ct.addAddr(BC_MTA, l[i]);
        uint8_t b = 0;
        // rd's count is ignored; the comma operator runs the read and then tests the status it
        // left.
        if (!flush(ct, tmo) || (rd(&b, 1, tmo, GpibTermIn(), nullptr), isFail())) {
            endSerialPoll(tmo);
            return *this;
        }
        if (pStb != nullptr)
            *pStb = b;
        // For example, with l = [4, 7, 9] and device 7 answering 0x41, *pPos becomes 1, *pStb
        // 0x41, and 9 is never polled.
        if (b & 0x40)
            break;
    }
    *pPos = i;
    const uint8_t mpb[] = {BC_SPD, BC_UNT};
    cmd(mpb, sizeof mpb, tmo);
    return *this;
}

BusClient& BusClient::allSpoll(std::vector<uint8_t>& bytes, const BusAddrList& l, Time tmo) {
    if (!beginOpen() || !checkList(l))
        return *this;
    BusCmdBuf cb(_own);
    cb.addrSelfListen();
    uint32_t iSpe = cb.size();
    cb.addCmd(BC_SPE);
    uint32_t k = cmd(cb.data(), cb.size(), tmo);
    if (isFail()) {
        if (k > iSpe)
            endSerialPoll(tmo);
        return *this;
    }
    for (const BusAddr& a : l) {
        BusCmdBuf ct(_own);
        ct.addAddr(BC_MTA, a);
        uint8_t b = 0;
        if (!flush(ct, tmo) || (rd(&b, 1, tmo, GpibTermIn(), nullptr), isFail())) {
            endSerialPoll(tmo);
            return *this;
        }
        // Bytes are appended as they arrive, so after a failure bytes holds those read before it.
        bytes.push_back(b);
    }
    const uint8_t mpb[] = {BC_SPD, BC_UNT};
    cmd(mpb, sizeof mpb, tmo);
    return *this;
}

// ---------------------------------------------------------------------------
// Listener sensing

BusClient& BusClient::findLstn(BusAddrList& found, const BusAddrList& l, Time settle, Time tmo) {
    if (!beginOpen())
        return *this;
    for (const BusAddr& a : l) {
        // Only the primary is checked, matching the probe below, which never uses the list's
        // secondaries.
        if (!BusAddr(a.pa).isValid()) {
            refuseAddress();
            return *this;
        }
    }
    uint32_t fLinec = 0;
    if (linec(&fLinec).isFail())
        return *this;
    // Without NDAC sensing no listener could be detected, so the routine refuses before touching
    // the bus.
    if ((fLinec & L_NDAC) == 0) {
        setError(E_CAP);
        return *this;
    }

    uint8_t mpbSa[31];
    // The 31 MSA bytes, secondaries 0 to 30.
    for (uint8_t s = 0; s < sizeof mpbSa; ++s)
        mpbSa[s] = static_cast<uint8_t>(BC_MSA + s);

    for (const BusAddr& a : l) {
        // UNL clears any listener left from the previous probe, then the primary alone is
        // addressed.
        const uint8_t mpbProbe[] = {BC_UNL, static_cast<uint8_t>(BC_MLA + a.pa)};
        bool fNdac = false;
        if (!cmdBytes(mpbProbe, sizeof mpbProbe, tmo) || !sense(&fNdac, settle))
            return *this;
        if (fNdac) {
            found.push_back(BusAddr(a.pa));
            continue;
        }
        // Does any secondary answer? All of them in one transfer first.
        if (!cmdBytes(mpbSa, sizeof mpbSa, tmo) || !sense(&fNdac, settle))
            return *this;
        // NDAC stayed released for every secondary, so no device sits at this primary.
        if (!fNdac)
            continue;
        // The probe is sent again so the secondaries below are tested one at a time from a clean
        // state.
        if (!cmdBytes(mpbProbe, sizeof mpbProbe, tmo))
            return *this;
        for (uint8_t s = 0; s < sizeof mpbSa; ++s) {
            if (!cmdBytes(&mpbSa[s], 1, tmo) || !sense(&fNdac, settle))
                return *this;
            if (fNdac) {
                // After a found secondary the probe is repeated so the next secondary is sensed
                // alone.
                found.push_back(BusAddr(a.pa, true, s));
                // Unaddress it before the next secondary.
                if (!cmdBytes(mpbProbe, sizeof mpbProbe, tmo))
                    return *this;
            }
        }
    }
    const uint8_t mpbUnl[] = {BC_UNL};
    // The final UNL leaves no device addressed as listener; its failure stays in the status.
    cmdBytes(mpbUnl, sizeof mpbUnl, tmo);
    return *this;
}
