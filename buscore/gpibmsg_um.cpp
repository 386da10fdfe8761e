// Printers of the bus messages and value structures (user mode only).
#include <ostream>

#include "gpibmsg.h"

namespace QVdepGpib100 {

namespace {

// Integers and flags print their stored value in the stream's current base;
// EOS bytes print as numbers, never as characters.
#define GPIB_PRINT(C, kind, name, w, arg, off) GPIB_DISPATCH_(PRINT, kind)(name)
#define GPIB_PRINT_uint(name) os << " " #name "=" << v._##name;
#define GPIB_PRINT_flag GPIB_PRINT_uint
#define GPIB_PRINT_enm GPIB_PRINT_uint
#define GPIB_PRINT_tim GPIB_PRINT_uint
#define GPIB_PRINT_sub GPIB_PRINT_uint
#define GPIB_PRINT_eos(name) os << " " #name "=" << unsigned(v.name());
#define GPIB_PRINT_eos3(name)   \
    os << " " #name "=";        \
    for (int i = 0; i < 3; ++i) \
        os << " " << unsigned(v.name(i));

}  // namespace

#define GPIB_DEFINE_STRUCT_PRINTER(T) \
    std::ostream& operator<<(std::ostream& os, const T& v) { GPIB_FIELDS_##T(GPIB_PRINT, T) return os; }
GPIB_STRUCTS(GPIB_DEFINE_STRUCT_PRINTER)

#define GPIB_DEFINE_MSG_PRINTER(T) GPIB_MSG_##T(GPIB_DEFINE_MSG_PRINTER_)
#define GPIB_DEFINE_MSG_PRINTER_(T, type, Base, size)        \
    std::ostream& operator<<(std::ostream& os, const T& v) { \
        os << static_cast<const Base&>(v);                   \
        GPIB_FIELDS_##T(GPIB_PRINT, T) return os;            \
    }
GPIB_MESSAGES(GPIB_DEFINE_MSG_PRINTER)

}  // namespace QVdepGpib100
