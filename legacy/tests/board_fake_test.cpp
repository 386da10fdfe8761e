// The legacy board over a scripted channel, for what the simulated machine
// cannot produce: every bus error of an answer and a lost channel mapped to
// legacy error numbers, and a one-byte read that ends without a byte.
#include <gmock/gmock.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tvboard.h"

namespace {

using namespace QVdepGpib100;
using QVdepHivro100::Failables;
using QVdepKiv100::Factory;
using QVdepKiv100::KivCall;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;
using QVdepKiv100::KivProto;
using ::testing::ElementsAre;

// The answers the channel gives in turn, and the command bytes it was sent.
struct Script {
    std::deque<KivControlBuf> answers;
    std::vector<uint8_t> cmds;
};

class ScriptedCall : public KivCall {
public:
    ScriptedCall(const KivProto* pup, Script& s) : KivCall(pup), _s(s) {}
    const Failables& putMsg(const KivControl* puc, const KivData* pud) override {
        if (puc->_eType == GpibCmd::c_eType && pud != nullptr)
            _s.cmds.insert(_s.cmds.end(), pud->pchBase(), pud->pchBase() + pud->cData());
        return *this;
    }
    // No answer left: the channel is lost.
    const Failables& getMsg(KivControlBuf* puc, KivData* pud) override {
        if (_s.answers.empty()) {
            setBad("no answer scripted", 0);
            return *this;
        }
        *puc = static_cast<const KivControl&>(_s.answers.front());
        _s.answers.pop_front();
        pud->_pchLimDat = pud->pchBase();
        return *this;
    }

private:
    Script& _s;
};

class ScriptedFactory : public Factory {
public:
    explicit ScriptedFactory(Script& s) : _s(s) {}
    Failables createKiv(KivCall** ppum, const KivProto* pup, int /*iChan*/) override {
        *ppum = new ScriptedCall(pup, _s);
        return Failables();
    }

private:
    Script& _s;
};

template <class T>
KivControlBuf answer(const T& m) {
    KivControlBuf ucb;
    ucb = m;
    return ucb;
}

GpibResp resp(ErrE e) {
    GpibResp r;
    r.eErr(e);
    return r;
}

// A board opened as system controller (IFC and REN answered).
class ScriptedBoard : public ::testing::Test {
protected:
    void SetUp() override {
        ScriptedFactory f(s);
        pbc = std::make_unique<BusClient>(&f);
        pbd = std::make_unique<TvBoard>(pbc.get());
        s.answers = {answer(GpibInfoResp()), answer(resp(E_OK)), answer(resp(E_OK))};
        ASSERT_EQ(TVE_OK, pbd->init(0, true));
        ASSERT_TRUE(s.answers.empty());
    }
    Script s;
    std::unique_ptr<BusClient> pbc;
    std::unique_ptr<TvBoard> pbd;
};

TEST_F(ScriptedBoard, BusErrorsMapToLegacyErrorNumbers) {
    const std::pair<ErrE, int> rows[] = {
        {E_OK, 0},  {E_HWFAIL, 4}, {E_ADR, 2}, {E_SAC, 9},       {E_NCIC, 8},   {E_CIC, 7},
        {E_TMO, 6}, {E_STATE, 7},  {E_MEM, 7}, {E_TRANSFAIL, 7}, {E_INUSE, 15}, {E_MSG, 7},
        {E_NOL, 7}, {E_DCL, 7},    {E_CAP, 7}, {E_ABO, 7},
    };
    for (const auto& [e, want] : rows) {
        s.answers.push_back(answer(resp(e)));
        EXPECT_EQ(want, pbd->resume()) << e;
    }
    // No answer: the channel is lost for good.
    EXPECT_EQ(TVE_BROKEN, pbd->resume());
    s.answers.push_back(answer(resp(E_OK)));
    EXPECT_EQ(TVE_BROKEN, pbd->resume());
}

TEST_F(ScriptedBoard, AOneByteReadWithoutAByteIsATimeOut) {
    GpibRdResp empty;
    empty.fDel(true).fDelEnd(true);
    GpibWrResp wr;
    wr.cTrans(3);
    s.answers = {answer(wr), answer(empty)};
    uint32_t w = 0x1234;
    EXPECT_EQ(TVE_TMO, pbd->enterByte(701, 32, &w));
    EXPECT_EQ(0u, w);

    // The serial poll ends serial-poll mode all the same.
    wr.cTrans(4);
    GpibWrResp wrEnd;
    wrEnd.cTrans(2);
    s.answers = {answer(wr), answer(empty), answer(wrEnd)};
    s.cmds.clear();
    w = 0x1234;
    EXPECT_EQ(TVE_TMO, pbd->serialPoll(702, &w));
    EXPECT_EQ(0u, w);
    EXPECT_THAT(s.cmds, ElementsAre(BC_UNL, BC_MLA + 0, BC_SPE, BC_MTA + 2, BC_SPD, BC_UNT));
}

TEST_F(ScriptedBoard, AnInvalidOutputCodeKeepsTheInputCodeApplied) {
    ASSERT_EQ(TVE_OK, pbd->set(705, 0, 900, 1013));
    EXPECT_EQ(TVE_INVALID, pbd->set(705, 0, 1300, 5));
    const TvDevSlot& ds = pbd->devSlot(5);
    EXPECT_EQ(1u, ds.termIn.cEos());
    EXPECT_EQ(44, ds.termIn.chEos(0));
    EXPECT_FALSE(ds.termIn.fDelEnd());
    EXPECT_TRUE(ds.appFlag);
    EXPECT_EQ(13u, ds.app);
    EXPECT_FALSE(ds.termOut.fEnd());
    // 1300 is an EOS code; the flag set by the first call stays.
    EXPECT_TRUE(pbd->isConfigured(5));
    EXPECT_EQ(129600u, ds.time.tv_sec);
}

TEST_F(ScriptedBoard, InitClosesTheConnectionFirstAndResetsTheSlots) {
    ASSERT_EQ(TVE_OK, pbd->set(705, 2000, 1013, 1013));
    // The close is refused: the board stays initialised with its settings.
    s.answers = {answer(resp(E_INUSE))};
    EXPECT_EQ(TVE_INUSE, pbd->init(0, false));
    EXPECT_TRUE(pbd->isInit());
    EXPECT_TRUE(pbd->isConfigured(5));
    // Close, then open as a device: no IFC, no REN.
    s.answers = {answer(resp(E_OK)), answer(GpibInfoResp())};
    EXPECT_EQ(TVE_OK, pbd->init(4, false));
    EXPECT_TRUE(s.answers.empty());
    EXPECT_FALSE(pbd->isConfigured(5));
    EXPECT_EQ(1u, pbd->devSlot(5).time.tv_sec);
    EXPECT_EQ(TVE_NSC, pbd->remote(705));
    // An open refused: not initialised.
    s.answers = {answer(resp(E_OK)), answer([] {
                     GpibInfoResp r;
                     r.eErr(E_ADR);
                     return r;
                 }())};
    EXPECT_EQ(TVE_ADDRESS, pbd->init(4, false));
    EXPECT_FALSE(pbd->isInit());
    EXPECT_EQ(TVE_NOBOARD, pbd->resume());
}

}  // namespace
