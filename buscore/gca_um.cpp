// User-mode printers of the card and the controller driver.
#include <cstdio>
#include <ostream>

#include "gca.h"
#include "gco.h"

namespace QVdepGpib100 {

std::ostream& operator<<(std::ostream& os, GifCard& gc) {
    char mpch[80];
    gc.print(mpch, sizeof mpch);
    return os << mpch;
}

void GifControl::debug(const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace QVdepGpib100
