// The bus client over a scripted channel, for what the simulated machine
// cannot show or produce: the fields of every request part, answers of the
// wrong type or larger than their room, and a factory that fails on the
// second channel.
#include <gmock/gmock.h>

#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "gu_c.h"

namespace {

using namespace QVdepGpib100;
using QVdepHivro100::Failable;
using QVdepHivro100::Failables;
using QVdepKiv100::Factory;
using QVdepKiv100::KivCall;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;
using QVdepKiv100::KivData;
using QVdepKiv100::KivProto;
using QVdepKiv100::Time;
using ::testing::ElementsAre;

// One putMsg call as the channel saw it: a copy of the whole control part, plus the data bytes
// when a data part came with it.
struct Sent {
    KivControlBuf ucb;
    std::string data;
};

// One scripted getMsg reply. cReported lets a test claim a data length other than the one copied,
// so that an answer can look larger than the room the client gave it.
struct Answer {
    KivControlBuf ucb;
    std::string data;
    size_t cReported = SIZE_MAX;  // data length reported; default: what was written
};

// What the channels saw and what they answer, shared by the calls.
struct Script {
    // Every putMsg of every channel, in call order, so a test can check the fields of each request
    // part.
    std::vector<Sent> sent;
    // Taken front first by whichever channel calls getMsg, so answers must be pushed in the order
    // the client will ask for them.
    std::deque<Answer> answers;
    // Counts FakeCall destructions, so a test can see when the client frees its channels.
    int cDeleted = 0;
    // Compared with the iChan that createKiv receives; left at -1 in every test but the creation
    // test, which sets 1.
    int iChanFail = -1;  // the factory fails on this channel
};

// A channel that records what is put and replays the script. It keeps a reference to the Script,
// so the Script must outlive every call object, including those the client still holds.
class FakeCall : public KivCall {
public:
    FakeCall(const KivProto* pup, Script& s) : KivCall(pup), _s(s) {}
    ~FakeCall() override { ++_s.cDeleted; }
    // Control and data are copied at once because the client may reuse its buffers after the call.
    // The call returns itself as the status and is never made bad here.
    const Failables& putMsg(const KivControl* puc, const KivData* pud) override {
        Sent m;
        m.ucb = *puc;
        if (pud)
            m.data.assign(pud->pchBase(), pud->cData());
        _s.sent.push_back(m);
        return *this;
    }
    const Failables& getMsg(KivControlBuf* puc, KivData* pud) override {
        // With nothing queued the call goes bad instead of inventing a reply, so a request the
        // test did not script shows up as a failure.
        if (_s.answers.empty()) {
            setBad("no answer scripted", 0);
            return *this;
        }
        Answer a = _s.answers.front();
        _s.answers.pop_front();
        *puc = static_cast<const KivControl&>(a.ucb);
        // Copies at most the room the client offered, so the client's buffer is never overrun even
        // when the scripted data is longer.
        size_t c = std::min(a.data.size(), pud->cMax());
        if (c != 0)
            memcpy(pud->pchBase(), a.data.data(), c);
        // The end pointer follows the reported length, not the copied one. For example, 8 bytes
        // copied into room 8 with cReported 20 puts the end 20 bytes past the base, which the
        // client has to reject.
        size_t cReported = a.cReported == SIZE_MAX ? c : a.cReported;
        pud->_pchLimDat = pud->pchBase() + cReported;
        return *this;
    }

private:
    Script& _s;
};

class FakeFactory : public Factory {
public:
    explicit FakeFactory(Script& s) : _s(s) {}
    // On the channel named by iChanFail it hands back no call and a failure with text "can't open"
    // and number 2. Any other channel gets a new FakeCall, whose deletion later shows in cDeleted.
    Failables createKiv(KivCall** ppum, const KivProto* pup, int iChan) override {
        if (iChan == _s.iChanFail) {
            *ppum = nullptr;
            Failables fa;
            fa.setFailed("can't open", 2);
            return fa;
        }
        *ppum = new FakeCall(pup, _s);
        return Failables();
    }

private:
    Script& _s;
};

// Copies any message type into the control buffer, so one helper serves every answer type. The
// data part defaults to empty.
template <class T>
Answer answer(const T& m, std::string data = "") {
    Answer a;
    a.ucb = m;
    a.data = std::move(data);
    return a;
}

// The answer that open expects: an info response for a QC22.
Answer infoResp() {
    GpibInfoResp r;
    r.info(GpibInfo(GCA_QC22, 0, 0xFF));
    return answer(r);
}
Answer wrResp(uint32_t c) { return answer(GpibWrResp().cTrans(c)); }

class Fake : public ::testing::Test {
protected:
    // The client creates its channels while it is being built, so the factory can be local. Open
    // consumes the queued info answer, and sent is then cleared so each test sees only its own
    // requests.
    void SetUp() override {
        FakeFactory f(s);
        bc = std::make_unique<BusClient>(&f);
        ASSERT_TRUE(bc->isGood());
        s.answers.push_back(infoResp());
        bc->open(true, BusAddr(0));
        ASSERT_TRUE(bc->isOpen());
        s.sent.clear();
    }
    Script s;
    std::unique_ptr<BusClient> bc;
};

// 513 bytes go out as 512 plus 1. Both parts carry transaction 1, and only the second carries
// fLast and the caller's termination. Transaction numbers then continue across calls: the write
// with tail is 2 and the command is 3.
TEST_F(Fake, PartsOfAWriteCarryOneTransactionAndTheTerminationOnlyAtTheEnd) {
    GpibTermOut to;
    to.fEnd(true).chEos(0x0A);
    std::string data(513, 'd');
    s.answers.push_back(wrResp(513));
    EXPECT_EQ(513u, bc->wrt(data.data(), 513, Time(3, 0), &to));
    ASSERT_EQ(2u, s.sent.size());
    const GpibCwr* p0 = pGpibCwr(&s.sent[0].ucb);
    const GpibCwr* p1 = pGpibCwr(&s.sent[1].ucb);
    ASSERT_TRUE(p0 && p1);
    EXPECT_EQ(512u, s.sent[0].data.size());
    EXPECT_EQ(1u, s.sent[1].data.size());
    EXPECT_FALSE(p0->fLast());
    EXPECT_TRUE(p1->fLast());
    EXPECT_EQ(1u, p0->iTrans());
    EXPECT_EQ(1u, p1->iTrans());
    EXPECT_EQ(Time(3, 0), p0->tiTmo());
    EXPECT_EQ(Time(3, 0), p1->tiTmo());
    EXPECT_FALSE(p0->termOut().fEnd());
    EXPECT_EQ(0, p0->termOut().chEos());
    EXPECT_TRUE(p1->termOut().fEnd());
    EXPECT_EQ(0x0A, p1->termOut().chEos());

    // Data and tail: 10 bytes without termination, then the tail with it.
    s.sent.clear();
    s.answers.push_back(wrResp(11));
    // The count of 11 covers the data and the tail together (10 + 1), answered by one write
    // response.
    EXPECT_EQ(11u, bc->wrtWithTail("0123456789", 10, "\n", 1, Time(3, 0), &to));
    ASSERT_EQ(2u, s.sent.size());
    EXPECT_EQ("0123456789", s.sent[0].data);
    EXPECT_EQ("\n", s.sent[1].data);
    EXPECT_FALSE(pGpibCwr(&s.sent[0].ucb)->termOut().fEnd());
    EXPECT_TRUE(pGpibCwr(&s.sent[1].ucb)->termOut().fEnd());
    EXPECT_EQ(2u, pGpibTrf(&s.sent[0].ucb)->iTrans());
    EXPECT_EQ(2u, pGpibTrf(&s.sent[1].ucb)->iTrans());

    // Commands: a transfer of their own numbering.
    s.sent.clear();
    s.answers.push_back(wrResp(2));
    bc->cmd("\x3F\x5F", 2, Time(1, 0));
    ASSERT_EQ(1u, s.sent.size());
    EXPECT_EQ(uint32_t(GpibCmd::c_eType), s.sent[0].ucb._eType);
    EXPECT_EQ(3u, pGpibTrf(&s.sent[0].ucb)->iTrans());
    EXPECT_TRUE(pGpibTrf(&s.sent[0].ucb)->fLast());
    // The last command byte was 0x5F, and its address bits give 0x5F & 0x1F = 31.
    EXPECT_EQ(31, bc->lastAddressed());
}

// A response without fDel asks for more, and the one with fDel ends the read. That gives 512 + 3 =
// 515 bytes from a single read request.
TEST_F(Fake, ReadRequestAndAnswersUpTo512Bytes) {
    GpibTermIn ti;
    ti.cEos(1).chEos(0, '\n');
    GpibRdResp more;
    GpibRdResp end;
    end.fDel(true);
    s.answers.push_back(answer(more, std::string(512, 'a')));
    s.answers.push_back(answer(end, "bc\n"));
    std::vector<char> buf(1000);
    char chEnd = '?';
    EXPECT_EQ(515u, bc->rd(buf.data(), 1000, Time(2, 0), ti, &chEnd));
    EXPECT_EQ('e', chEnd);
    ASSERT_EQ(1u, s.sent.size());
    const GpibCrd* pr = pGpibCrd(&s.sent[0].ucb);
    ASSERT_TRUE(pr);
    EXPECT_EQ(1000u, pr->cMax());
    EXPECT_EQ(Time(2, 0), pr->tiTmo());
    EXPECT_EQ(1u, pr->termIn().cEos());
    EXPECT_EQ('\n', pr->termIn().chEos(0));
    EXPECT_EQ("bc\n", std::string(buf.data() + 512, 3));
}

// A foreign answer ends the read with E_MSG. The 512 bytes already received are still counted, and
// chEnd keeps its input value.
TEST_F(Fake, ReadAnswerOfAnotherTypeEndsTheRead) {
    s.answers.push_back(answer(GpibRdResp(), std::string(512, 'a')));
    s.answers.push_back(answer(GpibResp()));
    std::vector<char> buf(1000);
    char chEnd = '?';
    EXPECT_EQ(512u, bc->rd(buf.data(), 1000, Time(1, 0), GpibTermIn(), &chEnd));
    EXPECT_EQ(Failable::E_FAIL, bc->eStat());
    EXPECT_STREQ("error no", bc->szErr());
    EXPECT_TRUE(bc->isErr(E_MSG));
    EXPECT_EQ('?', chEnd);
}

// The reported 20 exceeds the room of 8. The read returns 0 with E_MSG, and the 0x5A marker proves
// nothing was written past the room.
TEST_F(Fake, ReadAnswerLargerThanItsRoomIsAFailure) {
    GpibRdResp end;
    end.fDel(true);
    Answer a = answer(end, "abcdefgh");
    a.cReported = 20;
    s.answers.push_back(a);
    char buf[16];
    memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(0u, bc->rd(buf, 8, Time(1, 0), GpibTermIn(), nullptr));
    EXPECT_TRUE(bc->isErr(E_MSG));
    for (size_t i = 8; i < sizeof buf; ++i)
        EXPECT_EQ(0x5A, buf[i]);
}

// The trace shows the command part with its data in hex ("abc" is 616263), then the size and type
// of the rejected answer.
TEST_F(Fake, WriteAnswerOfAnotherType) {
    std::ostringstream os;
    bc->setTrace(&os, 1);
    s.answers.push_back(answer(GpibResp()));
    EXPECT_EQ(0u, bc->wrt("abc", 3, Time(1, 0), nullptr));
    EXPECT_TRUE(bc->isErr(E_MSG));
    EXPECT_EQ("gc cmd 3 1 1:0 616263\ngc size=20 type=0xe\n", os.str());
}

// The count is capped at what was sent: 3, not the 4096 the answer claims. lastAddressed is taken
// from 0x41 & 0x1F = 1.
TEST_F(Fake, WriteAnswerCountingMoreThanWasSent) {
    s.answers.push_back(wrResp(4096));
    EXPECT_EQ(3u, bc->cmd("\x3F\x20\x41", 3, Time(1, 0)));
    EXPECT_EQ(1, bc->lastAddressed());
}

// Each wrong answer yields E_MSG and leaves the caller's output untouched (still 0x77). Two wrong
// answers are queued for the close-and-open pair, and the client ends up not open.
TEST_F(Fake, AnswersOfTheWrongTypeForSingleRequests) {
    uint8_t b = 0x77;
    uint32_t u = 0x77;
    s.answers.push_back(answer(GpibResp()));
    bc->rpp(&b);
    EXPECT_TRUE(bc->isErr(E_MSG));
    EXPECT_EQ(0x77, b);
    s.answers.push_back(answer(GpibResp()));
    bc->lines(&u);
    EXPECT_TRUE(bc->isErr(E_MSG));
    EXPECT_EQ(0x77u, u);
    s.answers.push_back(answer(GpibNop()));
    bc->ren(true);
    EXPECT_TRUE(bc->isErr(E_MSG));
    s.answers.push_back(answer(GpibResp()));
    s.answers.push_back(answer(GpibResp()));
    bc->close().open(true, BusAddr(0));
    EXPECT_TRUE(bc->isErr(E_MSG));
    EXPECT_FALSE(bc->isOpen());
}

// The client reports its own error ("gu_c", number 835) and keeps the factory's failure as cause
// 0. The first channel survives until the client is destroyed. A later open sends nothing and
// keeps the error.
TEST(FakeCreation, SecondChannelFailsAndTheFirstIsDeleted) {
    Script s;
    s.iChanFail = 1;
    FakeFactory f(s);
    {
        BusClient bc(&f);
        EXPECT_EQ(Failable::E_FAIL, bc.eStat());
        EXPECT_STREQ("gu_c", bc.szErr());
        EXPECT_EQ(835, bc.iErr());
        ASSERT_EQ(1, bc.c());
        EXPECT_STREQ("can't open", bc.cause(0).szErr());
        EXPECT_EQ(0, s.cDeleted);
        bc.open(true, BusAddr(0));
        EXPECT_EQ(835, bc.iErr());
        EXPECT_TRUE(s.sent.empty());
    }
    EXPECT_EQ(1, s.cDeleted);
}

}  // namespace
