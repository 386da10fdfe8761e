/*
 * Tests Failable, a status with a state, a text and a number, and Failables, which adds a short
 * list of cause statuses copied from another object. For Failable the tests cover how entry()
 * clears or keeps a status, which states count as good or failed, and its two text forms: print()
 * into a bounded char buffer, and the stream operator. For Failables they cover how setting a
 * status with a cause builds the cause list, the cap of five causes, and chaining an object from
 * itself.
 */
#include "failable.h"

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

using namespace QVdepHivro100;

namespace {

std::string str(const Failable& fa) {
    std::ostringstream os;
    os << fa;
    return os.str();
}

std::string str(const Failables& fas) {
    std::ostringstream os;
    os << fas;
    return os.str();
}

// Fills all 64 bytes with '#' first, so any byte that print() leaves unwritten shows in the
// result; cb can be smaller than the buffer to test cutting.
std::string printed(const Failable& fa, unsigned cb = 64) {
    char mpch[64];
    std::fill(mpch, mpch + sizeof mpch, '#');
    fa.print(mpch, cb);
    return mpch;
}

TEST(Failable, EntryResetsFailureButKeepsBadStatus) {
    Failable fa("wire", 59);
    // A plain failure is cleared by entry(), which returns false and leaves a null text and a zero
    // number.
    EXPECT_FALSE(fa.entry());
    EXPECT_TRUE(fa.isGood());
    EXPECT_EQ(fa.iErr(), 0);
    EXPECT_EQ(fa.szErr(), nullptr);

    fa.setBad("kiv", 12);
    // A bad status survives entry() whole, with its text and number, and entry() then returns
    // true.
    EXPECT_TRUE(fa.entry());
    EXPECT_EQ(fa.eStat(), Failable::E_BAD);
    EXPECT_STREQ(fa.szErr(), "kiv");
    EXPECT_EQ(fa.iErr(), 12);
}

TEST(Failable, StateTestsAndConditionForEachState) {
    struct Case {
        Failable::StatE e;
        bool good, fail;
    } cases[] = {{Failable::E_OK, true, false},
                 {Failable::E_FAIL, false, true},
                 {Failable::E_BAD, false, true},
                 {Failable::E_NEXT, false, false}};
    for (const Case& c : cases) {
        Failable fa;
        fa.setStat(c.e, "x", 1);
        EXPECT_EQ(fa.isGood(), c.good) << c.e;
        EXPECT_EQ(fa.isFail(), c.fail) << c.e;
        // The pointer conversion is non-null for every state except the failing ones, so E_NEXT
        // tests as neither good nor failed and still converts to non-null.
        EXPECT_EQ(static_cast<const void*>(fa) != nullptr, !c.fail) << c.e;
    }
}

TEST(Failable, PrintFormatsStateTextAndNumber) {
    // The state is printed in hex and a null text as -nil-: the two-argument constructor gives
    // state 1, and the unknown state 0x1a prints as 1a.
    EXPECT_EQ(printed(Failable("wire", 59)), "stat=1 (wire 59)");
    EXPECT_EQ(printed(Failable()), "stat=0 (-nil- 0)");
    Failable fa;
    fa.setStat(Failable::E_NEXT, nullptr, -7);
    EXPECT_EQ(printed(fa), "stat=4 (-nil- -7)");
    fa.setStat(static_cast<Failable::StatE>(0x1a), "x", 2147483647);
    EXPECT_EQ(printed(fa), "stat=1a (x 2147483647)");
}

TEST(Failable, PrintIsCutToTheBufferSize) {
    char mpch[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    // With cb 6, only five characters and the terminator fit, so "stat=" is written and mpch[6]
    // keeps its '#'.
    Failable("DeviceIoControl(put) failed", 5).print(mpch, 6);
    EXPECT_STREQ(mpch, "stat=");
    EXPECT_EQ(mpch[6], '#');
    Failable().print(mpch, 0);  // writes nothing at all
    EXPECT_STREQ(mpch, "stat=");
}

TEST(Failable, StreamFormUsesNamesAndLeavesDecimal) {
    // The stream form names the known states good, fail and bad, prints other states in hex, shows
    // a null text as empty parentheses and prints the number in decimal.
    EXPECT_EQ(str(Failable("wire", 59)), "stat=fail (wire) 59");
    EXPECT_EQ(str(Failable()), "stat=good () 0");
    Failable fa;
    fa.setBad("kiv", 3);
    EXPECT_EQ(str(fa), "stat=bad (kiv) 3");
    fa.setStat(Failable::E_NEXT, nullptr, 26);
    std::ostringstream os;
    os << fa << " " << 26;
    EXPECT_EQ(os.str(), "stat=4 () 26 26");
    fa.setStat(static_cast<Failable::StatE>(0x1a), nullptr, 26);
    os.str("");
    // Even with std::hex set, the number prints as 26 and so does the value streamed after it, so
    // the operator leaves the stream in decimal.
    os << std::hex << fa << " " << 26;
    EXPECT_EQ(os.str(), "stat=1a () 26 26");
}

TEST(Failables, ChainingCopiesCausesAndDropsTheOldest) {
    Failables fasLow;
    fasLow.setFailed("a", 1);
    EXPECT_EQ(fasLow.c(), 0);

    // Chaining from an object with no causes yields exactly one cause.
    Failables fas;
    // The cause list is the cause's own status followed by its causes; fasLow has no causes, so
    // one entry results.
    fas.setFailed("b", 2, &fasLow);
    ASSERT_EQ(fas.c(), 1);
    EXPECT_STREQ(fas.cause(0).szErr(), "a");

    // Build a chain six deep: the top keeps five causes, newest first.
    Failables mpfas[7];
    mpfas[0].setFailed("l0", 0);
    for (int i = 1; i < 7; ++i)
        mpfas[i].setBad("l", i, &mpfas[i - 1]);
    EXPECT_EQ(mpfas[5].c(), 5);
    const Failables& top = mpfas[6];
    ASSERT_EQ(top.c(), 5);
    EXPECT_EQ(top.iErr(), 6);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(top.cause(i).iErr(), 5 - i) << i;  // mpfas[0]'s cause gone
    // A Failables streams as its own status, then each cause newest first, joined by ", ".
    EXPECT_EQ(str(mpfas[2]), "stat=bad (l) 2, stat=bad (l) 1, stat=fail (l0) 0");
}

TEST(Failables, SetWithoutCauseKeepsCausesAndEntryKeepsThem) {
    Failables fasLow;
    fasLow.setFailed("low", 7);
    Failables fas;
    fas.setFailed("mid", 8, &fasLow);
    // A null cause changes only the own status; the cause from the setFailed above stays.
    fas.set(Failable::E_BAD, "top", 9, nullptr);
    EXPECT_EQ(fas.c(), 1);
    EXPECT_EQ(fas.eStat(), Failable::E_BAD);
    EXPECT_TRUE(fas.entry());
    fas.setStat(Failable::E_FAIL, "x", 1);
    // entry() clears the failure but leaves the cause list as it was.
    EXPECT_FALSE(fas.entry());
    EXPECT_EQ(fas.c(), 1);

    // A plain Failable as cause replaces the whole list with that one status.
    Failable fa("plain", 4);
    // Each call with a cause replaces the list rather than adding to it: fasLow has no causes, so
    // it too leaves one entry, its own status, and the last call restores "plain".
    fas.set(Failable::E_FAIL, "f", 5, &fa);
    fas.set(Failable::E_FAIL, "f", 5, &fasLow);
    fas.set(Failable::E_FAIL, "f", 5, &fa);
    ASSERT_EQ(fas.c(), 1);
    EXPECT_STREQ(fas.cause(0).szErr(), "plain");

    // clear() resets both the status and the causes.
    fas.clear();
    EXPECT_TRUE(fas.isGood());
    EXPECT_EQ(fas.c(), 0);
    EXPECT_EQ(str(fas), "stat=good () 0");
}

TEST(Failables, ChainingFromItselfShiftsCauses) {
    Failables fas;
    fas.setFailed("a", 1);
    // The causes are taken from fas before its own status is overwritten: after "b" they are [a],
    // and after "c" they are [b, a].
    fas.setFailed("b", 2, &fas);
    fas.setFailed("c", 3, &fas);
    EXPECT_EQ(str(fas), "stat=fail (c) 3, stat=fail (b) 2, stat=fail (a) 1");
}

}  // namespace
