/*
 * Tests two intrusive doubly linked lists. Chain and ChainRaw hold Link elements that point back
 * to their owning chain and keep a count; the tests cover pushing, pulling, inserting, finding,
 * importing between chains, iterating while elements leave, and the asserts on misuse. LiChain
 * keeps a head and a tail over LiLink elements, which can also be joined to each other directly,
 * outside the chain. Each test empties its lists before they are destroyed, because destroying a
 * non-empty chain or a still-linked LiLink asserts fatally, as the death tests show.
 */
#include "list.h"

#include <vector>

#include <gtest/gtest.h>

#include "expect_assert.h"

using namespace QVdepHivro100;

namespace {

// The constructor that takes a ChainRaw* links the new element into that chain at the tail as it
// is built.
struct El : Link {
    explicit El(int iV) : i(iV) {}
    El(int iV, ChainRaw* pcn) : Link(pcn), i(iV) {}
    int i;
};

// Walks the chain both ways and checks links, owner and count agree.
std::vector<int> contents(const ChainRaw& cn) {
    std::vector<int> v;
    const Link* prev = nullptr;
    for (Link* l = cn.head(); l; l = l->next()) {
        EXPECT_EQ(l->chain(), &cn);
        EXPECT_EQ(l->prev(), prev);
        prev = l;
        v.push_back(static_cast<El*>(l)->i);
    }
    EXPECT_EQ(cn.tail(), prev);
    EXPECT_EQ(cn.count(), v.size());
    return v;
}

using V = std::vector<int>;

// The elements are declared before the chains, so the chains are destroyed first; the destructor
// empties them so that neither is destroyed holding elements.
struct ChainTest : ::testing::Test {
    El e1{1}, e2{2}, e3{3}, e4{4};
    Chain<El> cn, cnOther;
    ~ChainTest() override {
        while (cn.pull()) {
        }
        while (cnOther.pull()) {
        }
    }
};

TEST_F(ChainTest, PushPullPopAndPositions) {
    cn.push(&e1);
    cn.push(&e2);
    cn.push(&e3);
    cnOther.push(&e4);
    // get(i) counts from the head and returns null for any index outside 0..count-1; pos() returns
    // -1 for an element of another chain.
    EXPECT_EQ(cn.get(1), &e2);
    EXPECT_EQ(cn.get(3), nullptr);
    EXPECT_EQ(cn.get(-1), nullptr);
    EXPECT_EQ(cn.pos(&e3), 2);
    EXPECT_EQ(cn.pos(&e4), -1);
    // pull() takes from the head and pop() from the tail, and a removed element has its chain,
    // next and prev all cleared.
    EXPECT_EQ(cn.pull(), &e1);
    EXPECT_EQ(cn.pop(), &e3);
    EXPECT_EQ(contents(cn), V{2});
    EXPECT_EQ(e1.chain(), nullptr);
    EXPECT_EQ(e1.next(), nullptr);
    EXPECT_EQ(e1.prev(), nullptr);
}

TEST_F(ChainTest, PushOfAChainedElementFailsSoftly) {
    cn.push(&e1);
    cnOther.push(&e2);
    // Pushing an element that is already in any chain, this one or another, returns null and
    // leaves both chains unchanged.
    EXPECT_EQ(cn.push(&e2), nullptr);
    EXPECT_EQ(cn.push(&e1), nullptr);
    EXPECT_EQ(contents(cn), V{1});
    EXPECT_EQ(contents(cnOther), V{2});
}

TEST_F(ChainTest, PutAtHeadAfterAnElementAndAfterTail) {
    // put(after, el) with a null after places el at the head; with the tail as after it acts as
    // push.
    EXPECT_EQ(cn.put(nullptr, &e2), &e2);  // empty: head and tail
    EXPECT_EQ(contents(cn), V{2});
    cn.put(nullptr, &e1);  // new head
    cn.put(&e2, &e4);      // after the tail = push
    cn.put(&e2, &e3);      // in the middle
    EXPECT_EQ(contents(cn), (V{1, 2, 3, 4}));
}

TEST_F(ChainTest, MisuseAsserts) {
    cnOther.push(&e1);
    EXPECT_QV_ASSERT(cn.put(&e1, &e2), "l->_chain == this", "list");
    // remove() asserts on an empty chain and on an element of another chain, but returns null for
    // a null element before any check, even when the chain is empty.
    EXPECT_QV_ASSERT(cn.remove(&e1), "_c", "list");
    cn.push(&e3);
    EXPECT_QV_ASSERT(cn.remove(&e1), "l->_chain==this", "list");
    EXPECT_EQ(cn.remove(nullptr), nullptr);
    ChainRaw cnEmpty;
    EXPECT_EQ(cnEmpty.remove(nullptr), nullptr);
    EXPECT_EQ(contents(cnOther), V{1});
    EXPECT_EQ(contents(cn), V{3});
}

TEST_F(ChainTest, IterationSurvivesRemovalOfTheReturnedElement) {
    for (El* e : {&e1, &e2, &e3, &e4})
        cn.push(e);
    // iterate() advances before it returns, so the returned element can be moved to another chain
    // without breaking the walk; peek() shows the next element without advancing.
    ChainIterator it;
    cn.start_iter(&it);
    EXPECT_EQ(cn.peek(&it), &e1);
    V seen;
    while (El* e = cn.iterate(&it)) {
        seen.push_back(e->i);
        if (e->i % 2 == 0)
            cnOther.import(e);  // move away the element just returned
    }
    EXPECT_EQ(seen, (V{1, 2, 3, 4}));
    // Once the iterator is exhausted, it keeps returning null.
    EXPECT_EQ(cn.iterate(&it), nullptr);
    EXPECT_EQ(contents(cn), (V{1, 3}));
    EXPECT_EQ(contents(cnOther), (V{2, 4}));
}

TEST_F(ChainTest, ImportElementAndWholeChain) {
    cn.import(&e1);  // free element: appended
    cn.push(&e2);
    // Importing an element that is already in this chain moves it to the tail, where push would
    // fail.
    cn.import(&e1);  // already here: moved to the tail
    EXPECT_EQ(contents(cn), (V{2, 1}));
    cnOther.push(&e3);
    cnOther.push(&e4);
    cn.import(&cnOther);
    EXPECT_EQ(contents(cn), (V{2, 1, 3, 4}));
    EXPECT_EQ(contents(cnOther), V{});
    cn.import(&cn);  // into itself: nothing happens
    EXPECT_EQ(contents(cn), (V{2, 1, 3, 4}));

    // This constructor takes over every element of cn and leaves cn empty.
    ChainRaw cnTaken(&cn);
    EXPECT_EQ(contents(cnTaken), (V{2, 1, 3, 4}));
    EXPECT_EQ(cn.count(), 0u);
    while (cnTaken.pull()) {
    }
}

TEST_F(ChainTest, GetFillsUpToTheGivenNumber) {
    Link* mppl[4] = {};
    cn.push(&e1);
    cn.push(&e2);
    // get(array, n) fills at most n slots and returns how many it filled; slots beyond that keep
    // their old values.
    EXPECT_EQ(cn.get(mppl, 0), 0);
    EXPECT_EQ(mppl[0], nullptr);
    EXPECT_EQ(cn.get(mppl, 4), 2);
    EXPECT_EQ(mppl[0], &e1);
    EXPECT_EQ(mppl[1], &e2);
    EXPECT_EQ(mppl[2], nullptr);
}

TEST(Chain, DestroyingAChainedLinkUnlinksIt) {
    Chain<El> cn;
    El e1(1), e3(3);
    cn.push(&e1);
    {
        // e2 is destroyed at the closing brace while still in cn; its destructor unlinks it, which
        // leaves 1 and 3.
        El e2(2, &cn);
        EXPECT_EQ(e2.chain(), &cn);
        cn.push(&e3);
        EXPECT_EQ(contents(cn), (V{1, 2, 3}));
    }
    EXPECT_EQ(contents(cn), (V{1, 3}));
    cn.pull();
    cn.pull();
}

TEST(ChainDeath, DestroyingANonEmptyChainAsserts) {
    // The child process destroys a chain that still holds pe; the assert text names the count
    // check and the list module.
    EXPECT_DEATH(
        {
            El* pe = new El(1);
            {
                ChainRaw cn;
                cn.push(pe);
            }
        },
        "_c==0 \\(list");
}

struct LiEl : LiLink {};

std::vector<LiLink*> forward(LiChain& lc) {
    std::vector<LiLink*> v;
    LiLink* prev = nullptr;
    for (LiLink* p = lc.pllHead(); p; p = p->pllNext()) {
        EXPECT_EQ(p->pllPrev(), prev);
        prev = p;
        v.push_back(p);
    }
    EXPECT_EQ(lc.pllTail(), prev);
    return v;
}

TEST(LiChain, AppendRemoveAndNeighbourLinks) {
    LiEl a, b, c, d;
    LiChain lc;
    lc.appendTail(&a);
    lc.appendTail(&c);
    a.append(&b);  // between a and c
    // insert() before a only sets neighbour pointers, so the chain's head still points at a; d can
    // then be unlinked with its own remove().
    a.insert(&d);  // before a, outside the chain's head pointer
    EXPECT_EQ(d.pllNext(), &a);
    d.remove();
    EXPECT_TRUE(d.isIsol());
    EXPECT_EQ(forward(lc), (std::vector<LiLink*>{&a, &b, &c}));
    // lc.remove() handles the tail; removeHead() on an empty chain returns null and leaves the
    // tail null.
    EXPECT_EQ(lc.remove(&c), &c);  // tail
    EXPECT_EQ(lc.remove(&b), &b);
    EXPECT_EQ(lc.removeHead(), &a);
    EXPECT_EQ(lc.removeHead(), nullptr);
    EXPECT_EQ(lc.pllTail(), nullptr);
    lc.appendTail(&a);
    EXPECT_EQ(forward(lc), (std::vector<LiLink*>{&a}));
    lc.removeHead();
}

TEST(LiChain, LinkingANonIsolatedElementAsserts) {
    LiEl a, b, c;
    LiChain lc;
    lc.appendTail(&a);
    lc.appendTail(&b);
    EXPECT_QV_ASSERT(lc.appendTail(&b), "pll->isIsol()", "list");
    EXPECT_QV_ASSERT(c.append(&b), "pllNew->_pllNext == 0 && pllNew->_pllPrev == 0", "list");
    EXPECT_QV_ASSERT(c.insert(&a), "pllNew->_pllNext == 0 && pllNew->_pllPrev == 0", "list");
    // LiLiPl asserts on a null pointer; given a non-null one, pv() returns it.
    EXPECT_QV_ASSERT(LiLiPl pl(nullptr), "p", "list");
    int i = 0;
    LiLiPl pl(&i);
    EXPECT_EQ(pl.pv(), &i);
    // Both linked elements are removed before they are destroyed, since destroying a linked LiLink
    // asserts.
    lc.removeHead();
    lc.removeHead();
}

TEST(LiChainDeath, DestroyingALinkedElementAsserts) {
    EXPECT_DEATH(
        {
            LiEl* pa = new LiEl;
            LiEl b;
            pa->append(&b);
        },
        "_pllNext == 0 && _pllPrev == 0 \\(list");
}

}  // namespace
