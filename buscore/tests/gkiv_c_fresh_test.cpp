// The driver descriptors before and after the module's construction
// function: a program of its own, so that nothing has run it before.
#include <gtest/gtest.h>

#include "gkiv_c.h"

namespace {

TEST(GkivModuleFresh, ProtocolsEnteredByTheConstructionFunction) {
    for (uint32_t d = 0; d < 3; ++d)
        EXPECT_EQ(KivMod_getDriverDesc(&kvGpib, d)->_pup, nullptr) << d;
    kvGpib._pFct();
    const char* mpszName[3] = {"gco", "gdi", "gti"};
    for (uint32_t d = 0; d < 3; ++d) {
        const QVdepKiv100::KivProto* pup = KivMod_getDriverDesc(&kvGpib, d)->_pup;
        ASSERT_NE(pup, nullptr);
        EXPECT_STREQ(pup->szName(), mpszName[d]);
    }
}

}  // namespace
