// The module descriptor and the card memory layout: block list, the card
// built in the host's blocks, the driver and channel walk, the block checks.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"
#include "gdev_harness.h"
#include "kivflat.h"

namespace gdevtest {
namespace {

using QVdepKiv100::KivChannel;
using QVdepKiv100::KivMsgBuf;

// Checks the fixed fields of the kvGpib module descriptor. It then runs its construction function
// and checks what that function places in each of the three driver descriptors.
TEST(GkivModule, Descriptor) {
    EXPECT_EQ(kvGpib._cChan, 3);
    EXPECT_EQ(kvGpib._tps, 10);
    EXPECT_EQ(kvGpib._cDriver, 3u);
    EXPECT_EQ(kvGpib._sAlloc, sizeof(GifCard));
    EXPECT_EQ(kvGpib._pFnew_KivCard, &newGifCard);
    EXPECT_EQ(kvGpib._pFgetMem_KivCard, &getMemGifCard);
    EXPECT_EQ(kvGpib._pFnewKivCardEx, &ctGifCard);
    EXPECT_EQ(kvGpib._pFct, &ctKvGpib);
    EXPECT_EQ(kvGpib._mppad, mppadGpib);

    // Per-driver channel counts as the descriptors advertise them: gco offers 2, gdi and gti 1
    // each. The sum of 4 is checked again at the end of CardBuiltInTheHostsBlocks.
    const uint32_t mpcChan[3] = {2, 1, 1};
    const char* mpszName[3] = {"gco", "gdi", "gti"};
    // The protocol pointers in the driver descriptors are only filled in by ctKvGpib. The loop
    // below would hit the ASSERT_NE on _pup without this call.
    ctKvGpib();
    const KivProto* mppup[3];
    for (uint32_t d = 0; d < 3; ++d) {
        QVdepKiv100::KivDriverDesc* pdd = KivMod_getDriverDesc(&kvGpib, d);
        ASSERT_NE(pdd, nullptr);
        EXPECT_EQ(pdd->_cChan, mpcChan[d]);
        ASSERT_NE(pdd->_pup, nullptr);
        EXPECT_STREQ(pdd->_pup->szName(), mpszName[d]);
        mppup[d] = pdd->_pup;
    }
    // The protocols are the objects in the static mpGco, mpGdi and mpGti storage, not separate
    // allocations. That is why a second construction run can be compared pointer for pointer.
    EXPECT_EQ(static_cast<const void*>(mppup[0]), static_cast<const void*>(mpGco));
    EXPECT_EQ(static_cast<const void*>(mppup[1]), static_cast<const void*>(mpGdi));
    EXPECT_EQ(static_cast<const void*>(mppup[2]), static_cast<const void*>(mpGti));
    // Running it again rebuilds the same objects in the same places.
    ctKvGpib();
    for (uint32_t d = 0; d < 3; ++d)
        EXPECT_EQ(KivMod_getDriverDesc(&kvGpib, d)->_pup, mppup[d]);

    // mpuDo holds the per-driver object descriptors. Their sizes must match the driver blocks that
    // getMemGifCard asks the host for.
    EXPECT_EQ(mpuDo[0]._sAlloc, sizeof(GifControl));
    EXPECT_EQ(mpuDo[1]._sAlloc, sizeof(GifDevice));
    EXPECT_EQ(mpuDo[2]._sAlloc, sizeof(GifTest));
    EXPECT_EQ(mpuDo[1]._pFnew_KivDriver, &ctGifDevice);
}

// With a list shorter than needed, getMemGifCard returns the negated required count. Here 59
// entries are needed and 58 are offered, so the result is -59 and the list is left alone.
TEST(GkivModule, MemoryListTooShortWritesNothing) {
    // Every entry is filled with a sentinel size and address, so that any write by getMemGifCard
    // shows up as a changed entry.
    std::vector<KivMemInfo> mpmi(58, KivMemInfo{12345, &mpmi});
    EXPECT_EQ(getMemGifCard(&kvGpib, mpmi.data(), 58), -59);
    for (const KivMemInfo& mi : mpmi) {
        EXPECT_EQ(mi._s, 12345u);
        EXPECT_EQ(mi._p, &mpmi);
    }
}

// The block list has 59 entries: 5 object blocks (environment, card, gco, gdi, gti) and then 9
// blocks for each of 6 channels (3 drivers times 2 channels). That gives 5 + 6 * 9 = 59.
TEST(GkivModule, MemoryListOrderAndSizes) {
    std::vector<KivMemInfo> mpmi(64, KivMemInfo{12345, &mpmi});
    ASSERT_EQ(getMemGifCard(&kvGpib, mpmi.data(), 64), 59);
    EXPECT_EQ(mpmi[0]._s, sizeof(QVdepKiv100::KivEnvRed));
    EXPECT_EQ(mpmi[1]._s, sizeof(GifCard));
    EXPECT_EQ(mpmi[2]._s, sizeof(GifControl));
    EXPECT_EQ(mpmi[3]._s, sizeof(GifDevice));
    EXPECT_EQ(mpmi[4]._s, sizeof(GifTest));
    // Channel k takes blocks 5 + 9k through 5 + 9k + 8. The first is the channel kernel and the
    // other eight are message buffers. For example, channel 2 starts at 23.
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(mpmi[5 + 9 * k]._s, sizeof(KivChanKern)) << k;
        for (int b = 1; b < 9; ++b)
            EXPECT_EQ(mpmi[5 + 9 * k + b]._s, sizeof(KivMsgBuf)) << k << ' ' << b;
    }
    // Addresses come back null: the function only states sizes, and the host supplies the memory.
    for (int i = 0; i < 59; ++i)
        EXPECT_EQ(mpmi[i]._p, nullptr) << i;
    // Entries past the 59th keep their sentinel, so a long list is accepted but written only as
    // far as needed.
    for (int i = 59; i < 64; ++i) {
        EXPECT_EQ(mpmi[i]._s, 12345u) << i;
        EXPECT_EQ(mpmi[i]._p, &mpmi) << i;
    }
}

// Rig supplies one block per list entry and builds the card in them. The test checks that each
// object sits at the start of its own block.
TEST(GkivModule, CardBuiltInTheHostsBlocks) {
    Rig rig;
    Host& h = rig.addCard(GCA_QC22);

    // Every object lives in its own block.
    EXPECT_EQ(static_cast<void*>(&h.gifCard()), h.mem[1]._p);
    EXPECT_EQ(static_cast<void*>(&h.gco()), h.mem[2]._p);
    EXPECT_EQ(static_cast<void*>(&h.gdi()), h.mem[3]._p);
    EXPECT_EQ(static_cast<void*>(&h.gti()), h.mem[4]._p);
    // Block 0, the KivEnvRed, serves the card as its timer scheduler and each channel as its
    // message signal (see pue below). Both views are reached by casting the same block.
    EXPECT_EQ(h.gifCard().pts(),
              static_cast<QVdepKiv100::KivTimerSched*>(static_cast<QVdepKiv100::KivEnvRed*>(h.mem[0]._p)));
    EXPECT_EQ(h.gifCard().eArch(), static_cast<int>(GCA_QC22));
    EXPECT_EQ(h.gifCard().addr(), static_cast<intptr_t>(h.portBase));
    EXPECT_TRUE(h.gifCard().isIntr());

    // Driver walk gco, gdi, gti; two channels each, numbers 0 and 1, four
    // free buffers each way and a driver limit of 1.
    const char* mpszName[3] = {"gco", "gdi", "gti"};
    // Each driver has two channel kernels even where its descriptor offers only one.
    for (int d = 0; d < 3; ++d) {
        EXPECT_STREQ(KivDriver_szName(h.driver(d)), mpszName[d]);
        EXPECT_EQ(h.driver(d)->pca(), h.card);
        for (int c = 0; c < 2; ++c) {
            KivChanKern* pc = h.chan(d, c);
            ASSERT_NE(pc, nullptr);
            // Channel c of driver d is channel 2d + c overall. For gdi channel 1 that is 5 + 9 * 3
            // = 32.
            EXPECT_EQ(static_cast<void*>(pc), h.mem[static_cast<size_t>(5 + 9 * (2 * d + c))]._p);
            EXPECT_EQ(KivChanKern_num(pc), c);
            EXPECT_EQ(pc->pux(), h.driver(d));
            EXPECT_EQ(pc->cDriverMax(), 1u);
            EXPECT_EQ(pc->pcnKvdPool()->count(), 4u);
            EXPECT_EQ(pc->pcnKvuPool()->count(), 4u);
            EXPECT_EQ(static_cast<void*>(pc->pue()), static_cast<QVdepKiv100::KivMsgSig*>(
                                                         static_cast<QVdepKiv100::KivEnvRed*>(h.mem[0]._p)));
        }
        // Starting the iterator and stepping it twice yields the two channels. The third step must
        // return null, which shows each driver holds exactly two channels.
        QVdepKiv100::KivIter it;
        KivDriver_startIterChannels(h.driver(d), &it);
        KivDriver_iterateChannels(h.driver(d), &it);
        KivDriver_iterateChannels(h.driver(d), &it);
        EXPECT_EQ(KivDriver_iterateChannels(h.driver(d), &it), nullptr);
    }
    // Only channel 0 of gdi and gti carries the protocol.
    EXPECT_NE(h.gdi().pup(0), nullptr);
    // Channel 1 of gdi and gti is built but has no protocol, matching their descriptor count of 1.
    EXPECT_EQ(h.gdi().pup(1), nullptr);
    EXPECT_EQ(h.gti().pup(1), nullptr);

    // A host that follows the descriptors offers gco 0 and 1, gdi 0, gti 0.
    int cOpenable = 0;
    for (uint32_t d = 0; d < 3; ++d)
        cOpenable += static_cast<int>(KivMod_getDriverDesc(&kvGpib, d)->_cChan);
    EXPECT_EQ(cOpenable, 4);
}

// Each block is snapshotted byte for byte before deleteGifCard and compared after it. Any byte the
// delete writes in any block fails the test.
TEST(GkivModule, DeleteLeavesTheCardAsItWas) {
    Rig rig;
    Host& h = rig.addCard();
    std::vector<std::vector<unsigned char>> before;
    for (const KivMemInfo& mi : h.mem)
        before.emplace_back(static_cast<unsigned char*>(mi._p), static_cast<unsigned char*>(mi._p) + mi._s);
    deleteGifCard(h.card);
    for (size_t i = 0; i < h.mem.size(); ++i)
        EXPECT_EQ(std::memcmp(h.mem[i]._p, before[i].data(), h.mem[i]._s), 0) << i;
}

// Each block whose size is wrong (or the card block without an address)
// stops with its own text and line.
TEST(GkivModule, BlockChecks) {
    // One case per corrupted block: which block, whether its address is cleared instead of its
    // size being grown, and the assertion text and line expected.
    struct Case {
        int iBlock;
        bool fNullAddr;
        const char* szExpr;
        int iLine;
    };
    // The index arithmetic follows the 5 + 9k layout with kernel, then four down buffers, then
    // four up buffers. For example, 5 + 9 * 5 + 4 is channel 5's fourth buffer, a down buffer. 5 +
    // 9 * 2 + 5 is channel 2's fifth buffer, the first up buffer.
    const Case mpcase[] = {
        {0, false, "pmi->_s == sizeof(Gkiv::KivEnvRed)", 79},
        {1, false, "pmi->_p && pmi->_s == sizeof(Gkiv::GifCard)", 83},
        {1, true, "pmi->_p && pmi->_s == sizeof(Gkiv::GifCard)", 83},
        {2, false, "pmi->_s == sizeof(Gkiv::GifControl)", 89},
        {3, false, "pmi->_s == sizeof(Gkiv::GifDevice)", 93},
        {4, false, "pmi->_s == sizeof(Gkiv::GifTest)", 97},
        {5 + 9 * 3, false, "pmi->_s == sizeof(Gkiv::KivChanKern)", 104},
        {5 + 9 * 5 + 4, false, "pmi->_s == sizeof(Gkiv::KivMsgDownBuf)", 111},
        {5 + 1, false, "pmi->_s == sizeof(Gkiv::KivMsgDownBuf)", 111},
        {5 + 9 * 2 + 5, false, "pmi->_s == sizeof(Gkiv::KivMsgUpBuf)", 117},
    };
    // Only the sizes are examined before the failing block is reached; the
    // card is built with no register window so that nothing touches a chip.
    KivEnvC envC{};
    for (const Case& k : mpcase) {
        std::vector<KivMemInfo> mpmi(59);
        // Each case starts from a fresh list so that only one block is wrong at a time.
        ASSERT_EQ(getMemGifCard(&kvGpib, mpmi.data(), 59), 59);
        std::vector<std::vector<unsigned char>> blocks;
        for (KivMemInfo& mi : mpmi) {
            // Sixteen spare bytes per block keep the block large enough after its recorded size is
            // grown by 8 below.
            blocks.emplace_back(mi._s + 16);
            mi._p = blocks.back().data();
        }
        // Only the card block has its address checked. The other blocks are only tested for size.
        if (k.fNullAddr) {
            mpmi[static_cast<size_t>(k.iBlock)]._p = nullptr;
        } else {
            mpmi[static_cast<size_t>(k.iBlock)]._s += 8;
        }
        // catchAssert turns the failing assertion into a value carrying expression, unit and line,
        // instead of ending the process.
        auto ac = qvtest::catchAssert([&] { newGifCard(&kvGpib, &envC, mpmi.data(), 59, nullptr, 0); });
        ASSERT_TRUE(ac) << k.iBlock;
        EXPECT_EQ(ac->expr, k.szExpr);
        EXPECT_EQ(ac->unit, "gkiv_c");
        EXPECT_EQ(ac->line, k.iLine);
    }
}

// Without catchAssert the same size check ends the process. Its message is the expression followed
// by the unit and line in parentheses.
TEST(GkivModuleDeath, WrongBlockSizeStops) {
    std::vector<KivMemInfo> mpmi(59);
    ASSERT_EQ(getMemGifCard(&kvGpib, mpmi.data(), 59), 59);
    std::vector<std::vector<unsigned char>> blocks;
    for (KivMemInfo& mi : mpmi) {
        blocks.emplace_back(mi._s);
        mi._p = blocks.back().data();
    }
    // Shrinking block 3 (gdi) by 4 makes it the first block to fail, since blocks 0 to 2 keep
    // their exact sizes.
    mpmi[3]._s -= 4;
    KivEnvC envC{};
    // The parentheses are escaped because EXPECT_DEATH treats the expected text as a regular
    // expression.
    EXPECT_DEATH(newGifCard(&kvGpib, &envC, mpmi.data(), 59, nullptr, 0),
                 "pmi->_s == sizeof\\(Gkiv::GifDevice\\) \\(gkiv_c 93\\)");
}

// Builds a card object and a driver directly through ctGifCard and the gdi descriptor, outside any
// host block list.
TEST(GkivModule, ConstructorsOfSingleObjects) {
    Rig rig;
    Host& h = rig.addCard(GCA_7210);
    // A second card object over the same chip, built alone, in polling mode.
    std::vector<unsigned char> block(kvGpib._sAlloc);
    KivMemInfo mi{block.size(), block.data()};
    KivEnvC envC = {};
    // The architecture is passed as a pointer-sized integer, here 1.
    void* p = ctGifCard(&kvGpib, &mi, static_cast<int32_t>(h.portBase), reinterpret_cast<void*>(uintptr_t{1}),
                        0, &envC);
    GifCard* pgc = static_cast<GifCard*>(static_cast<KivCard*>(p));
    EXPECT_EQ(static_cast<void*>(pgc), static_cast<void*>(block.data()));
    // The card takes its architecture from that argument (1), not from the GCA_7210 card the rig
    // built.
    EXPECT_EQ(pgc->eArch(), 1);
    // The rig's card reports interrupts; this one, built with 0 in that position, reports none.
    EXPECT_FALSE(pgc->isIntr());

    std::vector<unsigned char> blockD(mpuDo[1]._sAlloc);
    KivMemInfo miD{blockD.size(), blockD.data()};
    // The driver constructor links the driver to its card through pca.
    auto* pud = static_cast<KivDriver*>(mpuDo[1]._pFnew_KivDriver(&kvGpib, &miD, pgc));
    EXPECT_STREQ(KivDriver_szName(pud), "gdi");
    EXPECT_EQ(pud->pca(), static_cast<KivCard*>(pgc));
    // Not added to the card: its driver list stays empty.
    QVdepKiv100::KivIter it;
    // Constructing a driver alone does not register it with the card.
    KivCard_startIterDrivers(pgc, &it);
    EXPECT_EQ(KivCard_iterateDrivers(pgc, &it), nullptr);
}

}  // namespace
}  // namespace gdevtest
