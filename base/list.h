// Intrusive doubly linked lists.
//
// Link is the element: it carries its own links and a pointer to the chain
// it is on, so moving an element between chains costs no allocation and an
// element can never be on two chains at once. ChainRaw is the list head,
// ChainIterator a cursor that moves on before it returns an element (so the
// element just returned may be removed), and Chain<T> a typed view for
// element classes derived from Link.
//
// LiLink / LiChain are the light variant: bare neighbour links, no owner
// pointer, no virtual functions; LiLiPl carries an untyped payload.
//
// No operation allocates; misuse is a "list" assertion.
#pragma once

#include <cstdint>

namespace QVdepHivro100 {

class ChainRaw;
class ChainIterator;

class Link {
public:
    Link() : _chain(nullptr), _next(nullptr), _prev(nullptr) {}
    // A free element, then appended at the tail of chain.
    explicit Link(ChainRaw* chain);
    // Unlinks the element from the chain it is on, if any.
    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    ChainRaw* chain() const { return _chain; }
    Link* next() const { return _next; }
    Link* prev() const { return _prev; }

private:
    friend class ChainRaw;
    ChainRaw* _chain;  // the chain the element is on, null when free
    Link* _next;       // toward the tail
    Link* _prev;       // toward the head
};

class ChainIterator {
public:
    ChainIterator() : _pliCur(nullptr), _fTH(0) {}

private:
    friend class ChainRaw;
    Link* _pliCur;  // the element the next step returns; null at the end
    int _fTH;       // 0: head to tail; nonzero: tail to head
};

class ChainRaw {
public:
    ChainRaw() : _head(nullptr), _tail(nullptr), _c(0) {}
    // Empty, then takes over every element of pcn in order, leaving it empty.
    explicit ChainRaw(ChainRaw* pcn);
    // The chain must be empty ("_c==0").
    ~ChainRaw();
    ChainRaw(const ChainRaw&) = delete;
    ChainRaw& operator=(const ChainRaw&) = delete;

    // Inserts nel after l (at the head when l is null). Null, and nothing
    // changed, when nel is already on a chain.
    Link* put(Link* l, Link* nel);
    Link* push(Link* l) { return put(_tail, l); }
    Link* pull() { return remove(_head); }  // oldest
    Link* pop() { return remove(_tail); }   // newest
    // Unlinks l (null: nothing); l must be on this chain.
    Link* remove(Link* l);
    // Moves every element of pcn, head first, to the tail of this chain.
    void import(ChainRaw* pcn);
    // Moves l from wherever it is to the tail of this chain.
    Link* import(Link* l);

    Link* head() const { return _head; }
    Link* tail() const { return _tail; }
    uint32_t c() const { return _c; }
    uint32_t count() const { return _c; }

    ChainIterator* start_iter(ChainIterator* pit);
    ChainIterator* strtIter(ChainIterator* pit) { return start_iter(pit); }
    // Returns the cursor's element (null at the end), the cursor having
    // already moved on to its successor.
    Link* iterate(ChainIterator* pit);
    Link* iter(ChainIterator* pit) { return iterate(pit); }
    Link* peek(ChainIterator* pit) const { return pit->_pliCur; }

    // Up to c elements from the head into ppl; returns how many.
    int get(Link** ppl, int c);
    // The element at position iPos from the head, or null.
    Link* get(int iPos) const;
    // Position of pln from the head, or -1 when it is not on this chain.
    int pos(const Link* pln) const;

private:
    Link* _head;
    Link* _tail;
    uint32_t _c;
};

// Typed view of a chain whose elements are all of class T (derived from Link).
template <class T>
class Chain : public ChainRaw {
public:
    Chain() {}
    explicit Chain(ChainRaw* pcn) : ChainRaw(pcn) {}

    T* put(T* l, T* nel) { return static_cast<T*>(ChainRaw::put(l, nel)); }
    T* push(T* l) { return static_cast<T*>(ChainRaw::push(l)); }
    T* pull() { return static_cast<T*>(ChainRaw::pull()); }
    T* pop() { return static_cast<T*>(ChainRaw::pop()); }
    T* remove(T* l) { return static_cast<T*>(ChainRaw::remove(l)); }
    void import(ChainRaw* pcn) { ChainRaw::import(pcn); }
    T* import(T* l) { return static_cast<T*>(ChainRaw::import(l)); }
    T* head() const { return static_cast<T*>(ChainRaw::head()); }
    T* tail() const { return static_cast<T*>(ChainRaw::tail()); }
    T* iterate(ChainIterator* pit) { return static_cast<T*>(ChainRaw::iterate(pit)); }
    T* iter(ChainIterator* pit) { return iterate(pit); }
    T* peek(ChainIterator* pit) const { return static_cast<T*>(ChainRaw::peek(pit)); }
    using ChainRaw::get;
    T* get(int iPos) const { return static_cast<T*>(ChainRaw::get(iPos)); }
};

class LiLink {
public:
    LiLink() : _pllNext(nullptr), _pllPrev(nullptr) {}
    // Must be isolated.
    ~LiLink();
    LiLink(const LiLink&) = delete;
    LiLink& operator=(const LiLink&) = delete;

    bool isIsol() const { return !_pllNext && !_pllPrev; }
    // Links the isolated pllNew right after / right before this element.
    LiLink* append(LiLink* pllNew);
    LiLink* insert(LiLink* pllNew);
    // Joins the neighbours to each other and isolates this element.
    LiLink* remove();
    LiLink* pllNext() const { return _pllNext; }
    LiLink* pllPrev() const { return _pllPrev; }

private:
    LiLink* _pllNext;
    LiLink* _pllPrev;
};

class LiChain {
public:
    LiChain() : _pllHead(nullptr), _pllTail(nullptr) {}

    LiLink* appendTail(LiLink* pll);
    LiLink* remove(LiLink* pll);
    LiLink* removeHead() { return _pllHead ? remove(_pllHead) : nullptr; }
    LiLink* pllHead() const { return _pllHead; }
    LiLink* pllTail() const { return _pllTail; }

private:
    LiLink* _pllHead;
    LiLink* _pllTail;
};

// A light element with a payload, which must not be null.
class LiLiPl : public LiLink {
public:
    explicit LiLiPl(void* p);
    void* pv() const { return _pv; }

private:
    void* _pv;
};

}  // namespace QVdepHivro100
