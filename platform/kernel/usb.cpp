// Kernel stand-in: the USB stack below a function driver. The internal
// device-control request IOCTL_INTERNAL_USB_SUBMIT_URB that reaches a USB
// card's physical device object carries one URB; this file turns it into
// transfers of the card's simulated adapter (hw/ezusb.h) and completes the
// request when the adapter finishes, later on the virtual clock, at
// DISPATCH_LEVEL as a host controller's completion would. It also holds the
// two USBD library calls (descriptor parsing, configuration requests) and
// builds the adapters the machine describes.
//
// URB functions served: select configuration (with or without a
// configuration), get descriptor from the device, vendor request to the
// device, bulk or interrupt transfer. Others fail with
// USBD_STATUS_INVALID_URB_FUNCTION.
#include <dlfcn.h>

#include <cstdio>
#include <functional>
#include <memory>

#include "ezusb.h"
#include "kernel_impl.h"
#include "usbapi.h"

#ifndef QV_EZUSB_FW
#define QV_EZUSB_FW ""
#endif

namespace qvsim::kern {

namespace {

using qvhw::EzUsbAdapter;
using qvhw::UsbResult;
using qvhw::UsbSetup;

// Dereferences the card's adapter pointer without a check, so it may only be called for a card
// whose description built a USB adapter.
EzUsbAdapter& adapterOf(size_t card) { return *M().card(card).usb; }

// Both outputs are set before the switch, so a result that matches no case still comes back as
// STATUS_UNSUCCESSFUL with USBD_STATUS_DEV_NOT_RESPONDING.
void statusOf(UsbResult r, NTSTATUS* pst, USBD_STATUS* pus) {
    *pst = STATUS_UNSUCCESSFUL;
    *pus = USBD_STATUS_DEV_NOT_RESPONDING;
    switch (r) {
    case UsbResult::Ok:
        *pst = STATUS_SUCCESS;
        *pus = USBD_STATUS_SUCCESS;
        return;
    case UsbResult::Stall:
        *pst = STATUS_UNSUCCESSFUL;
        *pus = USBD_STATUS_STALL_PID;
        return;
    case UsbResult::NotResponding:
        *pst = STATUS_UNSUCCESSFUL;
        *pus = USBD_STATUS_DEV_NOT_RESPONDING;
        return;
    case UsbResult::Overrun:
        *pst = STATUS_UNSUCCESSFUL;
        *pus = USBD_STATUS_DATA_OVERRUN;
        return;
    case UsbResult::Gone:
        *pst = STATUS_DEVICE_NOT_CONNECTED;
        *pus = USBD_STATUS_DEVICE_GONE;
        return;
    case UsbResult::Cancelled:
        *pst = STATUS_CANCELLED;
        *pus = USBD_STATUS_CANCELED;
        return;
    }
}

// Completes a request that pends, at DISPATCH_LEVEL, as soon as the machine
// runs work again: finish() fills in the URB there and gives the status.
void completeLater(PIRP irp, std::function<NTSTATUS()> finish) {
    // The work item raises to DISPATCH_LEVEL before calling finish() and IoCompleteRequest, so the
    // URB is filled in and completion routines run at that level; KeLowerIrql then restores the
    // caller's level. Information is always 0; byte counts travel in the URB.
    K().passiveWork.push_back([irp, finish = std::move(finish)] {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        NTSTATUS st = finish();
        irp->IoStatus.Status = st;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        KeLowerIrql(old);
    });
}

// Completes the request on the spot and returns the same status, so the dispatch path can return
// it directly. With a null urb (a bad control code or a missing URB) only the IRP status is
// written.
NTSTATUS completeNow(PIRP irp, PURB urb, NTSTATUS st, USBD_STATUS us) {
    if (urb) urb->UrbHeader.Status = us;
    irp->IoStatus.Status = st;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return st;
}

// Every path that returns this has already handed completion to the adapter, and all those
// completions go through completeLater's queue, so the mark is in place before IoCompleteRequest
// runs.
NTSTATUS pend(PIRP irp) {
    IoMarkIrpPending(irp);
    return STATUS_PENDING;
}

// The transfer buffer of a URB: its virtual address, or its MDL's system
// address.
uint8_t* bufferOf(PVOID pv, PMDL mdl) {
    // The virtual address wins over the MDL; null comes back when neither is given, which callers
    // reject only if the transfer length is nonzero.
    if (pv) return static_cast<uint8_t*>(pv);
    if (mdl) return static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    return nullptr;
}

// Erases while walking, taking the iterator that erase returns. Handles removed here fail later in
// bulkTransfer with USBD_STATUS_INVALID_PIPE_HANDLE.
void forgetPipes(size_t card) {
    auto& pipes = K().usbPipes;
    for (auto it = pipes.begin(); it != pipes.end();)
        it = it->second.card == card ? pipes.erase(it) : std::next(it);
}

// Shifts the incremented counter left by four and ORs in a fixed high bit; for example a counter
// value of 1 gives 0x5000010. Interface, pipe and configuration handles all come from this
// counter.
void* newHandle() { return reinterpret_cast<void*>((++K().usbHandles << 4) | 0x5000000); }

// ---- select configuration

struct SelectJob {
    // The job is shared by the chain of adapter callbacks through a shared_ptr, so it lives until
    // the last completion has run. Its interface pointers point into the caller's URB, and next is
    // the index of the interface to set next.
    size_t card;
    PIRP irp;
    PURB urb;
    std::vector<PUSBD_INTERFACE_INFORMATION> interfaces;
    size_t next = 0;
};

const USB_INTERFACE_DESCRIPTOR* findInterface(PUSB_CONFIGURATION_DESCRIPTOR cd, int number, int setting) {
    // The search starts at the descriptor's own start, and the -1 arguments match any class,
    // subclass and protocol.
    return USBD_ParseConfigurationDescriptorEx(cd, cd, number, setting, -1, -1, -1);
}

// Fills in what select-configuration reports for one interface; false when
// the request has no room for its pipes.
bool fillInterface(size_t card, PUSB_CONFIGURATION_DESCRIPTOR cd, PUSBD_INTERFACE_INFORMATION ii) {
    const USB_INTERFACE_DESCRIPTOR* id = findInterface(cd, ii->InterfaceNumber, ii->AlternateSetting);
    if (!id) return false;
    // The number of pipe entries the caller's Length leaves after the header. For example, a
    // Length of offsetof(Pipes) plus three pipe entries gives room 3, so an interface with four
    // endpoints fails.
    size_t room = (ii->Length - offsetof(USBD_INTERFACE_INFORMATION, Pipes)) / sizeof(USBD_PIPE_INFORMATION);
    if (id->bNumEndpoints > room) return false;
    ii->Class = id->bInterfaceClass;
    ii->SubClass = id->bInterfaceSubClass;
    ii->Protocol = id->bInterfaceProtocol;
    ii->InterfaceHandle = newHandle();
    ii->NumberOfPipes = id->bNumEndpoints;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(id) + id->bLength;
    const uint8_t* end = reinterpret_cast<const uint8_t*>(cd) + cd->wTotalLength;
    for (ULONG i = 0; i < id->bNumEndpoints; ++i) {
        // Skips descriptors of other types (such as class-specific ones) by their length. The walk
        // stops at a zero length, which would never advance.
        while (p + 2 <= end && p[0] != 0 && p[1] != USB_ENDPOINT_DESCRIPTOR_TYPE)
            p += p[0];
        // A failure here comes from running out of descriptors or meeting a zero length before all
        // bNumEndpoints endpoints were found.
        if (p + sizeof(USB_ENDPOINT_DESCRIPTOR) > end || p[0] == 0) return false;
        const auto* ed = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(p);
        USBD_PIPE_INFORMATION& pi = ii->Pipes[i];
        pi.MaximumPacketSize = ed->wMaxPacketSize;
        pi.EndpointAddress = ed->bEndpointAddress;
        pi.Interval = ed->bInterval;
        pi.PipeType = static_cast<USBD_PIPE_TYPE>(ed->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        pi.PipeHandle = newHandle();
        // Registers the pipe so that bulkTransfer can find its card, endpoint address and type
        // from the handle.
        K().usbPipes[pi.PipeHandle] =
            UsbPipe{card, ed->bEndpointAddress, UCHAR(ed->bmAttributes & USB_ENDPOINT_TYPE_MASK)};
        p += ed->bLength;
    }
    return true;
}

// These declarations are needed because selectDone, selectNext and selectFinish call each other.
void selectNext(std::shared_ptr<SelectJob> job);
NTSTATUS selectFinish(const std::shared_ptr<SelectJob>& job, UsbResult r);

void selectDone(const std::shared_ptr<SelectJob>& job, UsbResult r) {
    // Each interface's SET_INTERFACE runs only after the previous control transfer succeeded. The
    // first failure, or the end of the list, goes straight to completion, and so does a success
    // with no interfaces at all.
    if (r == UsbResult::Ok && job->next < job->interfaces.size()) {
        selectNext(job);
        return;
    }
    completeLater(job->irp, [job, r] { return selectFinish(job, r); });
}

// Runs inside completeLater's work item at DISPATCH_LEVEL. Interface information is filled in only
// after every control transfer succeeded. If one interface does not fit, the pipes already
// registered for earlier interfaces are dropped as well, and no configuration handle is given.
NTSTATUS selectFinish(const std::shared_ptr<SelectJob>& job, UsbResult r) {
    NTSTATUS st;
    USBD_STATUS us;
    statusOf(r, &st, &us);
    if (r == UsbResult::Ok) {
        PUSB_CONFIGURATION_DESCRIPTOR cd = job->urb->UrbSelectConfiguration.ConfigurationDescriptor;
        for (PUSBD_INTERFACE_INFORMATION ii : job->interfaces) {
            if (!fillInterface(job->card, cd, ii)) {
                st = STATUS_INVALID_PARAMETER;
                us = USBD_STATUS_INVALID_PARAMETER;
                forgetPipes(job->card);
                break;
            }
        }
        if (NT_SUCCESS(st)) job->urb->UrbSelectConfiguration.ConfigurationHandle = newHandle();
    }
    job->urb->UrbHeader.Status = us;
    return st;
}

// Sets the alternate setting of the next interface, then goes on.
void selectNext(std::shared_ptr<SelectJob> job) {
    // The post-increment moves next past this interface before the transfer starts, so selectDone
    // can tell whether any interfaces remain.
    PUSBD_INTERFACE_INFORMATION ii = job->interfaces[job->next++];
    // bmRequestType 0x01 is a standard host-to-device request to an interface; wValue carries the
    // alternate setting and wIndex the interface number.
    UsbSetup s{0x01, qvhw::ezusb::REQ_SET_INTERFACE, ii->AlternateSetting, ii->InterfaceNumber, 0};
    adapterOf(job->card).control(s, nullptr, [job](UsbResult r, size_t) { selectDone(job, r); });
}

NTSTATUS selectConfiguration(size_t card, PIRP irp, PURB urb) {
    // The card's pipes are dropped first, so handles from an earlier configuration stop working
    // even if this selection fails.
    forgetPipes(card);
    PUSB_CONFIGURATION_DESCRIPTOR cd = urb->UrbSelectConfiguration.ConfigurationDescriptor;
    auto job = std::make_shared<SelectJob>();
    job->card = card;
    job->irp = irp;
    job->urb = urb;
    if (cd) {
        // The interfaces follow each other to the end of the request.
        size_t off = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
        // Walks the interface entries by their own Length fields while at least one header still
        // fits in the URB. Bytes left over that are too few for a header are ignored.
        while (off + offsetof(USBD_INTERFACE_INFORMATION, Pipes) <= urb->UrbHeader.Length) {
            auto* ii = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<uint8_t*>(urb) + off);
            // An entry shorter than the header would stop the walk from advancing, and one that
            // runs past UrbHeader.Length would reach outside the URB; both fail before anything is
            // sent to the adapter.
            if (ii->Length < offsetof(USBD_INTERFACE_INFORMATION, Pipes) ||
                off + ii->Length > urb->UrbHeader.Length)
                return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
            job->interfaces.push_back(ii);
            off += ii->Length;
        }
    }
    // A null configuration descriptor sends SET_CONFIGURATION with value 0 and no interfaces.
    UsbSetup s{0x00, qvhw::ezusb::REQ_SET_CONFIGURATION, USHORT(cd ? cd->bConfigurationValue : 0), 0, 0};
    adapterOf(card).control(s, nullptr, [job](UsbResult r, size_t) { selectDone(job, r); });
    return pend(irp);
}

// ---- transfers

// A control transfer of the URB; *pcb receives the bytes moved.
NTSTATUS control(size_t card, PIRP irp, PURB urb, const UsbSetup& s, uint8_t* p, ULONG* pcb) {
    // pcb points into the URB, so the byte count the adapter reports is written back into the
    // request's TransferBufferLength at completion.
    adapterOf(card).control(s, p, [irp, urb, pcb](UsbResult res, size_t n) {
        completeLater(irp, [urb, pcb, res, n] {
            NTSTATUS st;
            USBD_STATUS us;
            statusOf(res, &st, &us);
            *pcb = ULONG(n);
            urb->UrbHeader.Status = us;
            return st;
        });
    });
    return pend(irp);
}

NTSTATUS getDescriptor(size_t card, PIRP irp, PURB urb) {
    auto& r = urb->UrbControlDescriptorRequest;
    uint8_t* p = bufferOf(r.TransferBuffer, r.TransferBufferMDL);
    if (!p && r.TransferBufferLength)
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    // wValue holds the descriptor type in its high byte and the index in its low byte. wLength is
    // 16 bits, so larger buffers are clamped; for example a length of 70000 asks for 65535 bytes.
    UsbSetup s{0x80, qvhw::ezusb::REQ_GET_DESCRIPTOR, USHORT(r.DescriptorType << 8 | r.Index), r.LanguageId,
               USHORT(std::min<ULONG>(r.TransferBufferLength, 0xFFFF))};
    return control(card, irp, urb, s, p, &r.TransferBufferLength);
}

NTSTATUS vendorRequest(size_t card, PIRP irp, PURB urb) {
    auto& r = urb->UrbControlVendorClassRequest;
    uint8_t* p = bufferOf(r.TransferBuffer, r.TransferBufferMDL);
    // Unlike getDescriptor, a vendor request longer than 0xFFFF is rejected rather than clamped.
    if ((!p && r.TransferBufferLength) || r.TransferBufferLength > 0xFFFF)
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    bool fIn = USBD_TRANSFER_DIRECTION(r.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
    // 0xC0 and 0x40 are vendor requests to the device in and out; the low five bits of
    // RequestTypeReservedBits are ORed into the recipient field.
    UsbSetup s{UCHAR((fIn ? 0xC0 : 0x40) | (r.RequestTypeReservedBits & 0x1F)), r.Request, r.Value, r.Index,
               USHORT(r.TransferBufferLength)};
    return control(card, irp, urb, s, p, &r.TransferBufferLength);
}

NTSTATUS bulkTransfer(size_t card, PIRP irp, PURB urb) {
    auto& r = urb->UrbBulkOrInterruptTransfer;
    auto it = K().usbPipes.find(r.PipeHandle);
    // A handle is accepted only if select-configuration registered it for this same card.
    if (it == K().usbPipes.end() || it->second.card != card)
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    const UsbPipe& pipe = it->second;
    bool fIn = USBD_TRANSFER_DIRECTION(r.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
    // The transfer direction must match bit 7 of the endpoint address, and only bulk or interrupt
    // pipes are served here.
    if (fIn != ((pipe.endpoint & USB_ENDPOINT_DIRECTION_MASK) != 0) ||
        (pipe.type != USB_ENDPOINT_TYPE_BULK && pipe.type != USB_ENDPOINT_TYPE_INTERRUPT))
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    uint8_t* p = bufferOf(r.TransferBuffer, r.TransferBufferMDL);
    // When only an MDL is given, the length may not exceed the bytes the MDL describes.
    if (r.TransferBufferMDL && !r.TransferBuffer &&
        r.TransferBufferLength > MmGetMdlByteCount(r.TransferBufferMDL))
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    if (!p && r.TransferBufferLength)
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    ULONG cbWanted = r.TransferBufferLength;
    bool fShortOk = (r.TransferFlags & USBD_SHORT_TRANSFER_OK) != 0;
    adapterOf(card).bulk(pipe.endpoint, p, cbWanted,
                         [irp, urb, fIn, fShortOk, cbWanted](UsbResult res, size_t n) {
                             completeLater(irp, [urb, res, n, fIn, fShortOk, cbWanted] {
                                 NTSTATUS st;
                                 USBD_STATUS us;
                                 statusOf(res, &st, &us);
                                 // A short IN transfer without USBD_SHORT_TRANSFER_OK becomes an
                                 // error; for example, 512 bytes asked for and 64 received gives
                                 // USBD_STATUS_ERROR_SHORT_TRANSFER. The count actually moved is
                                 // still reported.
                                 if (res == UsbResult::Ok && fIn && n < cbWanted && !fShortOk) {
                                     st = STATUS_UNSUCCESSFUL;
                                     us = USBD_STATUS_ERROR_SHORT_TRANSFER;
                                 }
                                 urb->UrbBulkOrInterruptTransfer.TransferBufferLength = ULONG(n);
                                 urb->UrbHeader.Status = us;
                                 return st;
                             });
                         });
    return pend(irp);
}

qvhw::EzFwStart programStart() {
    // The entry point is cached for the process. s_fTried is set before loading, so loading is
    // attempted only once.
    static qvhw::EzFwStart s_start = nullptr;
    static bool s_fTried = false;
    if (!s_fTried) {
        s_fTried = true;
        // Loaded once and kept for the life of the process.
        void* h = dlopen(QV_EZUSB_FW, RTLD_NOW | RTLD_LOCAL);
        if (!h)
            fatal(std::string("cannot load the USB adapter's programs ") + QV_EZUSB_FW + ": " + dlerror());
        s_start = reinterpret_cast<qvhw::EzFwStart>(dlsym(h, "qvEzFwStart"));
        if (!s_start) fatal(std::string(QV_EZUSB_FW) + " has no qvEzFwStart");
    }
    return s_start;
}

qvhw::EzUsbVariant variantOf(const std::string& v) {
    // Any text not listed here, "fx2" included, gives the Fx2 variant.
    if (v == "four-endpoints") return qvhw::EzUsbVariant::FourEndpoints;
    if (v == "no-setting1") return qvhw::EzUsbVariant::NoSetting1;
    if (v == "descriptor-fails") return qvhw::EzUsbVariant::DescriptorFails;
    if (v == "select-fails") return qvhw::EzUsbVariant::SelectFails;
    return qvhw::EzUsbVariant::Fx2;
}

}  // namespace

// Only IOCTL_INTERNAL_USB_SUBMIT_URB is served. The URB comes from Argument1 and reads
// USBD_STATUS_PENDING until its handler or completion writes the final status.
NTSTATUS usbInternalIoctl(size_t card, PIRP irp) {
    PIO_STACK_LOCATION sl = IoGetCurrentIrpStackLocation(irp);
    if (sl->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB)
        return completeNow(irp, nullptr, STATUS_NOT_SUPPORTED, 0);
    auto* urb = static_cast<PURB>(sl->Parameters.Others.Argument1);
    if (!urb) return completeNow(irp, nullptr, STATUS_INVALID_PARAMETER, 0);
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return selectConfiguration(card, irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return getDescriptor(card, irp, urb);
    case URB_FUNCTION_VENDOR_DEVICE:
        return vendorRequest(card, irp, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return bulkTransfer(card, irp, urb);
    default:
        return completeNow(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_URB_FUNCTION);
    }
}

std::unique_ptr<qvhw::EzUsbAdapter> makeUsbAdapter(const CardDesc& c, qvhw::Bus& bus, qvhw::Clock& clock,
                                                   const std::string& name) {
    // Any chip word not matched here, "none" included, gives ARCH_7210. The first adapter built
    // triggers programStart's library load.
    int arch = c.chip == "qc21"   ? qvhw::ARCH_QC21
               : c.chip == "qc22" ? qvhw::ARCH_QC22
               : c.chip == "9914" ? qvhw::ARCH_9914
                                  : qvhw::ARCH_7210;
    return std::make_unique<qvhw::EzUsbAdapter>(clock, bus, arch, variantOf(c.usbVariant), programStart(),
                                                name);
}

}  // namespace qvsim::kern

using namespace qvsim;
using namespace qvsim::kern;

extern "C" {

PUSB_INTERFACE_DESCRIPTOR NTAPI USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol) {
    // Walks the descriptors from StartPosition by their bLength and returns the first interface
    // descriptor that matches every argument other than -1. A start outside the descriptor, or a
    // length below 2, ends the search with null.
    requireIrql("USBD_ParseConfigurationDescriptorEx", DISPATCH_LEVEL);
    if (!ConfigurationDescriptor) return nullptr;
    auto* base = reinterpret_cast<uint8_t*>(ConfigurationDescriptor);
    uint8_t* end = base + ConfigurationDescriptor->wTotalLength;
    uint8_t* p = StartPosition ? static_cast<uint8_t*>(StartPosition) : base;
    if (p < base || p > end) return nullptr;
    auto want = [](LONG w, UCHAR v) { return w == -1 || w == LONG(v); };
    while (p + 2 <= end && p[0] >= 2) {
        // An interface descriptor is considered only if all of it lies within wTotalLength.
        if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE && p + sizeof(USB_INTERFACE_DESCRIPTOR) <= end) {
            auto* id = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(p);
            if (want(InterfaceNumber, id->bInterfaceNumber) &&
                want(AlternateSetting, id->bAlternateSetting) && want(InterfaceClass, id->bInterfaceClass) &&
                want(InterfaceSubClass, id->bInterfaceSubClass) &&
                want(InterfaceProtocol, id->bInterfaceProtocol))
                return id;
        }
        p += p[0];
    }
    return nullptr;
}

PURB NTAPI USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                             PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    requireIrql("USBD_CreateConfigurationRequestEx", DISPATCH_LEVEL);
    // USBD_INTERFACE_INFORMATION already holds one pipe entry, so only c-1 more are added, and an
    // interface without endpoints still gets room for one. For example, two endpoints give
    // sizeof(USBD_INTERFACE_INFORMATION) plus one USBD_PIPE_INFORMATION.
    auto sizeOf = [](const USB_INTERFACE_DESCRIPTOR* id) {
        ULONG c = id->bNumEndpoints ? id->bNumEndpoints : 1;
        return sizeof(USBD_INTERFACE_INFORMATION) + (c - 1) * sizeof(USBD_PIPE_INFORMATION);
    };
    size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    // InterfaceList ends at the first entry whose InterfaceDescriptor is null; an empty list still
    // gets a whole _URB_SELECT_CONFIGURATION.
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e)
        size += sizeOf(e->InterfaceDescriptor);
    size = std::max(size, sizeof(struct _URB_SELECT_CONFIGURATION));
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, 0x44425355));  // "USBD"
    if (!urb) return nullptr;
    // The block is zeroed, so every field not set below reads as zero.
    std::memset(static_cast<void*>(urb), 0, size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbHeader.Length = USHORT(size);
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;
    auto* p = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY e = InterfaceList; e->InterfaceDescriptor; ++e) {
        auto* ii = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(p);
        const USB_INTERFACE_DESCRIPTOR* id = e->InterfaceDescriptor;
        ii->Length = USHORT(sizeOf(id));
        ii->InterfaceNumber = id->bInterfaceNumber;
        ii->AlternateSetting = id->bAlternateSetting;
        ii->NumberOfPipes = id->bNumEndpoints;
        for (ULONG i = 0; i < id->bNumEndpoints; ++i) {
            ii->Pipes[i].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
            ii->Pipes[i].PipeFlags = 0;
        }
        // Each list entry gets a pointer to its interface information inside the new URB, which
        // select-configuration fills in later.
        e->Interface = ii;
        p += ii->Length;
    }
    return urb;
}

}  // extern "C"
