// Stream output of the device protocol driver.
#include <ostream>

#include "gdi.h"

namespace QVdepGpib100 {

std::ostream& operator<<(std::ostream& os, GifDevice& gd) { return os << gd.eState() << ' ' << *gd.card(); }

}  // namespace QVdepGpib100
