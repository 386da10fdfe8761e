// A library that holds the bus client and the framework's user side the way
// an application library does. Nothing in it registers the kernel factory
// but the framework's own static object, so a client that opens proves that
// the object was kept by the link and ran when the library was loaded.
#include <memory>

#include "gu_c.h"

// 0: the client opened and pulsed IFC; 1: no factory took the device
// string; 2: the channels did not open; 3: the bus connection failed.
extern "C" int clientProbeOpen(const char* szDevice) {
    BusClientCreator bcc(szDevice);
    std::unique_ptr<BusClient> pbc(bcc.release());
    if (bcc.eStat() == QVdepHivro100::Failable::E_BAD)
        return 1;
    if (!bcc.isGood())
        return 2;
    pbc->open(true, BusAddr(0)).sendIFC();
    int r = pbc->isGood() ? 0 : 3;
    pbc->close();
    return r;
}
