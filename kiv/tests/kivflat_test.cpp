// The flat interface, driven the way a host drives a card module: only
// through the descriptor, the callback table and the flat functions.
//
// The module below is a small echo module built from the framework's
// classes: two drivers ("gxa", "gxb") with one kernel channel each and four
// down and four up buffers per channel. A driver answers every request with
// a control of type + 1 and the request's data reversed; when it has no free
// up buffer it holds the request until backenable.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "kivflat.h"

using namespace QVdepKiv100;

namespace {

// ---------------------------------------------------------------------------
// The echo module

struct EchoCtl : KivControl {
    // The tag rides in the control beside the type, so the host can match each answer to its
    // request.
    explicit EchoCtl(unsigned e) : KivControl(int(e), sizeof(EchoCtl)), _uTag(0) {}
    uint32_t _uTag;
};

// Passes interrupt and timer on to the current driver, or returns 0 when none is open. It records
// the context and time so the tests can check what the flat entries delivered.
class EchoCard : public KivCard {
public:
    explicit EchoCard(KivTimerSched* pts) : KivCard(pts) {}
    int interrupt(int iCtx) override {
        lastCtx = iCtx;
        return pudCur() ? pudCur()->interrupt(iCtx) : 0;
    }
    int timer(int iCtx, const Time& tiNow) override {
        lastCtx = iCtx;
        lastNow = tiNow;
        return pudCur() ? pudCur()->timer(iCtx, tiNow) : 0;
    }
    // Copies at most i - 1 characters and ends the string at index i - 1. For i <= 0 the buffer is
    // left untouched.
    char* print(char* pch, int i) override {
        if (i > 0)
            strncpy(pch, "echo card", size_t(i) - 1)[i - 1] = 0;
        return pch;
    }
    int lastCtx = -1;
    Time lastNow;
};

class EchoDriver : public KivDriver {
public:
    EchoDriver(const char* sz, KivCard* pca, const KivProto* pup) : KivDriver(sz, pca), _pupOwn(pup) {}

    DownE putDown(int iCtx, const KivMsg*, int iChan) override {
        answer(iCtx, iChan);
        return 0;
    }
    // Called when up buffers become free again, so held requests get their answers.
    void backenable(int iCtx, int iChan) override { answer(iCtx, iChan); }
    // Only protocol 0 exists; any other index has none.
    const KivProto* pup(int i) override { return i == 0 ? _pupOwn : nullptr; }
    int interrupt(int) override { return 1; }
    int timer(int, const Time&) override { return 0; }

private:
    // Answers every request the driver holds, while up buffers last.
    void answer(int iCtx, int iChan) {
        KivChannel* puc = pcn(iChan);
        while (KivMsgBuf* pmd = puc->pmdDown(0)) {
            KivMsgBuf* pmu = puc->allocUp(puc->sDataMax());
            if (!pmu)
                return;  // held until backenable
            // Constructs the answer control in place in the up buffer, with type + 1: a request of
            // type 40 gets 41.
            EchoCtl* pa = new (pmu->puc()) EchoCtl(pmd->eType() + 1);
            pa->_uTag = reinterpret_cast<EchoCtl*>(pmd->puc())->_uTag;
            KivBuf* pug = pmd->pug();
            std::string sg;
            // Reads bytes until sgetc returns -1 and inserts each one at the front, so "abc" comes
            // out as "cba".
            while (pug->sgetc() != -1)
                sg.insert(sg.begin(), char(pug->sbumpc_checked()));
            putbuf(pmu->pup(), sg.data(), sg.size());
            puc->putUp(iCtx, pmu, true);
            puc->releaseDown(iCtx, pmd);
        }
    }
    const KivProto* _pupOwn;
};

KivProto g_protoA("sigA:EchoCtl", "gxa");
KivProto g_protoB("sigB:EchoCtl", "gxb");
// Each driver has one channel. The _pup fields stay null until ctEcho runs, which the host does
// before it builds the card.
KivDriverDesc g_mpDd[2] = {{1, nullptr}, {1, nullptr}};
const char* g_mpszName[2] = {"gxa", "gxb"};

constexpr int kDrivers = 2;
// One block for the environment, one for the card, one per driver, and per driver one channel plus
// 8 buffers: 2 + 2 + 2 * 9 = 22.
constexpr int kBlocks = 2 + kDrivers + kDrivers * 9;

void ctEcho() {
    g_mpDd[0]._pup = &g_protoA;
    g_mpDd[1]._pup = &g_protoB;
}

// Lists blocks in exactly the order newEcho places objects into them. When the caller offers too
// few slots, it writes nothing and returns -kBlocks.
int getMemEcho(KivMod*, KivMemInfo* mpmi, int cmi) {
    if (cmi < kBlocks)
        return -kBlocks;
    int i = 0;
    mpmi[i++] = {sizeof(KivEnvRed), nullptr};
    mpmi[i++] = {sizeof(EchoCard), nullptr};
    for (int d = 0; d < kDrivers; ++d)
        mpmi[i++] = {sizeof(EchoDriver), nullptr};
    for (int d = 0; d < kDrivers; ++d) {
        mpmi[i++] = {sizeof(KivChanKern), nullptr};
        for (int b = 0; b < 8; ++b)
            mpmi[i++] = {sizeof(KivMsgBuf), nullptr};
    }
    return i;
}

// Consumes the blocks one by one in getMemEcho's order: environment, card, drivers, then per
// driver its channel, 4 down buffers and 4 up buffers. Any change to one list must be mirrored in
// the other.
void* newEcho(KivMod*, const KivEnvC* pueC, KivMemInfo* mpmi, int, void*, int32_t) {
    KivMemInfo* pmi = mpmi;
    KivEnvRed* pue = new ((pmi++)->_p) KivEnvRed(pueC);
    EchoCard* pca = new ((pmi++)->_p) EchoCard(pue);
    EchoDriver* mpud[kDrivers];
    for (int d = 0; d < kDrivers; ++d) {
        mpud[d] = new ((pmi++)->_p) EchoDriver(g_mpszName[d], pca, g_mpDd[d]._pup);
        pca->initDriver(mpud[d]);
    }
    for (int d = 0; d < kDrivers; ++d) {
        KivChanKern* puc = new ((pmi++)->_p) KivChanKern(pue);
        mpud[d]->init(puc);
        puc->initPlex(mpud[d], 0, 1);
        for (int b = 0; b < 4; ++b)
            puc->initPoolDown(new ((pmi++)->_p) KivMsgBuf);
        for (int b = 0; b < 4; ++b)
            puc->initPoolUp(new ((pmi++)->_p) KivMsgBuf);
    }
    // Converting to KivCard* before void* makes the pointer the host casts back to KivCard* point
    // at that base subobject.
    return static_cast<KivCard*>(pca);
}

// The host reaches the construct, sizing and creation functions only through this descriptor.
KivMod g_modEcho = {
    3, 10, &newEcho, &getMemEcho, kDrivers, g_mpDd, sizeof(EchoCard), nullptr, &ctEcho, nullptr,
};

// ---------------------------------------------------------------------------
// The host

struct Answer {
    unsigned eType;
    uint32_t uTag;
    std::string data;
};

// Per-channel host state. fReadInSignal decides whether answers are read inside the get signal or
// left for the test to read.
struct HostChan {
    KivChanKern* puc = nullptr;
    bool fReadInSignal = true;  // run the get sequence inside _pFsigGet
    int cSigGet = 0;
    int cSigPut = 0;
    std::vector<int> ctxs;
    std::vector<Answer> answers;
};

KivTimespec g_now = {100, 0};

// The environment's clock always reads g_now, (100, 0). So tiNext(Time(0, 100)) comes out as
// Time(100, 100).
void hostTick(KivTimespec* pts) { *pts = g_now; }

// One get, through the flat functions only.
bool hostGet(HostChan* phc, int iCtx) {
    // Copies the control and data out before releasing the up buffer. The release can make the
    // driver answer a held request into that same buffer.
    if (!KivChanKern_canget(phc->puc))
        return false;
    KivMsgBuf* pmu = KivChanKern_getUpBuf(phc->puc);
    char mpchCtl[KivControlBuf::cbTransport];
    size_t sCtl = KivMsgUpBuf_sizeControl(pmu);
    EXPECT_LE(sCtl, sizeof(mpchCtl));
    memcpy(mpchCtl, KivMsgUpBuf_pControl(pmu), sCtl);
    std::string data(KivMsgUpBuf_pData(pmu), KivMsgUpBuf_sizeData(pmu));
    KivChanKern_releaseUpBuf(phc->puc, iCtx, pmu);
    const EchoCtl* pa = reinterpret_cast<const EchoCtl*>(mpchCtl);
    phc->answers.push_back({pa->_eType, pa->_uTag, data});
    return true;
}

// Records the signalling context and, when asked, drains the channel. Because the echo answers
// inside putDown, the answer is then stored before hostPut returns.
void hostSigGet(int iCtx, void* ph) {
    HostChan* phc = static_cast<HostChan*>(ph);
    ++phc->cSigGet;
    phc->ctxs.push_back(iCtx);
    if (phc->fReadInSignal)
        while (hostGet(phc, iCtx)) {
        }
}

// In these tests this rises once for each request the driver has answered and released.
void hostSigPut(int, void* ph) { ++static_cast<HostChan*>(ph)->cSigPut; }

const KivEnvC g_envC = {&hostTick, &hostSigGet, &hostSigPut};

// One put, through the flat functions only.
bool hostPut(HostChan* phc, int iCtx, unsigned eType, uint32_t uTag, const std::string& data) {
    if (!KivChanKern_canput(phc->puc))
        return false;
    KivMsgBuf* pmd = KivChanKern_allocDownBuf(phc->puc);
    EchoCtl uc(eType);
    uc._uTag = uTag;
    memcpy(KivMsgDownBuf_pControl(pmd), &uc, sizeof(uc));
    EXPECT_LE(data.size(), KivMsgDownBuf_sizeDataMax(pmd));
    memcpy(KivMsgDownBuf_pData(pmd), data.data(), data.size());
    KivMsgDownBuf_setDataLim(pmd, data.size());
    KivChanKern_putDownBuf(phc->puc, iCtx, pmd);
    return true;
}

class FlatHost : public ::testing::Test {
protected:
    // ctEcho must run first, since newEcho reads the _pup fields it fills in. Sizing then gets 64
    // slots, well above kBlocks.
    void SetUp() override {
        g_modEcho._pFct();
        std::vector<KivMemInfo> mpmi(64, KivMemInfo{0, nullptr});
        int c = g_modEcho._pFgetMem_KivCard(&g_modEcho, mpmi.data(), 64);
        ASSERT_EQ(c, kBlocks);
        for (int i = 0; i < c; ++i) {
            // Each block is 16-byte aligned and must be freed with the matching aligned delete, as
            // TearDown does.
            blocks.emplace_back(::operator new(mpmi[size_t(i)]._s, std::align_val_t(16)));
            mpmi[size_t(i)]._p = blocks.back();
        }
        pca = static_cast<KivCard*>(
            g_modEcho._pFnew_KivCard(&g_modEcho, &g_envC, mpmi.data(), c, nullptr, 0x300));
        // Walk the drivers and their channels; hand each channel its host object.
        KivIter itd;
        KivCard_startIterDrivers(pca, &itd);
        // Both iterate calls return null once the walk is done.
        while (KivDriver* pud = KivCard_iterateDrivers(pca, &itd)) {
            mpud.push_back(pud);
            KivIter itc;
            KivDriver_startIterChannels(pud, &itc);
            while (KivChannel* puc = KivDriver_iterateChannels(pud, &itc)) {
                hosts.emplace_back();
                chans.push_back(static_cast<KivChanKern*>(puc));
            }
        }
        // Handles are set only after the walk because emplace_back may reallocate hosts, which
        // would invalidate earlier addresses.
        for (size_t i = 0; i < chans.size(); ++i) {
            hosts[i].puc = chans[i];
            KivChanKern_setHandle(chans[i], &hosts[i]);
        }
    }
    void TearDown() override {
        // The module never destroys a card: the host frees its blocks.
        for (void* pv : blocks)
            ::operator delete(pv, std::align_val_t(16));
    }

    // Opening channel c of driver d, as a host does.
    int open(uint32_t d, uint32_t c, const char* szClient) {
        const KivDriverDesc* pdd = KivMod_getDriverDesc(&g_modEcho, d);
        if (!pdd || c >= pdd->_cChan)
            return -1;
        if (!pca->pudCur() && KivDriver_init(mpud[d]) != 0)
            return -2;
        return KivProto_match(pdd->_pup, szClient, strlen(szClient) + 1) ? 0 : -3;
    }

    std::vector<void*> blocks;
    KivCard* pca = nullptr;
    std::vector<KivDriver*> mpud;
    std::vector<KivChanKern*> chans;
    std::vector<HostChan> hosts;
};

// ---------------------------------------------------------------------------

TEST_F(FlatHost, ModuleSizingAndWalks) {
    // With one slot too few, the slots keep their values, such as the 7 below. The flat
    // KivMod_getMem reports 0 for a single slot.
    std::vector<KivMemInfo> mpmi(kBlocks - 1, KivMemInfo{7, nullptr});
    EXPECT_EQ(g_modEcho._pFgetMem_KivCard(&g_modEcho, mpmi.data(), kBlocks - 1), -kBlocks);
    EXPECT_EQ(mpmi[0]._s, 7u);
    EXPECT_EQ(KivMod_getMem(&g_modEcho, mpmi.data(), 1), 0);

    ASSERT_EQ(mpud.size(), 2u);
    EXPECT_STREQ(KivDriver_szName(mpud[0]), "gxa");
    EXPECT_STREQ(KivDriver_szName(mpud[1]), "gxb");
    KivIter it;
    KivCard_startIterDrivers(pca, &it);
    KivCard_iterateDrivers(pca, &it);
    KivCard_iterateDrivers(pca, &it);
    EXPECT_EQ(KivCard_iterateDrivers(pca, &it), nullptr);
    // Iteration stays at the end and keeps returning null.
    EXPECT_EQ(KivCard_iterateDrivers(pca, &it), nullptr);  // stays at the end

    ASSERT_EQ(chans.size(), 2u);
    EXPECT_EQ(KivChanKern_num(chans[0]), 0);
    EXPECT_EQ(KivChanKern_szProto(chans[0]), nullptr);
    // Four down buffers are free for put, and nothing has come up yet.
    EXPECT_EQ(KivChanKern_canput(chans[0]), 4);
    EXPECT_EQ(KivChanKern_canget(chans[0]), 0);

    EXPECT_EQ(KivMod_getDriverDesc(&g_modEcho, 1), &g_mpDd[1]);
    EXPECT_EQ(KivMod_getDriverDesc(&g_modEcho, 2), nullptr);
    // Any index at or past the driver count yields null, even the largest value.
    EXPECT_EQ(KivMod_getDriverDesc(&g_modEcho, 0xFFFFFFFFu), nullptr);

    char mpch[32];
    EXPECT_STREQ(KivCard_print(pca, mpch, sizeof(mpch)), "echo card");
    memset(mpch, 'x', sizeof(mpch));
    // Size 0 leaves the buffer untouched; size 1 writes only the terminator.
    EXPECT_EQ(KivDriver_print(mpud[0], mpch, 0), mpch);
    EXPECT_EQ(mpch[0], 'x');
    EXPECT_STREQ(KivDriver_print(mpud[0], mpch, 1), "");
}

TEST_F(FlatHost, OpeningFollowsTheDescriptors) {
    EXPECT_EQ(open(0, 1, "sigA"), -1);  // channel beyond _cChan
    EXPECT_EQ(open(2, 0, "sigA"), -1);  // no such driver
    EXPECT_EQ(open(0, 0, "sigA:EchoCtl:More"), -3);
    EXPECT_EQ(pca->pudCur(), mpud[0]);  // opened, then refused by the check
    EXPECT_EQ(open(0, 0, "sigA:Echo"), 0);
    // The card serves one driver at a time.
    EXPECT_EQ(KivDriver_init(mpud[1]), -1);
    KivDriver_fini(mpud[0]);
    EXPECT_EQ(pca->pudCur(), nullptr);
    EXPECT_EQ(open(1, 0, "sigB:EchoCtl"), 0);
    EXPECT_EQ(pca->pudCur(), mpud[1]);
}

// hostPut → putDown → answer → sigGet → hostGet → release, all in one call. Afterwards every
// buffer is back, with one get signal and one put signal.
TEST_F(FlatHost, PutGetCycleWithCallbacksIntoTheFlatInterface) {
    ASSERT_EQ(open(0, 0, "sigA:EchoCtl"), 0);
    HostChan& hc = hosts[0];
    // The echo answers at once; the host reads inside _pFsigGet.
    ASSERT_TRUE(hostPut(&hc, 0, 40, 1, "abc"));
    ASSERT_EQ(hc.answers.size(), 1u);
    EXPECT_EQ(hc.answers[0].eType, 41u);
    EXPECT_EQ(hc.answers[0].uTag, 1u);
    EXPECT_EQ(hc.answers[0].data, "cba");
    EXPECT_EQ(hc.cSigGet, 1);
    EXPECT_EQ(hc.cSigPut, 1);
    EXPECT_EQ(KivChanKern_canput(hc.puc), 4);
    EXPECT_EQ(KivChanKern_canget(hc.puc), 0);

    // A full 512-byte message and an empty one.
    std::string full(512, 'z');
    // 512 bytes fill the data area. After reversal the leading 'a' is last.
    full[0] = 'a';
    ASSERT_TRUE(hostPut(&hc, 0, 50, 2, full));
    ASSERT_TRUE(hostPut(&hc, 0, 60, 3, ""));
    ASSERT_EQ(hc.answers.size(), 3u);
    EXPECT_EQ(hc.answers[1].data.size(), 512u);
    EXPECT_EQ(hc.answers[1].data.back(), 'a');
    EXPECT_EQ(hc.answers[2].data, "");
}

// Requests 1 to 4 are answered and fill the up pool. Request 5 is held by the driver and 6 stays
// queued, so only 2 puts remain. Each hostGet release lets backenable answer the next held
// request; its get signal carries context 333.
TEST_F(FlatHost, ShortageOfUpBuffersEndsAtTheHostsRelease) {
    ASSERT_EQ(open(0, 0, "sigA:EchoCtl"), 0);
    HostChan& hc = hosts[0];
    hc.fReadInSignal = false;
    // Four answers fill the up pool; the fifth request stays at the driver,
    // and with the driver at its limit the sixth stays queued.
    for (uint32_t u = 1; u <= 6; ++u)
        ASSERT_TRUE(hostPut(&hc, 0, 10, u, std::string(1, char('0' + u))));
    EXPECT_EQ(KivChanKern_canget(hc.puc), 4);
    EXPECT_EQ(KivChanKern_canput(hc.puc), 2);
    EXPECT_EQ(hc.cSigPut, 4);

    // The timer's context reads them; each release that ends a shortage lets
    // the driver answer the next held request.
    while (hostGet(&hc, 333)) {
    }
    ASSERT_EQ(hc.answers.size(), 6u);
    for (uint32_t u = 1; u <= 6; ++u) {
        EXPECT_EQ(hc.answers[u - 1].uTag, u);
        EXPECT_EQ(hc.answers[u - 1].data, std::string(1, char('0' + u)));
    }
    EXPECT_EQ(hc.cSigPut, 6);
    EXPECT_EQ(hc.ctxs.back(), 333);
    EXPECT_EQ(KivChanKern_canput(hc.puc), 4);
    EXPECT_EQ(KivChanKern_canget(hc.puc), 0);
}

// The interrupt reaches the open driver, which returns 1. The timer delivers context 333 and time
// (5, 7).
TEST_F(FlatHost, CardEntriesAndFiniOfTheOpenDriver) {
    ASSERT_EQ(open(0, 0, "sigA"), 0);
    EXPECT_EQ(KivCard_interrupt(pca, 666), 1);
    KivTimespec ts = {5, 7};
    KivCard_timer(pca, 333, &ts);
    EchoCard* pec = static_cast<EchoCard*>(pca);
    EXPECT_EQ(pec->lastCtx, 333);
    EXPECT_TRUE(pec->lastNow == Time(5, 7));
    EXPECT_TRUE(pca->tiNext(Time(0, 100)) == Time(100, 100));

    // A message the driver leaves untouched, then fini: all buffers back.
    HostChan& hc = hosts[0];
    // The buffer is taken but never put. fini still returns it to the pool and sends no put
    // signal.
    KivMsgBuf* pmd = KivChanKern_allocDownBuf(hc.puc);
    EXPECT_EQ(KivMsgDownBuf_sizeDataMax(pmd), 512u);
    KivDriver_fini(mpud[0]);
    EXPECT_EQ(KivChanKern_canput(hc.puc), 4);
    EXPECT_EQ(hc.cSigPut, 0);
}

// Both the up and the down control accessors point at the same control area of the buffer.
TEST(KivFlat, UpBufferWithNothingWritten) {
    KivMsgBuf mb;
    mb.setLimit(512);
    EXPECT_EQ(KivMsgUpBuf_sizeData(&mb), 0u);
    EXPECT_EQ(KivMsgUpBuf_sizeControl(&mb), 136u);
    EXPECT_EQ(KivMsgUpBuf_pData(&mb), mb._mpchData);
    EXPECT_EQ(static_cast<void*>(KivMsgUpBuf_pControl(&mb)), static_cast<void*>(mb.puc()));
    EXPECT_EQ(static_cast<void*>(KivMsgDownBuf_pControl(&mb)), static_cast<void*>(mb.puc()));
}

// A region is picked by an exact match on its second value, the length. ISA and PCM have one
// region each, and a USB adapter never has one, whatever the length.
TEST(KivFlat, RegionBySize) {
    KivAdaptPci pci = {{'p', "PCI", "Org", "A"}, nullptr, {1, 2}, {1, 2}, {{1, 0x80, 0}, {2, 0x20, 1}}};
    KivAdaptIsa isa = {{'i', "ISA", "Org", "A"}, nullptr, nullptr, {2, 8, 0}};
    KivAdaptPcm pcm = {{'P', "PCM", "Org", "A"}, nullptr, {2, 0x20, 0}};
    KivAdaptUsb usb = {{'u', "USB", "Org", "A"}, 0, 0, "ezusb", nullptr, nullptr, {}};
    const KivAdapt* ppci = &pci._ad;
    EXPECT_EQ(getRegionBySize(ppci, 0x80), &pci._mprd[0]);
    EXPECT_EQ(getRegionBySize(ppci, 0x20), &pci._mprd[1]);
    EXPECT_EQ(getRegionBySize(ppci, 0x40), nullptr);
    EXPECT_EQ(getRegionBySize(&isa._ad, 8), &isa._rd);
    EXPECT_EQ(getRegionBySize(&isa._ad, 0x20), nullptr);
    EXPECT_EQ(getRegionBySize(&pcm._ad, 0x20), &pcm._rd);
    EXPECT_EQ(getRegionBySize(&pcm._ad, 8), nullptr);
    for (uint32_t len : {0u, 8u, 0x20u, 0x80u})
        EXPECT_EQ(getRegionBySize(&usb._ad, len), nullptr);
    // Both PCI windows of one length: the first wins.
    KivAdaptPci twin = {{'p', "PCI", "Org", "A"}, nullptr, {1, 2}, {1, 2}, {{4, 0x20, 0}, {2, 0x20, 1}}};
    // When both windows match, the first one is returned.
    EXPECT_EQ(getRegionBySize(&twin._ad, 0x20), &twin._mprd[0]);
}

}  // namespace
