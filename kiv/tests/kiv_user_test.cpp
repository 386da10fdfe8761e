// User side of the framework: field splitting, the factory table, the base
// exchange and the kernel transport's failures before the driver is reached.
// The transport against the real driver is tested in driver/tests.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "kiv_user.h"
#include "machine.h"
#include "win32sim.h"

using namespace QVdepKiv100;

namespace {

// Field 0 is the whole string, and field i is everything after the i-th colon that has a character
// after it. So "a::c" gives ":c" for field 1, because the first colon is followed by the second,
// and "c" for field 2. A field past the last such colon is the empty string.
TEST(KivUser, SzFieldSplitsAtColonsFollowedByText) {
    struct Case {
        const char* sz;
        int i;
        const char* expect;
    } cases[] = {
        {"kernel:\\\\.\\QVGPIB_LCL_0", 0, "kernel:\\\\.\\QVGPIB_LCL_0"},
        {"kernel:\\\\.\\QVGPIB_LCL_0", 1, "\\\\.\\QVGPIB_LCL_0"},
        {"kernel:\\\\.\\QVGPIB_LCL_0", 2, ""},
        {"kernel", 1, ""},
        {"kernel:", 1, ""},   // a colon at the very end does not count
        {"a:b:c", 1, "b:c"},  // later colons are not cut off
        {"a:b:c", 2, "c"},
        {"a::c", 1, ":c"},
        {"a::c", 2, "c"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.expect, szField(c.sz, c.i)) << c.sz << " field " << c.i;
}

// The factory is picked by the first letter of the string, so "kernel:" and "kx:" both give a
// FactoryKernel. Its path is field 1 of the string.
TEST(KivUser, KernelFactoryChosenByFirstLetter) {
    Factories fa;
    Factory* pf = fa.createFactory("kernel:\\\\.\\QVGPIB_LCL_0");
    ASSERT_NE(nullptr, pf);
    // The cast checks the factory's dynamic type before its path is read.
    auto* pfk = dynamic_cast<FactoryKernel*>(pf);
    ASSERT_NE(nullptr, pfk);
    EXPECT_STREQ("\\\\.\\QVGPIB_LCL_0", pfk->szPath());
    delete pf;

    pf = fa.createFactory("kx:\\\\.\\QVGPIB_LCL_3");
    ASSERT_NE(nullptr, pf);
    EXPECT_STREQ("\\\\.\\QVGPIB_LCL_3", dynamic_cast<FactoryKernel*>(pf)->szPath());
    delete pf;

    // A string with another first letter, or with no letter at all, gets no factory.
    EXPECT_EQ(nullptr, fa.createFactory("local:\\\\.\\QVGPIB_LCL_0"));
    EXPECT_EQ(nullptr, fa.createFactory(""));
}

// Only fills a registration slot; it never makes a factory.
class NullImpl : public FactoryImplementation {
public:
    NullImpl() : FactoryImplementation("null") {}
    Factory* createFactory(const char*, const char*) override { return nullptr; }
};

TEST(KivUser, FourthRegistrationAssertsAndKeepsTheTerminator) {
    // mpPff is static and shared by every Factories object, so the table is saved here and copied
    // back at the end, leaving only the load-time kernel entry for later tests.
    FactoryImplementation* mpSaved[Factories::C_SLOT];
    memcpy(mpSaved, Factories::mpPff, sizeof mpSaved);
    // The library registered the kernel implementation at load time.
    ASSERT_NE(nullptr, Factories::mpPff[0]);
    EXPECT_STREQ("kernel", Factories::mpPff[0]->szName());

    Factories fa;
    NullImpl a, b, c;
    fa.registerFactoryImplementation(&a);
    fa.registerFactoryImplementation(&b);
    EXPECT_EQ(&b, Factories::mpPff[2]);
    // Slots 1 and 2 are taken, so a third registration hits the assertion with expression "0" in
    // unit "kiv_user". catchAssert runs the lambda and hands back what the assertion recorded.
    auto caught = qvtest::catchAssert([&] { fa.registerFactoryImplementation(&c); });
    ASSERT_TRUE(caught);
    EXPECT_EQ("0", caught->expr);
    EXPECT_EQ("kiv_user", caught->unit);
    // The last slot stays null even after the refused registration, so the table keeps its
    // terminator.
    EXPECT_EQ(nullptr, Factories::mpPff[3]);
    memcpy(Factories::mpPff, mpSaved, sizeof mpSaved);
}

// A scripted call below the base class's exchange.
class ScriptedCall : public KivCall {
public:
    // Passes nullptr to the base and counts the calls xchMsg makes. With fPutFails set, each put
    // stores the status "put refused", 7.
    explicit ScriptedCall(bool fPutFails) : KivCall(nullptr), _fPutFails(fPutFails) {}
    const Failables& putMsg(const KivControl*, const KivData*) override {
        ++cPut;
        if (_fPutFails)
            setFailed("put refused", 7);
        return *this;
    }
    const Failables& getMsg(KivControlBuf*, KivData*) override {
        ++cGet;
        return *this;
    }
    int cPut = 0;
    int cGet = 0;

private:
    bool _fPutFails;
};

// xchMsg puts first and gets only when the put left the call good. The status it returns is the
// one the failed put stored.
TEST(KivUser, BaseExchangeSkipsTheGetAfterAFailedPut) {
    KivControl uc(5, 8);
    KivControlBuf ucb;
    ScriptedCall fails(true);
    const Failables& fa = fails.xchMsg(&uc, nullptr, &ucb, nullptr);
    EXPECT_EQ(1, fails.cPut);
    EXPECT_EQ(0, fails.cGet);
    EXPECT_TRUE(fa.isFail());
    EXPECT_STREQ("put refused", fa.szErr());
    EXPECT_EQ(7, fa.iErr());

    ScriptedCall works(false);
    EXPECT_TRUE(works.xchMsg(&uc, nullptr, &ucb, nullptr).isGood());
    EXPECT_EQ(1, works.cGet);
    // After a good exchange the call can still put.
    EXPECT_TRUE(works.canPut());
}

class KivKernelOpen : public ::testing::Test {
protected:
    // Every test in the suite runs on a freshly rebooted simulated machine with the default
    // description. Opening QVGPIB_LCL_7 there fails with ERROR_FILE_NOT_FOUND.
    static void SetUpTestSuite() { qvsim::rebootMachine(qvsim::MachineDesc{}); }
    static void TearDownTestSuite() { qvsim::shutdownMachine(); }
};

const KivProto g_proto("gco test signature", "gco");

TEST_F(KivKernelOpen, MissingDeviceFailsBeforeTheProtocolCheck) {
    qvwin32::resetCallCounts();
    Factories fa;
    Factory* pf = fa.createFactory("kernel:\\\\.\\QVGPIB_LCL_7");
    ASSERT_NE(nullptr, pf);
    // Any value other than nullptr works here; it lets the test see that a failed createKiv writes
    // nullptr back.
    KivCall* pum = reinterpret_cast<KivCall*>(1);
    Failables st = pf->createKiv(&pum, &g_proto, 1);
    EXPECT_EQ(nullptr, pum);
    EXPECT_EQ(QVdepHivro100::Failable::E_FAIL, st.eStat());
    EXPECT_STREQ("can't open", st.szErr());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, st.iErr());
    // Exactly one CreateFileA and no DeviceIoControl shows the failure came from the open itself.
    EXPECT_EQ(1u, qvwin32::callCount(qvwin32::Call::CreateFileA));
    EXPECT_EQ(0u, qvwin32::callCount(qvwin32::Call::DeviceIoControl));
    delete pf;
}

TEST_F(KivKernelOpen, PathThatDoesNotFitFailsWithoutASystemCall) {
    qvwin32::resetCallCounts();
    // 260 characters with its NUL: the device part may be 253 long.
    std::string sDev(253, 'x');
    // With "gco" and "0" the other parts add six characters: 253 gives 259 plus the NUL, and one
    // more character no longer fits.
    char szPath[c_cchChannelPath];
    EXPECT_TRUE(formChannelPath(szPath, sDev.c_str(), "gco", "0"));
    EXPECT_EQ(259u, strlen(szPath));
    sDev += 'x';
    EXPECT_FALSE(formChannelPath(szPath, sDev.c_str(), "gco", "0"));

    // The too-long path sets status 206 in the constructor with no CreateFileA made.
    KivKernel kk(&g_proto, sDev.c_str(), "0");
    EXPECT_EQ(QVdepHivro100::Failable::E_FAIL, kk.eStat());
    EXPECT_STREQ("can't open", kk.szErr());
    EXPECT_EQ(206, kk.iErr());
    EXPECT_EQ(0u, qvwin32::callCount(qvwin32::Call::CreateFileA));
    // A failed call refuses every transfer and keeps its status.
    KivControl uc(5, 8);
    KivControlBuf ucb;
    // Both transfers return the stored open failure and never reach DeviceIoControl.
    EXPECT_STREQ("can't open", kk.putMsg(&uc, nullptr).szErr());
    EXPECT_STREQ("can't open", kk.getMsg(&ucb, nullptr).szErr());
    EXPECT_EQ(0u, qvwin32::callCount(qvwin32::Call::DeviceIoControl));
}

}  // namespace
