// The card model table: every interface card the bus core supports, indexed
// by the card type number, with its bus class, names, controller
// architecture, register windows and, for the USB adapter, its firmware
// images. Plain constant data; kernel-safe.
#pragma once

#include "gpibmsg.h"
#include "kivflat.h"

namespace QVdepGpib100 {

using QVdepKiv100::KivAdapt;
using QVdepKiv100::KivAdaptIsa;
using QVdepKiv100::KivAdaptPci;
using QVdepKiv100::KivAdaptPcm;
using QVdepKiv100::KivAdaptUsb;
using QVdepKiv100::RegionDesc;

// Printable names of the controller architectures, indexed by GcArchE.
extern const char* const mpszGcArch[CNT_GCA];

// Kinds of register window (RegionDesc::_f).
enum : uint32_t {
    c_fRegionNone = 0,    // empty entry
    c_fRegionBridge = 1,  // the PCI bridge's registers (AMCC), set up by the driver
    c_fRegionChip = 2,    // the controller's registers
    c_fRegionUnused = 4,  // a window the driver does not use
};

// Register signature of the ISA card: one int per controller register 0 to 7.
extern const int mpiSigNec[8];

// The rows; _pArg holds the controller architecture (GcArchE).
extern const KivAdaptPci adPciNx;    // 0  BUS-PCI-NX, "QC23", driven as QC22
extern const KivAdaptPci adPciAmcc;  // 1  BUS-PCI (AMCC)
extern const KivAdaptIsa adIsa;      // 2  BUS-ISA
extern const KivAdaptIsa adPc104;    // 3  BUS-PC104
extern const KivAdaptIsa adPc104nx;  // 4  BUS-PC104-NX
extern const KivAdaptPcm adPcm;      // 5  BUS-PCMCIA
extern const KivAdaptPci adPciPlx;   // 6  BUS-PCI (PLX)
extern const KivAdaptUsb adUsb;      // 7  BUS-USB-B

// The table, indexed by card type; entry 8 is null.
extern const KivAdapt* const mppadGpib[9];

// The controller architecture stored in a row's argument field.
inline GcArchE gcArchOfArg(const void* pArg) {
    return static_cast<GcArchE>(reinterpret_cast<uintptr_t>(pArg));
}

}  // namespace QVdepGpib100
