// The card model table and the architecture names.
#include "gpibcards.h"

#include "gpibfw.h"

namespace QVdepGpib100 {

namespace {

const char szOrg[] = "Varnok";

// The controller architecture as the row's pointer-sized argument; an
// integer-to-pointer conversion, which the compiler folds into the constant
// data (the rows need no run-time initialisation).
#define GPIB_ARCH_ARG(e) reinterpret_cast<void*>(static_cast<uintptr_t>(e))

// The maker's own PCI ids of the BUS-PCI-NX, repeated as subsystem ids.
constexpr uint32_t c_vidVarnok = 0x5641;
constexpr uint32_t c_didPciNx = 0x4E58;

}  // namespace

const char* const mpszGcArch[CNT_GCA] = {"7210", "QC21", "QC22", "9914"};

const int mpiSigNec[8] = {0, 0, 0, 64, 0, 0, 0, 0};

const KivAdaptPci adPciNx = {
    {'p', "BUS-PCI-NX", szOrg, "QC23"},
    GPIB_ARCH_ARG(GCA_QC22),
    {c_vidVarnok, c_didPciNx},
    {c_vidVarnok, c_didPciNx},
    {{c_fRegionUnused, 0x4000, 0}, {c_fRegionChip, 0x20, 1}},
};

const KivAdaptPci adPciAmcc = {
    {'p', "BUS-PCI (AMCC)", szOrg, "QC21"},
    GPIB_ARCH_ARG(GCA_QC21),
    {0x10E8, 0x8507},
    {0x10E8, 0x8507},
    {{c_fRegionBridge, 0x80, 0}, {c_fRegionChip, 0x20, 1}},
};

const KivAdaptIsa adIsa = {
    {'i', "BUS-ISA", szOrg, "7210"},
    GPIB_ARCH_ARG(GCA_7210),
    mpiSigNec,
    {c_fRegionChip, 8, 0},
};

const KivAdaptIsa adPc104 = {
    {'i', "BUS-PC104", szOrg, "QC21"},
    GPIB_ARCH_ARG(GCA_QC21),
    nullptr,
    {c_fRegionChip, 0x20, 0},
};

const KivAdaptIsa adPc104nx = {
    {'i', "BUS-PC104-NX", szOrg, "QC22"},
    GPIB_ARCH_ARG(GCA_QC22),
    nullptr,
    {c_fRegionChip, 0x20, 0},
};

const KivAdaptPcm adPcm = {
    {'P', "BUS-PCMCIA", szOrg, "QC21"},
    GPIB_ARCH_ARG(GCA_QC21),
    {c_fRegionChip, 0x20, 0},
};

const KivAdaptPci adPciPlx = {
    {'p', "BUS-PCI (PLX)", szOrg, "QC21"},
    GPIB_ARCH_ARG(GCA_QC21),
    {0x10B5, 0x9050},
    {0x10B5, 0x1072},
    {{c_fRegionChip, 0x20, 2}, {c_fRegionNone, 0, -1}},
};

const KivAdaptUsb adUsb = {
    {'u', "BUS-USB-B", szOrg, "QC22"},
    0,
    0,
    "ezusb",
    gid_firmware,
    gdc_firmware,
    {gco_firmware, gdi_firmware, gti_firmware, nullptr},
};

const KivAdapt* const mppadGpib[9] = {
    &adPciNx._ad, &adPciAmcc._ad, &adIsa._ad, &adPc104._ad, &adPc104nx._ad,
    &adPcm._ad,   &adPciPlx._ad,  &adUsb._ad, nullptr,
};

}  // namespace QVdepGpib100
