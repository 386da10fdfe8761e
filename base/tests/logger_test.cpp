/*
 * Tests the logging core and the Logger tree. A Logger built while the global pHivroCore is set
 * keeps that core; if it also has a name, it gets init() and a mask from getConfig(), which
 * receives the names from the root down. Destroying a logger that has a core calls fini(). The
 * core hands out its own Record through openRecordLvl(), and flushRecord() writes it to standard
 * error as one line. The fixture restores the global core after each test, because the tests
 * replace it.
 */
#include "logger.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"

using namespace QVdepHivro100;

namespace {

// Records what the framework asks of it; configures by path depth.
class RecCore : public Core {
public:
    explicit RecCore(int iDefault) : Core(iDefault) {}
    void init(Logger* plo) override {
        ++cInit;
        Core::init(plo);
    }
    void fini(Logger*) override { ++cFini; }
    int getConfig(const char** ppch, const char** ppchLim) override {
        vsgPath.clear();
        for (; ppch < ppchLim && *ppch; ++ppch)
            vsgPath.push_back(*ppch);
        // Adding the depth to the base value makes each mask show how many names were passed:
        // 0x100 plus 3 gives 0x103 for the leaf.
        return Core::getConfig(ppch, ppchLim) + static_cast<int>(vsgPath.size());
    }
    int cInit = 0, cFini = 0;
    std::vector<std::string> vsgPath;
};

struct LoggerTest : ::testing::Test {
    Core* pcoOld = pHivroCore;
    ~LoggerTest() override { pHivroCore = pcoOld; }
};

TEST_F(LoggerTest, FlushedRecordIsOneLineOnStandardError) {
    Core co(0);
    pHivroCore = &co;
    Logger lo("gc", nullptr);
    // The record carries the level and the logger's name; flushing writes "LOG:level:name:text"
    // and a newline.
    Record* prc = co.openRecordLvl(&lo, 3);
    prc->puts("done");
    testing::internal::CaptureStderr();
    co.flushRecord(prc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOG:3:gc:done\n");

    prc = co.openRecordLvl(&lo, 7);
    // Reopening gives an empty text, so nothing from the previous record carries over.
    EXPECT_STREQ(prc->text(), "");
    prc->printf("%s=%d", "n", 42);
    testing::internal::CaptureStderr();
    co.flushRecord(prc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOG:7:gc:n=42\n");
}

TEST_F(LoggerTest, RecordTextIsCutTo255Characters) {
    Record rc;
    std::string sg(300, 'x');
    rc.puts(sg.c_str());
    // Text of 300 characters is cut to 255, both through puts() and through printf().
    EXPECT_EQ(std::string(rc.text()), sg.substr(0, 255));
    rc.printf("%s%s", sg.c_str(), "tail");
    EXPECT_EQ(std::string(rc.text()), sg.substr(0, 255));
}

TEST_F(LoggerTest, LoggersAreConfiguredByTheirNamePath) {
    RecCore co(0x100);
    pHivroCore = &co;
    Logger loRoot("root", nullptr);
    Logger loMid("mid", &loRoot);
    Logger loLeaf("leaf", &loMid);
    EXPECT_EQ(co.vsgPath, (std::vector<std::string>{"root", "mid", "leaf"}));
    EXPECT_EQ(loLeaf.fMask(), 0x103);
    EXPECT_EQ(loRoot.fMask(), 0x101);
    EXPECT_EQ(loLeaf.phd(), nullptr);
    EXPECT_EQ(loLeaf.pco(), &co);

    const char* mppch[2] = {};
    // getIdPath fills names from the root down, only up to the limit, and returns where it
    // stopped; with two slots it gets root and mid and returns the limit.
    EXPECT_EQ(loLeaf.getIdPath(mppch, mppch + 2), mppch + 2);
    EXPECT_STREQ(mppch[0], "root");
    EXPECT_STREQ(mppch[1], "mid");
}

TEST_F(LoggerTest, DeepTreeKeepsThe16TopmostNames) {
    RecCore co(0);
    pHivroCore = &co;
    std::vector<std::string> vsg;
    // Each logger keeps the pointer from c_str(), and reserving ahead stops the vector from moving
    // the strings as it grows.
    vsg.reserve(18);  // the loggers keep pointers to the names
    std::vector<std::unique_ptr<Logger>> vplo;
    for (int i = 0; i < 18; ++i) {
        vsg.push_back("n" + std::to_string(i));
        vplo.push_back(std::make_unique<Logger>(vsg.back().c_str(), i ? vplo.back().get() : nullptr));
    }
    // At 18 levels, getConfig sees only the 16 names nearest the root.
    EXPECT_EQ(co.vsgPath, std::vector<std::string>(vsg.begin(), vsg.begin() + 16));
    // The loggers are destroyed leaf first, each child before its parent.
    while (!vplo.empty())
        vplo.pop_back();
}

TEST_F(LoggerTest, LoggerWithoutCoreOrNameIsNotConfigured) {
    RecCore co(5);
    pHivroCore = nullptr;
    {
        Logger lo("early", nullptr);
        // A logger takes the core when it is built, so setting the core afterwards does not reach
        // it.
        pHivroCore = &co;  // later changes do not reach existing loggers
        EXPECT_EQ(lo.pco(), nullptr);
        EXPECT_EQ(lo.fMask(), 0);
    }
    EXPECT_EQ(co.cInit, 0);
    EXPECT_EQ(co.cFini, 0);

    {
        Logger lo(nullptr, nullptr);  // a core but no name: no init
        EXPECT_EQ(co.cInit, 0);
        EXPECT_EQ(lo.fMask(), 0);
        EXPECT_EQ(lo.phd(), nullptr);
        Record* prc = co.openRecordLvl(&lo, 1);
        prc->puts("x");
        testing::internal::CaptureStderr();
        co.flushRecord(prc);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "LOG:1::x\n");
    }
    // Without a name no init() ran, but destroying the logger still called fini() once.
    EXPECT_EQ(co.cFini, 1);
}

#if defined(__GNUC__) && !defined(_WIN32)
// The virtual-table slot of a virtual member function: in the Itanium C++
// ABI a pointer to one holds 1 plus its byte offset in the table.
template <class F>
size_t vslot(F pmf) {
    struct Rep {
        uintptr_t ptr;
        ptrdiff_t adj;
    } rep;
    // A pointer to member function here is two words, the pointer and an adjustment; the assert
    // stops the copy from misreading any other layout.
    static_assert(sizeof(F) == sizeof(Rep));
    std::memcpy(&rep, &pmf, sizeof(rep));
    // On a 64-bit target, slot 2 is byte offset 16, stored as 17, and (17 - 1) / 8 gives 2.
    return (rep.ptr - 1) / sizeof(void*);
}

TEST(LoggerLayout, CoreOperationsHoldTheFirstSlotsInOrder) {
    // The five core operations must hold the first five slots, in this order.
    EXPECT_EQ(vslot(&Core::openRecordLvl), 0u);
    EXPECT_EQ(vslot(&Core::flushRecord), 1u);
    EXPECT_EQ(vslot(&Core::init), 2u);
    EXPECT_EQ(vslot(&Core::fini), 3u);
    EXPECT_EQ(vslot(&Core::getConfig), 4u);
}
#endif

TEST_F(LoggerTest, FlushingAForeignRecordAsserts) {
    Core co(0);
    Record rc;
    // flushRecord accepts only the record that the core itself owns; any other Record asserts.
    EXPECT_QV_ASSERT(co.flushRecord(&rc), "prc==&_rc", "logger");
}

}  // namespace
