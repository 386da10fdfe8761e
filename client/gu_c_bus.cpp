// The bus operations of the client: the three transfers (command bytes,
// data out, data in) and the single controller requests.
#include <algorithm>
#include <ostream>
#include <type_traits>

#include "algo.h"
#include "gu_c.h"

using namespace QVdepGpib100;
using QVdepKiv100::__SZ_DATA_MAX;
using QVdepKiv100::KivCall;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;
using QVdepKiv100::Time;

namespace {

// Every transfer is cut into parts of one message's data.
constexpr uint32_t c_cbChunk = static_cast<uint32_t>(__SZ_DATA_MAX);

// The answer as a T when it has T's type (or a type derived from it) and
// carries all of T's fields; null otherwise.
template <class T>
const T* answerAs(const KivControlBuf& ucb) {
    // Both tests must pass before the cast: the size test rejects an answer whose recorded size is
    // smaller than T, so no field of T is read beyond what the answer carried.
    if (!gpibAccepts<T>(ucb._eType) || ucb._size < sizeof(T))
        return nullptr;
    // Up to the KivControl base and then down to T; the downcast is sound only because gpibAccepts
    // has already confirmed the answer's type.
    return static_cast<const T*>(static_cast<const KivControl*>(&ucb));
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfers

void BusClient::traceChunk(const char* pch, uint32_t c, bool fLast, Time tmo, const GpibTermOut* pto) {
    // With no trace stream the chunk is not formatted at all, so tracing costs nothing when it is
    // off.
    std::ostream* pos = trace();
    if (pos == nullptr)
        return;
    *pos << (pto ? "cwr " : "cmd ") << c << ' ' << (fLast ? 1 : 0) << ' ' << tmo << ' ';
    // Only data writes carry an output terminator to show; command transfers pass null and print
    // as "cmd".
    if (pto)
        *pos << *pto << ' ';
    QVdepHivro100::debug_showhex(*pos, pch, static_cast<int>(c), '.');
    traceEnd(*pos);
}

template <class Req>
uint32_t BusClient::transfer(Req& req, const Seg* psg, int cSeg, Time tmo, const GpibTermOut* pto) {
    // Every part and the single answer of a transfer travel on channel 0.
    KivCall* puc = _mppuc[0];
    // Each transfer takes a new transaction number, even one that fails, so iTrans() names the
    // last attempt.
    ++_iTrans;
    req.iTrans(_iTrans).tiTmo(tmo);

    // The parts go down one after the other with nothing in between; the
    // controller answers once, after the last part or the first that fails.
    uint32_t cDone = 0;
    // With two segments (data and tail), the tail follows the data inside the same transfer, so
    // the controller still answers only once.
    for (int i = 0; i < cSeg; ++i) {
        const Seg& sg = psg[i];
        for (uint32_t off = 0; off < sg.c;) {
            // A segment of two and a half chunks goes out as two full parts and then a half part.
            uint32_t n = std::min(sg.c - off, c_cbChunk);
            // Only the final part of the final segment is marked last; every earlier part tells
            // the controller to expect more.
            bool fLast = i == cSeg - 1 && off + n == sg.c;
            traceChunk(sg.pch + off, n, fLast, tmo, pto);
            req.fLast(fLast);
            // The terminator rides on the last part only, and only for a data write, because a
            // GpibCmd request has no terminator field.
            if constexpr (std::is_same_v<Req, GpibCwr>) {
                if (fLast && pto)
                    req.termOut(*pto);
            }
            KivData dd(const_cast<char*>(sg.pch + off), n);
            // A channel failure ends the transfer without waiting for an answer; the count
            // returned is the bytes already handed to the channel.
            if (puc->putMsg(&req, &dd).isFail()) {
                setBad(*puc);
                return cDone;
            }
            // cDone counts bytes handed over, not bytes on the bus; the answer's count later caps
            // it.
            cDone += n;
            off += n;
        }
    }

    KivControlBuf ucb;
    // The scratch buffer gives any data the answer carries somewhere to land; its content is never
    // used.
    char mpchScratch[__SZ_DATA_MAX];
    KivData du(mpchScratch, sizeof mpchScratch);
    if (puc->getMsg(&ucb, &du).isFail()) {
        setBad(*puc);
        return cDone;
    }
    const GpibWrResp* pr = answerAs<GpibWrResp>(ucb);
    if (pr == nullptr) {
        if (std::ostream* pos = trace()) {
            *pos << static_cast<const KivControl&>(ucb);
            traceEnd(*pos);
        }
        // With an answer of the wrong type no count can be relied on, so 0 is returned instead of
        // cDone.
        setError(E_MSG);
        return 0;
    }
    if (std::ostream* pos = trace()) {
        *pos << "cwr " << *pr;
        traceEnd(*pos);
    }
    // The bus error and flags of the single answer become the status of the whole transfer.
    setBusError(*pr);
    // The controller counts the bytes it put on the bus; more than were
    // handed over would be a faulty answer.
    return std::min(pr->cTrans(), cDone);
}

uint32_t BusClient::cmd(const void* pb, uint32_t c, Time tmo) {
    // Checked before beginOpen, so an empty call neither sends a request nor clears the previous
    // status.
    if (pb == nullptr || c == 0)
        return 0;
    if (!beginOpen())
        return 0;
    GpibCmd req;
    Seg sg{static_cast<const char*>(pb), c};
    uint32_t k = transfer(req, &sg, 1, tmo, nullptr);

    // The last listen or talk address other than the own one that went out.
    const uint8_t* pbCmd = static_cast<const uint8_t*>(pb);
    // Only the bytes the controller reports as sent are scanned. For example, 0x45 falls in group
    // 0x40 with primary 5, so it sets _iLastAddr to 5 unless the own primary is 5; secondaries in
    // group 0x60 are skipped.
    for (uint32_t i = 0; i < k && i < c; ++i) {
        uint8_t b = pbCmd[i];
        uint8_t group = b & 0xE0;
        if ((group == 0x20 || group == 0x40) && (b & 0x1Fu) != _own.pa)
            _iLastAddr = b & 0x1F;
    }
    return k;
}

uint32_t BusClient::wrt(const void* pb, uint32_t c, Time tmo, const GpibTermOut* pto) {
    return wrtWithTail(pb, c, nullptr, 0, tmo, pto);
}

// Empty or null pieces are left out, so data alone, tail alone, or both become one, one or two
// segments of one transfer.
uint32_t BusClient::wrtWithTail(const void* pb, uint32_t c, const void* pbTail, uint32_t cTail, Time tmo,
                                const GpibTermOut* pto) {
    Seg mpsg[2];
    int cSeg = 0;
    if (pb != nullptr && c != 0)
        mpsg[cSeg++] = Seg{static_cast<const char*>(pb), c};
    if (pbTail != nullptr && cTail != 0)
        mpsg[cSeg++] = Seg{static_cast<const char*>(pbTail), cTail};
    // Nothing to send returns before beginOpen, leaving the previous status untouched, as cmd
    // does.
    if (cSeg == 0)
        return 0;
    if (!beginOpen())
        return 0;
    GpibCwr req;
    return transfer(req, mpsg, cSeg, tmo, pto);
}

uint32_t BusClient::rd(void* pb, uint32_t cMax, Time tmo, const GpibTermIn& ti, char* pchEnd) {
    if (!beginOpen())
        return 0;
    KivCall* puc = _mppuc[0];
    GpibCrd req;
    // One request covers the whole read; the controller then answers in pieces of at most one
    // message's data each.
    req.termIn(ti).tiTmo(tmo).cMax(cMax);
    if (std::ostream* pos = trace()) {
        *pos << "crr max=" << cMax << " ti=" << tmo << " gti=" << ti;
        traceEnd(*pos);
    }
    // The read request carries no data of its own.
    KivData dd(nullptr, 0);
    if (puc->putMsg(&req, &dd).isFail()) {
        setBad(*puc);
        return 0;
    }

    char* pch = static_cast<char*>(pb);
    uint32_t cGot = 0;
    GpibRdResp last;
    // Each answer's data lands directly in the caller's buffer at pch + cGot, so no copy is
    // needed.
    for (;;) {
        // For example, cMax 10 with a chunk larger than 10 offers 10 bytes; after 4 arrive, the
        // next answer is offered 6.
        uint32_t cRoom = std::min(cMax - cGot, c_cbChunk);
        if (std::ostream* pos = trace()) {
            *pos << "buf size " << cRoom;
            traceEnd(*pos);
        }
        KivControlBuf ucb;
        KivData du(pch + cGot, cRoom);
        if (puc->getMsg(&ucb, &du).isFail()) {
            setBad(*puc);
            return cGot;
        }
        const GpibRdResp* pr = answerAs<GpibRdResp>(ucb);
        // The size check below keeps an answer that claims more than the offered room from being
        // counted past cMax.
        size_t n = du.cData();
        if (pr == nullptr || n > cRoom) {
            // Not a read answer, or more data than the room offered: the
            // read cannot go on.
            if (std::ostream* pos = trace()) {
                *pos << static_cast<const KivControl&>(ucb);
                traceEnd(*pos);
            }
            setError(E_MSG);
            return cGot;
        }
        if (std::ostream* pos = trace()) {
            *pos << "crd " << n << ' ';
            QVdepHivro100::debug_showhex(*pos, pch + cGot, static_cast<int>(n), '.');
            traceEnd(*pos);
        }
        cGot += static_cast<uint32_t>(n);
        // Only the final answer is kept; it alone decides the end character and the status.
        last = *pr;
        // The read stops when the count is reached, a delimiter arrives, or the controller reports
        // a bus error; otherwise it waits for the next piece.
        if (cGot == cMax || pr->fDel() || pr->_eErr != 0)
            break;
    }

    // After a failed read *pchEnd is left as the caller set it; for example, a read that ended on
    // EOS without END yields 'e'.
    if (last._eErr == 0 && pchEnd != nullptr)
        *pchEnd = !last.fDel() ? ' ' : last.fDelEnd() ? 'E' : 'e';
    if (std::ostream* pos = trace()) {
        *pos << "crd " << last;
        traceEnd(*pos);
    }
    // The last answer's error and flags describe the whole read.
    setBusError(last);
    return cGot;
}

// ---------------------------------------------------------------------------
// Single requests

BusClient& BusClient::ifc(Time t) {
    if (!beginOpen())
        return *this;
    if (std::ostream* pos = trace()) {
        *pos << "ifc ";
        traceEnd(*pos);
    }
    GpibIfc req;
    req.ti(t);
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

// The request is built before the entry check; when beginOpen refuses, it is simply discarded.
BusClient& BusClient::ren(bool fSet) {
    GpibRen req;
    req.fSet(fSet);
    if (!beginOpen())
        return *this;
    if (std::ostream* pos = trace()) {
        *pos << "ren " << (fSet ? 1 : 0);
        traceEnd(*pos);
    }
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

// cac and gts send the same GpibCsm request: cac sets fCa and passes fSync as fTcs, while gts
// clears both.
BusClient& BusClient::cac(bool fSync) {
    GpibCsm req;
    req.fCa(true).fTcs(fSync);
    if (!beginOpen())
        return *this;
    if (std::ostream* pos = trace()) {
        *pos << "cac " << req;
        traceEnd(*pos);
    }
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

BusClient& BusClient::gts() {
    if (!beginOpen())
        return *this;
    GpibCsm req;
    req.fCa(false).fTcs(false);
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

BusClient& BusClient::ist(bool fIst) {
    if (!beginOpen())
        return *this;
    GpibIst req;
    req.fIst(fIst);
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

BusClient& BusClient::sta(const GpibSta& req) {
    if (!beginOpen())
        return *this;
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

BusClient& BusClient::rtl() {
    if (!beginOpen())
        return *this;
    GpibRtl req;
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

// Any nonzero v enables, and its low four bits become the fSPPP field; for example, 0x1B enables
// with 0xB.
BusClient& BusClient::ppc(uint32_t v) {
    if (!beginOpen())
        return *this;
    GpibPpc req;
    req.fEnable(v != 0).fSPPP(v & 15);
    KivControlBuf ucb;
    if (exchange(req, &ucb))
        recordResp(ucb);
    return *this;
}

BusClient& BusClient::rpp(uint8_t* pb) {
    if (!beginOpen())
        return *this;
    GpibRpp req;
    KivControlBuf ucb;
    // A channel failure is already recorded by exchange, so there is nothing more to record.
    if (!exchange(req, &ucb))
        return *this;
    if (const GpibRppResp* pr = answerAs<GpibRppResp>(ucb)) {
        // The poll byte is written only when a proper parallel-poll answer arrived; otherwise *pb
        // keeps its value.
        if (pb != nullptr)
            *pb = static_cast<uint8_t>(pr->fPpr());
        setBusError(*pr);
    } else {
        setError(E_MSG);
    }
    return *this;
}

BusClient& BusClient::wait(uint32_t mask, Time t, bool fTmoOk) {
    GpibWait req;
    // The same mask is both awaited and cleared; a mask of 0 names no bit, so the call becomes a
    // plain delay of t.
    req.ti(t).fWait(mask).fClear(mask);
    if (!beginOpen())
        return *this;
    KivControlBuf ucb;
    if (!exchange(req, &ucb))
        return *this;
    const GpibResp* pr = answerAs<GpibResp>(ucb);
    if (pr == nullptr) {
        setError(E_MSG);
        return *this;
    }
    GpibResp r = *pr;
    // The timeout is forgiven in a copy, which is the answer then recorded; the received answer is
    // not changed.
    if (fTmoOk && r._eErr == E_TMO)
        r._eErr = 0;
    setBusError(r);
    return *this;
}

BusClient& BusClient::lines(uint32_t* pLines) {
    if (!beginOpen())
        return *this;
    GpibLnReq req;
    KivControlBuf ucb;
    if (!exchange(req, &ucb))
        return *this;
    uint32_t fLines = 0;
    if (const GpibLnResp* pr = answerAs<GpibLnResp>(ucb)) {
        fLines = pr->fStat();
        if (pLines != nullptr)
            *pLines = fLines;
        setBusError(*pr);
    } else {
        setError(E_MSG);
    }
    // The trace line is written even on failure, then with fLines 0 and the error number.
    if (std::ostream* pos = trace()) {
        *pos << "iblines= " << (isFail() ? 1 : 0) << ' ' << _eErr << ' ' << std::hex << fLines;
        traceEnd(*pos);
    }
    return *this;
}

BusClient& BusClient::linec(uint32_t* pLinec) {
    // The word the last open stored: no request, so no open connection is
    // needed, and after a close it still says what the card can sense.
    if (!begin())
        return *this;
    if (pLinec != nullptr)
        *pLinec = _info.fLinec();
    return *this;
}
