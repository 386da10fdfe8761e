#include "logbuf.h"

#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "sink.h"

using namespace QVdepHivro100;

namespace {

struct LogTest : ::testing::Test {
    qvtest::Sink sink;
    std::unique_ptr<Logbuf> plb;
    std::unique_ptr<std::ostream> pos;

    void open(int cLines) {
        plb = std::make_unique<Logbuf>(&sink, cLines);
        pos = std::make_unique<std::ostream>(plb.get());
    }
    void write(const std::string& sg) { *pos << sg << std::flush; }
    // Destroys the log buffer and returns everything the sink received.
    std::string close() {
        pos.reset();
        plb.reset();
        return sink.text();
    }
};

TEST_F(LogTest, NoHistoryWritesEveryLine) {
    open(0);
    write("a\na\na\n");
    EXPECT_EQ(sink.text(), "a\na\na\n");
    EXPECT_EQ(close(), "a\na\na\n");
}

TEST_F(LogTest, RepeatedLineIsFoldedIntoOneSummary) {
    open(8);
    write("L\nL\nL\nL\nM\n");
    EXPECT_EQ(sink.text(), "L\nlast line repeated 3 times\nM\n");
    EXPECT_EQ(plb->lines(), (std::deque<std::string>{"M\n"}));
}

TEST_F(LogTest, FoldingCases) {
    struct Case {
        const char* szIn;
        const char* szOut;  // what the sink holds before the buffer goes
    } cases[] = {
        // a repeated block; the count stays plural
        {"L1\nL2\nL1\nL2\nL3\n", "L1\nL2\nlast 2 lines repeated 1 times\nL3\n"},
        // a repetition broken off before it completes
        {"L1\nL2\nL1\nL4\n", "L1\nL2\nL1\nL4\n"},
        // broken off part-way in the second pass: the part first
        {"L1\nL2\nL1\nL2\nL1\nL5\n", "L1\nL2\nL1\nlast 2 lines repeated 1 times\nL5\n"},
        // matching starts at the newest occurrence of the line
        {"A\nB\nA\nC\nA\nC\nX\n", "A\nB\nA\nC\nlast 2 lines repeated 1 times\nX\n"},
        // still swallowed: nothing written yet
        {"L\nL\nL\n", "L\n"},
    };
    for (const Case& c : cases) {
        qvtest::Sink sinkCase;
        Logbuf lb(&sinkCase, 8);
        std::ostream os(&lb);
        os << c.szIn << std::flush;
        EXPECT_EQ(sinkCase.text(), c.szOut) << c.szIn;
    }
}

TEST_F(LogTest, HistoryAfterABrokenRepetition) {
    open(8);
    write("L1\nL2\nL1\nL4\n");
    EXPECT_EQ(plb->lines(), (std::deque<std::string>{"L1\n", "L2\n", "L1\n", "L4\n"}));
    EXPECT_EQ(plb->prg(), nullptr);
}

TEST_F(LogTest, HistoryHoldsOnlyTheLastLines) {
    open(2);
    write("A\nB\nC\nA\n");
    EXPECT_EQ(sink.text(), "A\nB\nC\nA\n");
    EXPECT_EQ(plb->lines(), (std::deque<std::string>{"C\n", "A\n"}));
}

TEST_F(LogTest, DestructionEndsAPendingRepetitionAndDropsAPartialLine) {
    open(8);
    write("L\nL\nL\npartial");
    EXPECT_EQ(sink.text(), "L\n");
    EXPECT_EQ(close(), "L\nlast line repeated 2 times\n");
}

TEST_F(LogTest, DestructionWritesSwallowedLinesOfAnUnfinishedPass) {
    open(8);
    write("L1\nL2\nL1\n");
    EXPECT_EQ(close(), "L1\nL2\nL1\n");
}

TEST_F(LogTest, ExplicitFlushEndsTheRepetition) {
    open(8);
    write("A\nB\nA\nB\nA\nB\n");
    EXPECT_EQ(plb->flush(), 0);
    EXPECT_EQ(sink.text(), "A\nB\nA\nB\nlast 2 lines repeated 1 times\n");
    EXPECT_GE(sink.cSync, 1);
    EXPECT_TRUE(plb->lines().empty());
}

// A derived buffer with its own prefix; it ends the log in its own
// destructor so that the final lines carry the prefix as well.
class PrefixLogbuf : public Logbuf {
public:
    using Logbuf::Logbuf;
    ~PrefixLogbuf() override { finish(); }
    void logPrefix(std::streambuf* psb) override { psb->sputn("> ", 2); }
};

TEST(PrefixLogbuf, PrefixIsOnEveryLineAlsoWhileDestroyed) {
    qvtest::Sink sink;
    {
        PrefixLogbuf lb(&sink, 8);
        std::ostream os(&lb);
        os << "a\na\na\n" << std::flush;
    }
    EXPECT_EQ(sink.text(), "> a\n> last line repeated 2 times\n> ");
}

TEST_F(LogTest, DrainWritesThePrefixWithNoText) {
    qvtest::Sink sinkP;
    PrefixLogbuf lb(&sinkP, 8);
    std::ostream os(&lb);
    os << "x\n" << std::flush;
    EXPECT_EQ(lb.drain(), 0);
    EXPECT_EQ(sinkP.text(), "> x\n> ");
}

TEST_F(LogTest, RefusingSinkDropsTheMatcherWithoutAsserting) {
    open(8);
    write("L1\nL2\nL1\n");  // L1 swallowed
    sink.cbRoom = 0;
    EXPECT_NO_QV_ASSERT(write("L4\n"));
    EXPECT_TRUE(pos->good());  // the log never fails towards the writer
    EXPECT_EQ(plb->prg(), nullptr);
    EXPECT_EQ(plb->flush(), 0);
    sink.cbRoom = -1;
    write("L5\nL5\n");
    EXPECT_EQ(sink.text(), "L1\nL2\nL5\n");
    EXPECT_EQ(close(), "L1\nL2\nL5\nlast line repeated 1 times\n");
}

TEST_F(LogTest, RefusedSummaryReportsEndOfFile) {
    open(8);
    write("A\nA\nA\n");
    sink.cbRoom = 0;
    EXPECT_EQ(plb->flush(), std::char_traits<char>::eof());
    EXPECT_EQ(plb->prg(), nullptr);
    EXPECT_EQ(close(), "A\n");
}

}  // namespace
