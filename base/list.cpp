/*
 * ChainRaw keeps head, tail and count in step with each Link's neighbour and owner pointers, so
 * put, remove and import update them together and no operation allocates. LiLink and LiChain do
 * the same with bare links, LiChain tracking only its ends.
 */
#include "list.h"

#include "qvassert.h"

namespace QVdepHivro100 {

// Delegating to the default constructor leaves the element free before push, so put sees a null
// chain pointer and accepts it.
Link::Link(ChainRaw* chain) : Link() { chain->push(this); }

// Unlinking here keeps a destroyed element from leaving dangling neighbour pointers in its chain.
Link::~Link() {
    if (_chain)
        _chain->remove(this);
}

ChainRaw::ChainRaw(ChainRaw* pcn) : ChainRaw() { import(pcn); }

// clang-format off
ChainRaw::~ChainRaw() { QV_ASSERT(_c==0, "list"); }
// clang-format on

Link* ChainRaw::put(Link* l, Link* nel) {
    // Refusing an element already on a chain keeps it on at most one; import(Link*) removes it
    // from its old chain first.
    if (nel->_chain)
        return nullptr;
    if (l) {
        QV_ASSERT(l->_chain == this, "list");
        nel->_prev = l;
        nel->_next = l->_next;
        if (l->_next)
            l->_next->_prev = nel;
        else
            _tail = nel;
        l->_next = nel;
    } else {
        nel->_prev = nullptr;
        nel->_next = _head;
        if (_head)
            _head->_prev = nel;
        else
            _tail = nel;
        _head = nel;
    }
    nel->_chain = this;
    ++_c;
    return nel;
}

Link* ChainRaw::remove(Link* l) {
    if (!l)
        return nullptr;
    QV_ASSERT(_c, "list");
    // clang-format off
    QV_ASSERT(l->_chain==this, "list");
    // clang-format on
    if (l->_prev)
        l->_prev->_next = l->_next;
    else
        _head = l->_next;
    if (l->_next)
        l->_next->_prev = l->_prev;
    else
        _tail = l->_prev;
    l->_chain = nullptr;
    l->_next = nullptr;
    l->_prev = nullptr;
    --_c;
    return l;
}

void ChainRaw::import(ChainRaw* pcn) {
    // Importing a chain into itself would pull and push for ever.
    if (pcn == this)
        return;
    // pull takes the head each time, so the elements keep their order at this chain's tail; the
    // loop ends when pcn is empty.
    while (Link* l = pcn->pull())
        push(l);
}

Link* ChainRaw::import(Link* l) {
    if (l->_chain)
        l->_chain->remove(l);
    return push(l);
}

ChainIterator* ChainRaw::start_iter(ChainIterator* pit) {
    pit->_pliCur = _head;
    pit->_fTH = 0;
    return pit;
}

// The cursor moves on before the element is returned, so the caller may remove that element;
// start_iter sets head-to-tail order.
Link* ChainRaw::iterate(ChainIterator* pit) {
    Link* l = pit->_pliCur;
    if (l)
        pit->_pliCur = pit->_fTH ? l->_prev : l->_next;
    return l;
}

int ChainRaw::get(Link** ppl, int c) {
    int n = 0;
    for (Link* l = _head; l && n < c; l = l->_next)
        ppl[n++] = l;
    return n;
}

Link* ChainRaw::get(int iPos) const {
    if (iPos < 0)
        return nullptr;
    Link* l = _head;
    // iPos counts down during the walk: position 2 on a chain of two reaches null and returns it.
    while (l && iPos--)
        l = l->_next;
    return l;
}

int ChainRaw::pos(const Link* pln) const {
    int i = 0;
    for (const Link* l = _head; l; l = l->_next, ++i)
        if (l == pln)
            return i;
    return -1;
}

LiLink::~LiLink() { QV_ASSERT(_pllNext == 0 && _pllPrev == 0, "list"); }

LiLink* LiLink::append(LiLink* pllNew) {
    QV_ASSERT(pllNew->_pllNext == 0 && pllNew->_pllPrev == 0, "list");
    pllNew->_pllPrev = this;
    pllNew->_pllNext = _pllNext;
    if (_pllNext)
        _pllNext->_pllPrev = pllNew;
    _pllNext = pllNew;
    return pllNew;
}

LiLink* LiLink::insert(LiLink* pllNew) {
    QV_ASSERT(pllNew->_pllNext == 0 && pllNew->_pllPrev == 0, "list");
    pllNew->_pllNext = this;
    pllNew->_pllPrev = _pllPrev;
    if (_pllPrev)
        _pllPrev->_pllNext = pllNew;
    _pllPrev = pllNew;
    return pllNew;
}

LiLink* LiLink::remove() {
    if (_pllPrev)
        _pllPrev->_pllNext = _pllNext;
    if (_pllNext)
        _pllNext->_pllPrev = _pllPrev;
    _pllNext = nullptr;
    _pllPrev = nullptr;
    return this;
}

LiLink* LiChain::appendTail(LiLink* pll) {
    QV_ASSERT(pll->isIsol(), "list");
    if (_pllTail) {
        _pllTail = _pllTail->append(pll);
    } else {
        QV_ASSERT(!_pllHead, "list");
        _pllHead = _pllTail = pll;
    }
    return pll;
}

// The chain's ends are moved before pll->remove clears pll's links, since the new head and tail
// are read from those links.
LiLink* LiChain::remove(LiLink* pll) {
    if (pll == _pllHead)
        _pllHead = pll->pllNext();
    if (pll == _pllTail)
        _pllTail = pll->pllPrev();
    return pll->remove();
}

LiLiPl::LiLiPl(void* p) : _pv(p) { QV_ASSERT(p, "list"); }

}  // namespace QVdepHivro100
