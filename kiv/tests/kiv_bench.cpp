// One request/answer cycle through a kernel channel: put down, the driver
// answers at once, the host reads the answer inside its signal.
#include <cstring>

#include <benchmark/benchmark.h>

#include "kiv_driver.h"

using namespace QVdepKiv100;

namespace {

// Gives the driver a card to register on: it passes null to the KivCard constructor, and its
// interrupt and timer hooks do nothing.
class NullCard : public KivCard {
public:
    NullCard() : KivCard(nullptr) {}
    int interrupt(int) override { return 0; }
    int timer(int, const Time&) override { return 0; }
};

class AnswerDriver : public KivDriver {
public:
    explicit AnswerDriver(KivCard* pca) : KivDriver("gbm", pca) {}
    // Echoes each request. It takes a full-size up buffer, copies the request's control into it
    // and then the request's data byte by byte. It flushes the answer up before releasing the
    // request, so the host's sigGet runs while putDown is still on the stack.
    DownE putDown(int iCtx, const KivMsg* pmd, int iChan) override {
        KivChannel* puc = pcn(iChan);
        KivMsgBuf* pmu = puc->allocUp(__SZ_DATA_MAX);
        *pmu = *pmd->puc();
        KivBuf* pug = pmd->pug();
        while (pug->sgetc() != -1)
            pmu->sputc(pug->sbumpc_checked());
        puc->putUp(iCtx, pmu, true);
        puc->releaseDown(iCtx, pmd);
        return 0;
    }
    const KivProto* pup(int) override { return nullptr; }
    int interrupt(int) override { return 0; }
    int timer(int, const Time&) override { return 0; }
};

// Drains every waiting up buffer inside sigGet and releases each one back to its pool. cData
// counts the bytes read, so the reads have an effect the benchmark keeps.
class ReadingEnv : public KivEnv {
public:
    Time tiNext(const Time& ti) override { return ti; }
    void sigGet(int iCtx, KivChanKern* puc) override {
        while (KivMsgBuf* pmu = puc->getUpBuf()) {
            cData += getbuf(mpch, sizeof(mpch), pmu);
            puc->releaseUpBuf(iCtx, pmu);
        }
    }
    char mpch[__SZ_DATA_MAX];
    size_t cData = 0;
};

void BM_PutGetCycle(benchmark::State& state) {
    const size_t cData = size_t(state.range(0));
    NullCard card;
    AnswerDriver drv(&card);
    ReadingEnv env;
    KivChanKern ch(&env);
    KivMsgBuf mpmb[8];
    card.initDriver(&drv);
    drv.init(&ch);
    // Binds the channel as handle 0 with a limit of one message at the driver. The eight buffers
    // are split four down and four up.
    ch.initPlex(&drv, 0, 1);
    for (int i = 0; i < 4; ++i)
        ch.initPoolDown(&mpmb[i]);
    for (int i = 4; i < 8; ++i)
        ch.initPoolUp(&mpmb[i]);
    char data[__SZ_DATA_MAX];
    memset(data, 'd', sizeof(data));
    KivControl uc(5, sizeof(KivControl));
    // Each iteration fills one down buffer with control type 5 and cData data bytes, then puts it.
    // The answer is read and the buffers are released before putDownBuf returns, so the pool never
    // runs dry.
    for (auto _ : state) {
        KivMsgBuf* pmd = ch.allocDownBuf();
        *pmd = uc;
        KivData ud(data, cData);
        copy(pmd, &ud);
        ch.putDownBuf(0, pmd);
    }
    benchmark::DoNotOptimize(env.cData);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cData));
}
// 512 is the whole data area a message buffer offers (cMax in the message tests).
BENCHMARK(BM_PutGetCycle)->Arg(0)->Arg(64)->Arg(512);

}  // namespace
