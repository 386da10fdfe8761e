// The I/O-control block and control codes through which a user-mode program
// reaches a channel of the kernel driver. Kernel-safe: the driver reads the
// same block.
//
// Every transfer is one DeviceIoControl (METHOD_NEITHER) whose one block is
// both input and output buffer: four buffer descriptors, control down, data
// down, control up, data up. A descriptor offers the bytes from _pchBase up
// to _pchLimBuf; the driver writes back _pchLimDat of the two up descriptors.
// Pointers have the caller's width: 96 bytes from 64-bit processes, 48 from
// 32-bit ones (KivIoc32).
#pragma once

#include <cstdint>

#include "kiv.h"

namespace QVdepKiv100 {

struct KivIoc {
    KivMemStruct _cd;  // the control sent down
    KivMemStruct _dd;  // the data sent down (protocol check: the signature text)
    KivMemStruct _cu;  // room for the control coming up
    KivMemStruct _du;  // room for the data coming up
};
static_assert(sizeof(KivIoc) == 12 * sizeof(void*), "twelve pointers, no gaps");

// The block as a 32-bit process lays it out: twelve 32-bit values in the
// same order.
struct KivIoc32 {
    uint32_t _mpu[12];
};
static_assert(sizeof(KivIoc32) == 48);

enum : uint32_t {
    c_cbIoc64 = 96,
    c_cbIoc32 = 48,
};

// The four control codes: device type 0x22, any access, METHOD_NEITHER,
// functions 0x800 to 0x803.
enum : uint32_t {
    KIV_IOCTL_PROCHK = 0x222003,  // protocol check
    KIV_IOCTL_PUT = 0x222007,     // one message down
    KIV_IOCTL_GET = 0x22200B,     // wait for one message up
    KIV_IOCTL_XCH = 0x22200F,     // one down, then its answer up
};

// Room for a channel path, its NUL included.
inline constexpr unsigned c_cchChannelPath = 260;

}  // namespace QVdepKiv100
