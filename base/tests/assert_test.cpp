/*
 * Tests that a failed assertion carries its expression text, unit and line, that QV_ASSERT_AT
 * reports its fixed line instead, and that the default handler prints all three parts and aborts.
 */
#include "qvassert.h"

#include "expect_assert.h"

namespace {

int checkedIndex(int i) {
    QV_ASSERT(i >= 0 && i < 4, "list");
    return i;
}

void fixedLine() { QV_ASSERT_AT(0, "gkiv_c", 79); }

TEST(Assert, PassingAssertionHasNoEffect) { EXPECT_NO_QV_ASSERT(checkedIndex(3)); }

TEST(Assert, CarriesExpressionUnitAndLine) {
    auto ac = qvtest::catchAssert([] { checkedIndex(4); });
    ASSERT_TRUE(ac);
    EXPECT_EQ(ac->expr, "i >= 0 && i < 4");
    EXPECT_EQ(ac->unit, "list");
    EXPECT_GT(ac->line, 0);
}

TEST(Assert, FixedLineIsReportedInsteadOfSourceLine) {
    auto ac = qvtest::catchAssert(fixedLine);
    ASSERT_TRUE(ac);
    EXPECT_EQ(ac->expr, "0");
    EXPECT_EQ(ac->unit, "gkiv_c");
    EXPECT_EQ(ac->line, 79);
}

TEST(AssertDeathTest, DefaultHandlerPrintsAllThreePartsAndAborts) {
    EXPECT_DEATH(fixedLine(), "assertion failed: 0 \\(gkiv_c 79\\)");
}

}  // namespace
