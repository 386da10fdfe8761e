// Compile-time signature strings of functions and function types, for
// comparing the stand-in declarations with the real Windows headers.
//
// QVSIG_FN(name) places the text "QVSIG:name=<signature>" in the object
// file; QVSIG_TYPE(name) does the same for a function type, QVSIG_CONST(name)
// for the value of an integer constant, QVSIG_SIZE(name) and
// QVSIG_OFFSET(name, field) for a structure's size and a field's offset. A signature lists the
// result and each argument by kind and size: i4 (signed integer, 4 bytes),
// u1, e4 (enumeration), f8 (floating point), s8 (structure by value), v
// (void), p... (pointer, followed by the kind of what it points to; ps for
// any structure, pf for a function), and "..." for a variable argument
// list. The program is only compiled, never run: a cross-compiled object
// cannot run here.
#pragma once

#include <cstddef>
#include <type_traits>

namespace qvsig {

struct Buf {
    char s[400]{};
    int n = 0;
    constexpr void put(const char* p) {
        while (*p && n < 399)
            s[n++] = *p++;
    }
    constexpr void snum(long long v) {
        if (v < 0) {
            put("-");
            num(0ULL - static_cast<unsigned long long>(v));
        } else {
            num(static_cast<unsigned long long>(v));
        }
    }
    constexpr void num(unsigned long long v) {
        char d[24]{};
        int k = 0;
        do {
            d[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (k && n < 399)
            s[n++] = d[--k];
    }
};

template <class T>
constexpr void scalar(Buf& b) {
    if constexpr (std::is_enum_v<T>)
        b.put("e");
    else if constexpr (std::is_floating_point_v<T>)
        b.put("f");
    else if constexpr (std::is_signed_v<T>)
        b.put("i");
    else
        b.put("u");
    b.num(sizeof(T));
}

template <class T>
constexpr void kind(Buf& b) {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_void_v<U>) {
        b.put("v");
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        b.put("p");
        if constexpr (std::is_function_v<P>)
            b.put("f");
        else if constexpr (std::is_void_v<P>)
            b.put("v");
        else if constexpr (std::is_pointer_v<P>)
            b.put("p");
        else if constexpr (std::is_arithmetic_v<P> || std::is_enum_v<P>)
            scalar<P>(b);
        else
            b.put("s");
    } else if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
        scalar<U>(b);
    } else {
        b.put("s");
        b.num(sizeof(U));
    }
}

template <class F>
struct Sig;

template <class R, class... A>
struct Sig<R(A...)> {
    static constexpr Buf make(const char* szPrefix, bool fVar = false) {
        Buf b;
        b.put(szPrefix);
        kind<R>(b);
        b.put("(");
        int i = 0;
        ((b.put(i++ ? "," : ""), kind<A>(b)), ...);
        if (fVar)
            b.put(i ? ",..." : "...");
        b.put(")");
        return b;
    }
};
template <class R, class... A>
struct Sig<R(A...) noexcept> : Sig<R(A...)> {};
template <class R, class... A>
struct Sig<R(A..., ...)> {
    static constexpr Buf make(const char* szPrefix) { return Sig<R(A...)>::make(szPrefix, true); }
};
template <class R, class... A>
struct Sig<R(A..., ...) noexcept> : Sig<R(A..., ...)> {};
#if defined(__i386__)
// On x86 the calling convention is part of the type: "stdcall " or
// "fastcall " marks it.
constexpr Buf withConvention(const char* szConv, const Buf& b) {
    Buf c;
    int i = 0;
    while (b.s[i] && b.s[i] != '=')
        c.s[c.n++] = b.s[i++];
    c.s[c.n++] = '=';
    c.put(szConv);
    c.put(b.s + i + 1);
    return c;
}
template <class R, class... A>
struct Sig<R __attribute__((stdcall)) (A...)> {
    static constexpr Buf make(const char* szPrefix) {
        return withConvention("stdcall ", Sig<R(A...)>::make(szPrefix));
    }
};
template <class R, class... A>
struct Sig<R __attribute__((fastcall)) (A...)> {
    static constexpr Buf make(const char* szPrefix) {
        return withConvention("fastcall ", Sig<R(A...)>::make(szPrefix));
    }
};
#endif

constexpr Buf constant(const char* szPrefix, long long v) {
    Buf b;
    b.put(szPrefix);
    b.snum(v);
    return b;
}

}  // namespace qvsig

#define QVSIG_FN(name)                                       \
    [[gnu::used]] static constexpr qvsig::Buf qvsig_##name = \
        qvsig::Sig<std::remove_pointer_t<decltype(&name)>>::make("QVSIG:" #name "=");
#define QVSIG_CONST(name)                                     \
    [[gnu::used]] static constexpr qvsig::Buf qvsigc_##name = \
        qvsig::constant("QVSIG:" #name "=", static_cast<long long>(name));
#define QVSIG_SIZE(name)                                      \
    [[gnu::used]] static constexpr qvsig::Buf qvsigs_##name = \
        qvsig::constant("QVSIG:sizeof." #name "=", sizeof(name));
#define QVSIG_OFFSET(name, field)                                       \
    [[gnu::used]] static constexpr qvsig::Buf qvsigo_##name##_##field = \
        qvsig::constant("QVSIG:offsetof." #name "." #field "=", offsetof(name, field));
#define QVSIG_TYPE(name) \
    [[gnu::used]] static constexpr qvsig::Buf qvsigt_##name = qvsig::Sig<name>::make("QVSIG:" #name "=");
