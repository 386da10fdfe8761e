// The kernel's text formatter: the Windows printf dialect (%ws and %wZ
// wide texts, I64 and size modifiers) behind DbgPrint, _snprintf and
// _vsnprintf.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel_impl.h"

namespace qvsim::kern {

namespace {

std::string narrowWide(const WCHAR* s, int maxChars) {
    std::string out;
    if (!s) return "(null)";
    for (int i = 0; s[i] && (maxChars < 0 || i < maxChars); ++i)
        out += s[i] < 0x80 ? char(s[i]) : '?';
    return out;
}

}  // namespace

// Copies plain text and rebuilds each conversion as a standard C specification that snprintf can
// format. A conversion is parsed as flags, then width, then precision, then any size modifiers,
// then the conversion letter. Integers are always printed through ll so that the value read from
// the argument list matches the size the modifiers chose.
std::string formatWin(const char* fmt, va_list ap) {
    std::string out;
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        std::string flags;
        while (*p && std::strchr("-+ #0", *p))
            flags += *p++;
        std::string width, prec;
        if (*p == '*') {
            // A '*' width takes an int from the arguments before the value itself, in printf
            // order.
            width = std::to_string(va_arg(ap, int));
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                width += *p++;
        }
        bool havePrec = false;
        int precVal = -1;
        if (*p == '.') {
            havePrec = true;
            ++p;
            if (*p == '*') {
                precVal = va_arg(ap, int);
                ++p;
            } else {
                std::string d;
                while (*p >= '0' && *p <= '9')
                    d += *p++;
                // A bare '.' means precision 0, as in C.
                precVal = d.empty() ? 0 : std::atoi(d.c_str());
            }
            prec = "." + std::to_string(precVal);
        }
        // A plain %d or %x reads 32 bits on every target, because LONG and ULONG are 32 bits here.
        int size = 32;  // bits of an integer argument
        bool wide = false;
        bool half = false, byte = false;
        // Modifiers may stack, and a later one overrides an earlier size. 'l' keeps 32 bits but
        // also marks wide text, so "%ls" reads a WCHAR string. A lone 'I', or 'z', 't' or 'j',
        // takes pointer width. For example, "%I64x" sets size 64 and then reaches 'x'.
        for (;;) {
            if (*p == 'l' && p[1] == 'l')
                size = 64, p += 2;
            else if (*p == 'l')
                size = 32, wide = true, ++p;
            else if (*p == 'w')
                wide = true, ++p;
            else if (*p == 'h' && p[1] == 'h')
                byte = true, p += 2;
            else if (*p == 'h')
                half = true, ++p;
            else if (*p == 'I' && p[1] == '6' && p[2] == '4')
                size = 64, p += 3;
            else if (*p == 'I' && p[1] == '3' && p[2] == '2')
                size = 32, p += 3;
            else if (*p == 'I' || *p == 'z' || *p == 't' || *p == 'j')
                size = int(sizeof(void*) * 8), ++p;
            else
                break;
        }
        char conv = *p;
        // The format ended inside a conversion, so everything from its '%' is copied literally and
        // formatting stops.
        if (!conv) {
            out += start;
            break;
        }
        std::string spec = "%" + flags + width + prec;
        char buf[512];
        switch (conv) {
        case 'd':
        case 'i': {
            // The value is read at the chosen width first and only then narrowed. For example,
            // "%hd" with 70000 reads 70000 and prints 4464 after the cast to short.
            long long v = size == 64 ? va_arg(ap, long long) : (long long)va_arg(ap, int32_t);
            if (half) v = (short)v;
            if (byte) v = (signed char)v;
            std::snprintf(buf, sizeof buf, (spec + "lld").c_str(), v);
            out += buf;
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v =
                size == 64 ? va_arg(ap, unsigned long long) : (unsigned long long)va_arg(ap, uint32_t);
            if (half) v = (unsigned short)v;
            if (byte) v = (unsigned char)v;
            std::snprintf(buf, sizeof buf, (spec + "ll" + conv).c_str(), v);
            out += buf;
            break;
        }
        case 'p': {
            void* v = va_arg(ap, void*);
            // Ignores flags, width and precision. It prints uppercase hex zero-padded to two
            // digits per pointer byte, which is 16 digits on a 64-bit build.
            std::snprintf(buf, sizeof buf, "%0*llX", int(sizeof(void*) * 2),
                          (unsigned long long)(uintptr_t)v);
            out += buf;
            break;
        }
        case 'c':
        case 'C': {
            int c = va_arg(ap, int);
            // A character of 0x80 or above prints as '?'.
            std::string s(1, char(c < 0x80 ? c : '?'));
            std::snprintf(buf, sizeof buf, (spec + "s").c_str(), s.c_str());
            out += buf;
            break;
        }
        case 's':
        case 'S': {
            std::string s;
            // Precision limits how many wide units are read. For narrow text, the precision is
            // passed on in the format instead.
            if (wide || conv == 'S') {
                s = narrowWide(va_arg(ap, const WCHAR*), havePrec ? precVal : -1);
            } else {
                const char* a = va_arg(ap, const char*);
                s = a ? a : "(null)";
            }
            std::string f = "%" + flags + width + prec + "s";
            // Sized as the text plus the width plus a terminator, so padded output is never cut at
            // the fixed 512 bytes used elsewhere.
            std::vector<char> b(s.size() + (width.empty() ? 0 : size_t(std::atoi(width.c_str()))) + 1);
            std::snprintf(b.data(), b.size(), f.c_str(), s.c_str());
            out += b.data();
            break;
        }
        // Counted strings are read by their Length in bytes, not up to a terminator:
        // UNICODE_STRING Length/2 units, or ANSI_STRING Length bytes. Flags and width are ignored.
        case 'Z': {
            std::string s;
            if (wide) {
                PCUNICODE_STRING u = va_arg(ap, PCUNICODE_STRING);
                s = u && u->Buffer ? narrow(std::u16string_view(u->Buffer, u->Length / 2)) : "(null)";
            } else {
                PCANSI_STRING a = va_arg(ap, PCANSI_STRING);
                s = a && a->Buffer ? std::string(a->Buffer, a->Length) : "(null)";
            }
            out += s;
            break;
        }
        // The pointer is taken from the argument list so later arguments stay in step, but nothing
        // is written through it.
        case 'n':
            (void)va_arg(ap, void*);
            break;
        case '%':
            out += '%';
            break;
        // An unknown conversion is copied literally from its '%' through the letter and takes no
        // argument. For example, "%q" prints "%q".
        default:
            out.append(start, p + 1);
            break;
        }
    }
    return out;
}

}  // namespace qvsim::kern

using namespace qvsim::kern;

extern "C" {

// Formats the whole text first, from a copy of argptr, then copies as much as fits. With count 5:
// "abcd" returns 4 and is terminated; "abcde" returns 5 with no terminator; "abcdef" returns -1
// with "abcde" in the buffer.
int __cdecl _vsnprintf(char* buffer, size_t count, const char* format, va_list argptr) {
    va_list ap;
    va_copy(ap, argptr);
    std::string s = formatWin(format, ap);
    va_end(ap);
    if (s.size() < count) {
        std::memcpy(buffer, s.data(), s.size());
        buffer[s.size()] = 0;
        return int(s.size());
    }
    if (count) std::memcpy(buffer, s.data(), count);
    return s.size() == count ? int(count) : -1;
}

// Forwards its variable arguments to _vsnprintf and returns the same result.
int __cdecl _snprintf(char* buffer, size_t count, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = _vsnprintf(buffer, count, format, ap);
    va_end(ap);
    return r;
}

}  // extern "C"
