// The card model table and the USB firmware images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gpibcards.h"
#include "gpibfw.h"

using namespace QVdepGpib100;

// Walks the null-terminated adapter list and compares each entry with the expected row. It also
// checks single fields of the individual adapter records.
TEST(GpibCards, TableRows) {
    struct Row {
        int eClass;
        const char* szName;
        const char* szArch;
        int iArg;  // -1: the row has no argument (USB)
    };
    const Row rows[] = {
        {'p', "BUS-PCI-NX", "QC23", GCA_QC22},    {'p', "BUS-PCI (AMCC)", "QC21", GCA_QC21},
        {'i', "BUS-ISA", "7210", GCA_7210},       {'i', "BUS-PC104", "QC21", GCA_QC21},
        {'i', "BUS-PC104-NX", "QC22", GCA_QC22},  {'P', "BUS-PCMCIA", "QC21", GCA_QC21},
        {'p', "BUS-PCI (PLX)", "QC21", GCA_QC21}, {'u', "BUS-USB-B", "QC22", -1},
    };
    // i is kept outside the loop so that the final count of entries can be checked after it.
    size_t i = 0;
    // The list ends at its first null pointer. The ASSERT_LT stops the walk before rows is indexed
    // past its 8 entries.
    for (; mppadGpib[i]; ++i) {
        ASSERT_LT(i, std::size(rows));
        SCOPED_TRACE(i);
        const KivAdapt* pad = mppadGpib[i];
        EXPECT_EQ(pad->_eClass, rows[i].eClass);
        EXPECT_STREQ(pad->_szAdaptName, rows[i].szName);
        EXPECT_STREQ(pad->_szOrg, "Varnok");
        EXPECT_STREQ(pad->_szArch, rows[i].szArch);
        const void* pArg = nullptr;
        // The argument sits in a class-specific record. The entry's _eClass decides which record
        // type the common header is cast to, and 'u' entries have none.
        switch (pad->_eClass) {
        case 'p': pArg = reinterpret_cast<const KivAdaptPci*>(pad)->_pArg; break;
        case 'i': pArg = reinterpret_cast<const KivAdaptIsa*>(pad)->_pArg; break;
        case 'P': pArg = reinterpret_cast<const KivAdaptPcm*>(pad)->_pArg; break;
        default: break;
        }
        // The argument is an architecture number stored as a pointer, so it is compared as an
        // integer.
        if (rows[i].iArg >= 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(pArg), uintptr_t(rows[i].iArg));
        }
    }
    // Exactly 8 entries come before the terminator, and the last is the USB record's embedded
    // header.
    EXPECT_EQ(i, 8u);
    EXPECT_EQ(mppadGpib[7], &adUsb._ad);

    // Architecture names by number; the NX card's own text is "QC23".
    EXPECT_STREQ(mpszGcArch[gcArchOfArg(adPciNx._pArg)], "QC22");
    // mpszGcArch is indexed directly by the GCA_ numbers.
    EXPECT_STREQ(mpszGcArch[GCA_7210], "7210");
    EXPECT_STREQ(mpszGcArch[GCA_9914], "9914");

    // The subsystem ids are what tell the AMCC and PLX PCI records apart.
    EXPECT_EQ(adPciAmcc._id._vid, 0x10E8u);
    EXPECT_EQ(adPciAmcc._idSS._did, 0x8507u);
    EXPECT_EQ(adPciPlx._id._did, 0x9050u);
    EXPECT_EQ(adPciPlx._idSS._did, 0x1072u);
    // The NX record uses the same vendor and device pair for its main and subsystem ids.
    EXPECT_EQ(adPciNx._id._vid, adPciNx._idSS._vid);
    EXPECT_EQ(adPciNx._id._did, adPciNx._idSS._did);
    EXPECT_EQ(adIsa._piSig, mpiSigNec);
    // The ISA signature table is compared as its first 8 values.
    EXPECT_EQ(std::vector<int>(mpiSigNec, mpiSigNec + 8), (std::vector<int>{0, 0, 0, 64, 0, 0, 0, 0}));
    EXPECT_EQ(adPc104._piSig, nullptr);
    // A USB vendor and product of 0 are what the record holds.
    EXPECT_EQ(adUsb._uVid, 0u);
    EXPECT_EQ(adUsb._uPid, 0u);
    EXPECT_STREQ(adUsb._szMcuType, "ezusb");
    // The firmware table has three driver images, and slot 3 is null.
    EXPECT_EQ(adUsb._mppfw[3], nullptr);
}

// getRegionBySize picks an adapter's register region whose length matches the request. It returns
// null when no region matches or when the adapter has none, as for USB.
TEST(GpibCards, RegisterWindowsBySize) {
    struct Case {
        const KivAdapt* pad;
        uint32_t len;
        const RegionDesc* expect;
    };
    const Case cases[] = {
        {&adPciAmcc._ad, 0x80, &adPciAmcc._mprd[0]},
        {&adPciAmcc._ad, 0x20, &adPciAmcc._mprd[1]},
        {&adPciAmcc._ad, 0x40, nullptr},
        {&adPciNx._ad, 0x4000, &adPciNx._mprd[0]},
        {&adPciNx._ad, 0x20, &adPciNx._mprd[1]},
        {&adPciPlx._ad, 0x20, &adPciPlx._mprd[0]},
        {&adIsa._ad, 8, &adIsa._rd},
        {&adIsa._ad, 0x20, nullptr},
        {&adPcm._ad, 0x20, &adPcm._rd},
        {&adUsb._ad, 0x20, nullptr},
    };
    // The adapter name and length are printed on failure to identify which case missed.
    for (const Case& c : cases)
        EXPECT_EQ(getRegionBySize(c.pad, c.len), c.expect) << c.pad->_szAdaptName << " " << c.len;

    // Beyond the pointer, the flag value _f and the base address register index _iBar of the
    // chosen region are checked.
    const RegionDesc* prd = getRegionBySize(&adPciNx._ad, 0x4000);
    ASSERT_NE(prd, nullptr);
    EXPECT_EQ(prd->_f, 4u);
    prd = getRegionBySize(&adPciAmcc._ad, 0x80);
    EXPECT_EQ(prd->_f, 1u);
    EXPECT_EQ(prd->_iBar, 0);
    prd = getRegionBySize(&adPciAmcc._ad, 0x20);
    EXPECT_EQ(prd->_f, 2u);
    EXPECT_EQ(prd->_iBar, 1);
    // The PLX record's second region carries an _iBar of -1.
    EXPECT_EQ(adPciPlx._mprd[1]._iBar, -1);
}

namespace {

// What a loader sees of an image: it writes each record until the end record.
struct ImageStats {
    // The end record is not counted.
    size_t cRecords = 0;  // data records visited
    size_t cBytes = 0;
    // One less than the address after the last record written. For gti, the record at 0x0B9E with
    // 3 bytes gives 0x0BA0.
    uint32_t addrLast = 0;  // last address written
    // One slot per 16-bit address. -1 marks bytes no record wrote, so a read of a byte never
    // loaded is told apart from a written zero.
    std::vector<int> mem = std::vector<int>(0x10000, -1);
    // Each problem found is appended here. An empty string means the image passed every check.
    std::string failure;
};

// Replays an image as a loader would: each record is copied into mem at its address, up to the
// record with the end address.
ImageStats load(const ezusb_hex_record* pfw) {
    ImageStats st;
    // The address just after the previous record. A new record must start there or later, so
    // records ascend without overlapping.
    uint32_t addrNext = 0;
    for (const ezusb_hex_record* p = pfw; p->_addr != c_addrFwEnd; ++p) {
        // A record must carry 1 to 14 bytes; an empty or oversize record is reported.
        if (p->_cData < 1 || p->_cData > 14)
            st.failure += "bad count at " + std::to_string(p->_addr) + "; ";
        if (p->_addr < addrNext)
            st.failure += "overlap or descent at " + std::to_string(p->_addr) + "; ";
        // The bytes of the 16-byte data array past _cData must be zero.
        for (int i = p->_cData; i < 16; ++i)
            if (p->_data[i] != 0)
                st.failure += "unused byte not 0 at " + std::to_string(p->_addr) + "; ";
        for (int i = 0; i < p->_cData; ++i)
            st.mem[p->_addr + i] = p->_data[i];
        // For example, a record at 0x0B9E with 3 bytes moves addrNext to 0x0BA1.
        addrNext = p->_addr + p->_cData;
        st.addrLast = addrNext - 1;
        st.cBytes += p->_cData;
        ++st.cRecords;
    }
    return st;
}

}  // namespace

// Loads each USB image and checks its record count, byte total, last address, end record, reset
// vector and identity string against fixed figures.
TEST(GpibCards, FirmwareImagesMeetTheirFigures) {
    struct Image {
        const char* szName;
        const ezusb_hex_record* pfw;
        // The stated count includes the end record, so load must visit one fewer.
        size_t cRecords;  // with the end record
        size_t cBytes;
        uint32_t addrLast;
    };
    const Image images[] = {
        {"gco", adUsb._mppfw[0], 1045, 7948, 0x1F2C}, {"gdi", adUsb._mppfw[1], 678, 4674, 0x1262},
        {"gti", adUsb._mppfw[2], 397, 2944, 0x0BA0},  {"gid", adUsb._pfwIdle, 158, 1041, 0x0431},
        {"gdc", adUsb._pfwDiscon, 157, 1035, 0x042B},
    };
    // SCOPED_TRACE names the image in every failure reported inside the loop.
    for (const Image& im : images) {
        SCOPED_TRACE(im.szName);
        ImageStats st = load(im.pfw);
        EXPECT_EQ(st.failure, "");
        EXPECT_EQ(st.cRecords, im.cRecords - 1);
        EXPECT_EQ(st.cBytes, im.cBytes);
        EXPECT_EQ(st.addrLast, im.addrLast);
        // Indexing the table at cRecords - 1 confirms that the end record sits exactly there, with
        // address 0xFFFF and no data.
        EXPECT_EQ(im.pfw[im.cRecords - 1]._addr, 0xFFFF);
        EXPECT_EQ(im.pfw[im.cRecords - 1]._cData, 0);

        // Reset vector: a long jump into the image, then RETI.
        EXPECT_EQ(im.pfw[0]._addr, 0);
        EXPECT_EQ(im.pfw[0]._cData, 4);
        EXPECT_EQ(im.pfw[0]._data[0], 0x02);
        EXPECT_EQ(im.pfw[0]._data[3], 0x32);
        // The jump target is built from data bytes 1 and 2 as high and low byte. For gti that is
        // 0x0B << 8 | 0x53 = 0x0B53.
        const int entry = im.pfw[0]._data[1] << 8 | im.pfw[0]._data[2];
        // A target of -1 in mem would mean the jump leads to an address no record wrote.
        EXPECT_GE(st.mem[entry], 0);

        // The identity a simulated adapter reads back from its memory.
        std::string ident;
        // Reading stops at a zero byte or at an address never written (-1), whichever comes first.
        for (uint32_t a = c_addrFwIdent; st.mem[a] > 0; ++a)
            ident += char(st.mem[a]);
        EXPECT_EQ(ident, std::string(c_szFwIdentTag) + im.szName);
    }

    // The gti slot is the gti_firmware table itself. Its first and second-to-last records are
    // checked byte for byte.
    const ezusb_hex_record* pgti = adUsb._mppfw[2];
    EXPECT_EQ(pgti, gti_firmware);
    EXPECT_EQ(std::vector<uint8_t>(pgti[0]._data, pgti[0]._data + 4),
              (std::vector<uint8_t>{0x02, 0x0B, 0x53, 0x32}));
    // Index 395 is the last data record, since 396 is the end record.
    EXPECT_EQ(pgti[395]._addr, 0x0B9E);
    EXPECT_EQ(pgti[395]._cData, 3);
    EXPECT_EQ(std::vector<uint8_t>(pgti[395]._data, pgti[395]._data + 3),
              (std::vector<uint8_t>{0x02, 0x00, 0x2C}));
    EXPECT_EQ(pgti[396]._addr, 0xFFFF);
}
