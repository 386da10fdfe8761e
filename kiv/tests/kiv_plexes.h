// Test plexes for user-mode channels: a plex that records (and may hold or
// answer) what reaches it, a host that hands its channels' signals to a
// task, and helpers that send and count messages.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kiv_driver.h"
#include "kiv_task.h"

namespace kivtest {

using namespace QVdepKiv100;

// The plex's side of a channel sends one message up: a control of type
// eType (header only) and the data bytes. False when no up buffer is free.
inline bool sendUp(KivChannel* puc, unsigned eType, const std::string& data = "", int iCtx = 0) {
    KivMsgBuf* pmu = puc->allocUp(__SZ_DATA_MAX);
    if (pmu == nullptr)
        return false;
    *pmu = KivControl(int(eType), sizeof(KivControl));
    putbuf(pmu, data);
    puc->putUp(iCtx, pmu, true);
    return true;
}

// The bytes a down message holds.
inline std::string dataOf(const KivMsgBuf* pmd) {
    return std::string(pmd->pchBase(), size_t(pmd->_pchLimDat - pmd->pchBase()));
}

// Buffers of each direction a channel holds, on any chain.
inline std::pair<unsigned, unsigned> bufCounts(KivChannel* puc) {
    return {puc->pcnKvdPool()->count() + puc->pcnKvdQueue()->count() + puc->pcnKvdDriver()->count() +
                puc->pcnKvdUser()->count(),
            puc->pcnKvuPool()->count() + puc->pcnKvuQueue()->count() + puc->pcnKvuDriver()->count() +
                puc->pcnKvuUser()->count()};
}

struct Rec {
    unsigned eType;
    std::string data;
    int hChan;
    KivControlBuf ucb;  // a copy of the control
};

// Takes every down message at once, records it, and releases it unless told
// to hold it; onMsg runs after the release (it may send on the channel).
class RecorderPlex : public KivPlex {
public:
    RecorderPlex() : KivPlex("rec") {}

    void sigDown(int iCtx, KivChannel* puc, int hChan) override {
        KivMsgBuf* pmd = puc->getDown(iCtx);
        Rec r{pmd->puc()->eType(), dataOf(pmd), hChan, KivControlBuf()};
        r.ucb = *pmd->puc();
        recs.push_back(r);
        if (fHold)
            held.emplace_back(puc, pmd);
        else
            puc->releaseDown(iCtx, pmd);
        if (onMsg)
            onMsg(puc, r);
    }
    void sigUp(int, KivChannel*, int) override { ++cSigUp; }

    // Releases the oldest held message.
    void releaseOne(int iCtx = 0) {
        auto [puc, pmd] = held.front();
        held.erase(held.begin());
        puc->releaseDown(iCtx, pmd);
    }

    std::vector<Rec> recs;
    std::vector<std::pair<KivChannel*, KivMsgBuf*>> held;
    bool fHold = false;
    int cSigUp = 0;
    std::function<void(KivChannel*, const Rec&)> onMsg;
};

// Hands the signals of its channels to one task.
class TaskHost : public KivPlex {
public:
    TaskHost() : KivPlex("host") {}
    void sigDown(int iCtx, KivChannel* puc, int) override { pta->sigDown(iCtx, puc); }
    void sigUp(int iCtx, KivChannel* puc, int) override { pta->sigUp(iCtx, puc); }
    Task* pta = nullptr;
};

// Counts done reports; may delete the task as a port multiplexer does.
class DoneCounter : public TaskUser {
public:
    void done(Task* pta) override {
        ++cDone;
        if (fDelete)
            delete pta;
    }
    int cDone = 0;
    bool fDelete = false;
};

}  // namespace kivtest
