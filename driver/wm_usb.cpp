// The USB adapter's card: start (descriptors, the interface with the bulk
// pipes, the configuration, the idle firmware), stop, opening and closing
// channels with the firmware of the open protocol, the identification line,
// and the request blocks sent to the adapter.
#include "wmusb.h"

#define WM_UNIT "wm_usb"

namespace {
// Tags the configuration descriptor's pool block; every free of _pcd passes the same tag.
const ULONG c_uPoolTag = 0x62706756;  // "Vgpb"

// The descriptor that follows pb inside the configuration, or null at its
// end (or at a descriptor that would run past it).
WM_ANY_IRQL const USB_COMMON_DESCRIPTOR* nextDescriptor(const USB_CONFIGURATION_DESCRIPTOR* pcd,
                                                        const void* pv) {
    // Steps past pv by its own bLength, then refuses a header that does not fit, a length below
    // the header's size (a zero bLength would otherwise never advance) or a descriptor running
    // past wTotalLength. Example: wTotalLength 32 and pb at offset 30: the 2-byte header fits (32
    // <= 32), but a bLength of 7 ends at 37, so the result is null.
    const UCHAR* pbEnd = reinterpret_cast<const UCHAR*>(pcd) + pcd->wTotalLength;
    const UCHAR* pb = static_cast<const UCHAR*>(pv);
    pb += reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(pb)->bLength;
    if (pb + sizeof(USB_COMMON_DESCRIPTOR) > pbEnd)
        return nullptr;
    const auto* pcm = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(pb);
    if (pcm->bLength < sizeof(USB_COMMON_DESCRIPTOR) || pb + pcm->bLength > pbEnd)
        return nullptr;
    return pcm;
}

// Builds a standard get-descriptor request for index 0, language 0, into pv and sends it
// synchronously. *pcbGot receives the length the lower driver reports, which may be below cb, and
// is set whether or not the request succeeded.
WM_PASSIVE NTSTATUS getDescriptor(CardUsb* pca, UCHAR uType, PVOID pv, ULONG cb, ULONG* pcbGot) {
    URB urb;
    memset(&urb, 0, sizeof urb);
    UsbBuildGetDescriptorRequest(&urb, static_cast<USHORT>(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST)),
                                 uType, 0, 0, pv, nullptr, cb, nullptr);
    NTSTATUS st = submitUrb(pca, &urb);
    *pcbGot = urb.UrbControlDescriptorRequest.TransferBufferLength;
    return st;
}
}  // namespace

// ---------------------------------------------------------------------------
// Request blocks

NTSTATUS submitUrb(CardUsb* pca, PURB purb) {
    // The wait below blocks the thread, so the caller must be at passive level.
    WM_ASSERT(KeGetCurrentIrql() == PASSIVE_LEVEL);
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb;
    iosb.Status = STATUS_SUCCESS;
    iosb.Information = 0;
    // Builds an internal device control request; when it completes, the I/O manager fills iosb and
    // signals ev. The URB travels in Argument1 of the next stack location, where the lower driver
    // reads it.
    PIRP pirp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pca->_pdoLower, nullptr, 0,
                                              nullptr, 0, TRUE, &ev, &iosb);
    if (pirp == nullptr) {
        cardPrint(WM_DBG_ERR, pca, "Unable to allocate IRP for sending URB");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(pirp)->Parameters.Others.Argument1 = purb;
    NTSTATUS st = IoCallDriver(pca->_pdoLower, pirp);
    // A synchronous return already carries the final status; only a pending one needs the wait,
    // after which iosb holds it.
    if (st == STATUS_PENDING) {
        KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
        st = iosb.Status;
    }
    return st;
}

NTSTATUS ezusbWriteMem(CardUsb* pca, USHORT uAddr, const UCHAR* pb, ULONG cb, PURB purb) {
    cardPrint(WM_DBG_USB, pca, "ezusbWriteMem 0x%x, %d", static_cast<unsigned>(uAddr), static_cast<int>(cb));
    // The request reads from a buffer of its own, on the (non-paged) stack.
    UCHAR mpb[sizeof(ezusb_hex_record::_data)];
    // A count above one record's data size stops the system; downloadFirmware clamps record
    // counts, and the CPUCS writes pass 1.
    WM_ASSERT(cb <= sizeof mpb);
    if (cb != 0)
        memcpy(mpb, pb, cb);
    // Only the vendor-request part of the URB is cleared, since purb may be a caller's full URB
    // reused across writes.
    memset(purb, 0, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
    // A vendor OUT request to the device, with the target address in the value field; cb 0 sends
    // no buffer.
    UsbBuildVendorRequest(purb, URB_FUNCTION_VENDOR_DEVICE,
                          static_cast<USHORT>(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST)),
                          USBD_TRANSFER_DIRECTION_OUT, 0, USB_REQ_FIRMWARE_LOAD, uAddr, 0,
                          cb != 0 ? mpb : nullptr, nullptr, cb, nullptr);
    NTSTATUS st = submitUrb(pca, purb);
    if (!NT_SUCCESS(st))
        cardPrint(WM_DBG_ERR, pca, "Error 0x%x trying write ezusb memory", static_cast<unsigned>(st));
    else
        cardPrint(WM_DBG_USB, pca, "ezusbWriteMem done");
    return st;
}

NTSTATUS downloadFirmware(CardUsb* pca, const ezusb_hex_record* pfw, const char* szName) {
    cardPrint(WM_DBG_LIFE, pca, "download firmware (%s)", szName);
    WM_ASSERT(pfw != nullptr);
    URB urb;
    const UCHAR bReset = 1;
    // Writing 1 to the CPUCS address holds the adapter's CPU in reset while the records are
    // written; writing 0 at the end lets it run. The first failed write ends the sequence and
    // returns its status, without the final write of 0. One URB on the stack serves every write.
    NTSTATUS st = ezusbWriteMem(pca, USB_ADDR_CPUCS, &bReset, 1, &urb);
    // The record list ends at the record whose address is USB_ADDR_FW_END; that record is not
    // written.
    for (const ezusb_hex_record* pr = pfw; NT_SUCCESS(st) && pr->_addr != USB_ADDR_FW_END; ++pr) {
        // A record holds at most its 16 data bytes: a larger count would read
        // the next records, and past the end of the image.
        ULONG cb = pr->_cData;
        if (cb > sizeof pr->_data) {
            cardPrint(WM_DBG_ERR, pca, "firmware record 0x%x: %d bytes", static_cast<unsigned>(pr->_addr),
                      static_cast<int>(cb));
            cb = sizeof pr->_data;
        }
        st = ezusbWriteMem(pca, pr->_addr, pr->_data, cb, &urb);
    }
    if (!NT_SUCCESS(st))
        return st;
    const UCHAR bRun = 0;
    return ezusbWriteMem(pca, USB_ADDR_CPUCS, &bRun, 1, &urb);
}

// ---------------------------------------------------------------------------
// Card

CardUsb::CardUsb(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo) : Card(pwd, pci, pdo), _pcd(nullptr) {
    memset(&_dd, 0, sizeof _dd);
    for (USBD_PIPE_HANDLE& h : _mphPipe)
        h = nullptr;
    // A synchronization event that starts signaled works as a lock: lockOpen takes it, and
    // unlockOpen hands it to one waiter. It serializes firmware downloads and the open-channel
    // bits.
    KeInitializeEvent(&_evOpen, SynchronizationEvent, TRUE);
}

CardUsb::~CardUsb() {
    cardPrint(WM_DBG_USB, this, "dtCardUsb");
    // Only a start that got this far and no later stop leaves _pcd set; both failed starts and
    // pnpStopDevice null it.
    if (_pcd != nullptr) {
        ExFreePoolWithTag(_pcd, c_uPoolTag);
        _pcd = nullptr;
    }
}

void CardUsb::lockOpen() { KeWaitForSingleObject(&_evOpen, Executive, KernelMode, FALSE, nullptr); }

void CardUsb::unlockOpen() { KeSetEvent(&_evOpen, IO_NO_INCREMENT, FALSE); }

int CardUsb::print(char* pch, int cch) {
    const KivAdapt* pad = _pci->_pad;
    char szKey[CCH_DRIVER_KEY];
    keyText(szKey);
    int c = _snprintf(pch, static_cast<size_t>(cch), "id=%s name=%s org=%s arch=%s\n", szKey,
                      pad ? pad->_szAdaptName : "", pad ? pad->_szOrg : "", pad ? pad->_szArch : "");
    // _snprintf gives a negative count when the text does not fit; that, or a count above cch,
    // becomes cch, so the result never exceeds the buffer.
    if (c < 0 || c > cch)
        c = cch;
    return c;
}

// Steps 5 to 9 of the start, on the configuration descriptor read: the
// request built stays in *ppurb for the caller to free.
NTSTATUS CardUsb::configure(PURB* ppurb) {
    // Finds interface USB_INTERFACE with alternate setting USB_SETTING; the three -1 values accept
    // any class, subclass and protocol.
    PUSB_INTERFACE_DESCRIPTOR pid =
        USBD_ParseConfigurationDescriptorEx(_pcd, _pcd, USB_INTERFACE, USB_SETTING, -1, -1, -1);
    if (pid == nullptr) {
        cardPrint(WM_DBG_ERR, this, "No interface for device");
        return STATUS_DEVICE_DATA_ERROR;
    }
    USBD_INTERFACE_LIST_ENTRY mpile[2];
    mpile[0].InterfaceDescriptor = pid;
    mpile[0].Interface = nullptr;
    mpile[1].InterfaceDescriptor = nullptr;
    mpile[1].Interface = nullptr;
    // Allocates the select-configuration URB and points mpile[0].Interface at the interface
    // information inside it; the null entry ends the list.
    PURB purb = USBD_CreateConfigurationRequestEx(_pcd, mpile);
    if (purb == nullptr) {
        cardPrint(WM_DBG_ERR, this, "Unable to create configuration request");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *ppurb = purb;
    if (pid->bNumEndpoints != USB_ENDPOINTS) {
        cardPrint(WM_DBG_ERR, this, "%d is the wrong number of endpoints",
                  static_cast<int>(pid->bNumEndpoints));
        return STATUS_DEVICE_DATA_ERROR;
    }
    const USB_COMMON_DESCRIPTOR* pcm = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(pid);
    // Logs up to USB_ENDPOINTS endpoint descriptors after the interface. It stops at the next
    // interface descriptor and skips other descriptor types, such as class-specific ones, without
    // counting them.
    for (ULONG i = 0; i < USB_ENDPOINTS && (pcm = nextDescriptor(_pcd, pcm)) != nullptr;) {
        if (pcm->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (pcm->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE ||
            pcm->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR))
            continue;
        const auto* ped = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(pcm);
        cardPrint(WM_DBG_LIFE, this, "ep %d: addr=0x%x attr=0x%x size=%d", static_cast<int>(i),
                  ped->bEndpointAddress, ped->bmAttributes, static_cast<int>(ped->wMaxPacketSize));
        ++i;
    }
    PUSBD_INTERFACE_INFORMATION pii = mpile[0].Interface;
    cardPrint(WM_DBG_LIFE, this, "if=%d as=%d cl=0x%x sc=0x%x pr=0x%x np=%d", pid->bInterfaceNumber,
              pid->bAlternateSetting, pid->bInterfaceClass, pid->bInterfaceSubClass, pid->bInterfaceProtocol,
              static_cast<int>(pii->NumberOfPipes));
    // Selecting the configuration makes the bus driver fill the pipe handles in pii;
    // pnpStartDevice copies them out afterwards.
    NTSTATUS st = submitUrb(this, purb);
    if (!NT_SUCCESS(st)) {
        cardPrint(WM_DBG_ERR, this, "Error 0x%X trying to select configuration", static_cast<unsigned>(st));
        return st;
    }
    for (ULONG i = 0; i < pii->NumberOfPipes; ++i) {
        const USBD_PIPE_INFORMATION& ppi = pii->Pipes[i];
        cardPrint(WM_DBG_LIFE, this, "pi=%d ad=0x%x iv=%d mps=%d, mts=%d", static_cast<int>(i),
                  ppi.EndpointAddress, ppi.Interval, static_cast<int>(ppi.MaximumPacketSize),
                  static_cast<int>(ppi.MaximumTransferSize));
    }
    return STATUS_SUCCESS;
}

NTSTATUS CardUsb::pnpStartDevice(PDEVICE_OBJECT, PIRP) {
    cardPrint(WM_DBG_LIFE, this, "CardUsb::pnpStartDevice");
    // _eStarted is set only at the end of a full start and cleared by pnpStopDevice, so a repeated
    // start returns success without touching the adapter.
    if (_eStarted != 0) {
        // An adapter that serves already stays as it is.
        return STATUS_SUCCESS;
    }
    ULONG cbGot = 0;
    NTSTATUS st = getDescriptor(this, USB_DEVICE_DESCRIPTOR_TYPE, &_dd, sizeof _dd, &cbGot);
    if (!NT_SUCCESS(st)) {
        cardPrint(WM_DBG_ERR, this, "Error 0x%x trying to read device descriptor", static_cast<unsigned>(st));
        return st;
    }
    cardPrint(WM_DBG_LIFE, this, "man=0x%x prod=0x%x sn=0x%x", _dd.iManufacturer, _dd.iProduct,
              _dd.iSerialNumber);

    USB_CONFIGURATION_DESCRIPTOR cd;
    memset(&cd, 0, sizeof cd);
    // The header read gives wTotalLength; the whole descriptor is then read into a block of
    // exactly that size.
    st = getDescriptor(this, USB_CONFIGURATION_DESCRIPTOR_TYPE, &cd, sizeof cd, &cbGot);
    if (!NT_SUCCESS(st)) {
        cardPrint(WM_DBG_ERR, this, "error 0x%x trying to read configuration descriptor 1",
                  static_cast<unsigned>(st));
        return st;
    }
    ULONG cbTotal = cd.wTotalLength;
    cardPrint(WM_DBG_LIFE, this, "configuration sizes=%d", static_cast<int>(cbTotal));
    _pcd =
        static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(ExAllocatePoolWithTag(NonPagedPool, cbTotal, c_uPoolTag));
    if (_pcd == nullptr) {
        cardPrint(WM_DBG_ERR, this, "Unable to allocate %d bytes for configuration descriptor",
                  static_cast<int>(cbTotal));
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    st = getDescriptor(this, USB_CONFIGURATION_DESCRIPTOR_TYPE, _pcd, cbTotal, &cbGot);
    if (!NT_SUCCESS(st)) {
        cardPrint(WM_DBG_ERR, this, "Error 0x%X trying to read configuration descriptor 1",
                  static_cast<unsigned>(st));
    } else if (cbTotal < sizeof cd || cbGot != cbTotal || _pcd->wTotalLength != cbTotal) {
        // The descriptor is walked up to its own total length: it must be
        // the length the buffer was allocated for, and all of it read.
        cardPrint(WM_DBG_ERR, this, "configuration descriptor of %d bytes, %d read",
                  static_cast<int>(cbTotal), static_cast<int>(cbGot));
        st = STATUS_DEVICE_DATA_ERROR;
    }
    PURB purb = nullptr;
    if (NT_SUCCESS(st))
        st = configure(&purb);
    if (NT_SUCCESS(st)) {
        // pii points into purb, so the pipe handles are copied out before purb is freed below.
        PUSBD_INTERFACE_INFORMATION pii = &purb->UrbSelectConfiguration.Interface;
        // The idle firmware runs while no channel is open; the start does
        // not depend on it.
        lockOpen();
        downloadFirmware(this, model()->_pfwIdle, "idle");
        unlockOpen();
        // Each channel uses one out pipe and one in pipe: channel iChan gets I_OUT0 + iChan and
        // I_IN0 + iChan in open.
        _mphPipe[I_OUT0] = pii->Pipes[USB_PIPE_OUT0].PipeHandle;
        _mphPipe[I_OUT1] = pii->Pipes[USB_PIPE_OUT0 + 1].PipeHandle;
        _mphPipe[I_IN0] = pii->Pipes[USB_PIPE_IN0].PipeHandle;
        _mphPipe[I_IN1] = pii->Pipes[USB_PIPE_IN0 + 1].PipeHandle;
        _eStarted = 1;
    } else {
        // A failed start leaves _eStarted 0 and no descriptor, so the next start begins again from
        // the device descriptor.
        ExFreePoolWithTag(_pcd, c_uPoolTag);
        _pcd = nullptr;
    }
    if (purb != nullptr)
        ExFreePool(purb);
    return st;
}

NTSTATUS CardUsb::pnpStopDevice(PDEVICE_OBJECT, PIRP) {
    cardPrint(WM_DBG_LIFE, this, "pnpStopDevice");
    URB urb;
    memset(&urb, 0, sizeof urb);
    // A select-configuration request with a null descriptor deconfigures the device. A failure is
    // only logged: the stop still clears the pipes and _eStarted, and after that open refuses
    // every channel.
    UsbBuildSelectConfigurationRequest(&urb, static_cast<USHORT>(sizeof(struct _URB_SELECT_CONFIGURATION)),
                                       nullptr);
    NTSTATUS st = submitUrb(this, &urb);
    if (!NT_SUCCESS(st))
        cardPrint(WM_DBG_ERR, this, "Error 0x%x trying to deconfigure device", static_cast<unsigned>(st));
    if (_pcd != nullptr) {
        ExFreePoolWithTag(_pcd, c_uPoolTag);
        _pcd = nullptr;
    }
    for (USBD_PIPE_HANDLE& h : _mphPipe)
        h = nullptr;
    _eStarted = 0;
    return STATUS_SUCCESS;
}

bool CardUsb::release() {
    // Requests run to their end in their own threads; an unplugged adapter
    // has failed every transfer they wait for.
    _fRemoved = 1;
    // True only when no channel is open; vwmPnp then destroys the card itself. Otherwise the card
    // outlives the device's removal until the last close.
    return _fOpen == 0;
}

// ---------------------------------------------------------------------------
// Channels

WmChan* CardUsb::open(CardIter it) {
    int iDriver = static_cast<int>(it.iDriver);
    int iChan = static_cast<int>(it.iChanOfDriver);
    cardPrint(WM_DBG_LIFE, this, "open chan %d %d", iDriver, iChan);
    if (_eStarted == 0 || isRemoved()) {
        cardPrint(WM_DBG_ERR, this, "adapter not started");
        return nullptr;
    }
    // Only channels 0 and 1 exist; _fOpen keeps one bit per channel, set while that channel is
    // open.
    if (iChan < 0 || iChan > 1 || it.iDriver >= _pwd->_pum->_cDriver)
        return nullptr;
    lockOpen();
    WmChanUsb* pch = nullptr;
    // A channel that is open already is not opened again; the call returns null.
    if ((_fOpen & (1u << iChan)) != 0) {
        // The channel is open already.
    } else if (_fOpen == 0) {
        // The first channel loads the operation firmware of its driver index, and only indexes 0
        // to 3 have an entry. While a channel is open, the other can open only for the same
        // driver, without a new download.
        const ezusb_hex_record* pfw = it.iDriver < 4 ? model()->_mppfw[it.iDriver] : nullptr;
        if (pfw == nullptr) {
            cardPrint(WM_DBG_ERR, this, "Unable to find firmware for driver %d", iDriver);
        } else if (NT_SUCCESS(downloadFirmware(this, pfw, "operation"))) {
            cardPrint(WM_DBG_LIFE, this, "usb download done");
            LARGE_INTEGER li;
            // A negative time is relative, in 100 ns units: -10 is 1 microsecond.
            li.QuadPart = -10;  // 1 us: the new firmware starts
            KeDelayExecutionThread(KernelMode, FALSE, &li);
            _iDriver = iDriver;
            pch = &_mpch[iChan];
        }
    } else if (iDriver != _iDriver) {
        cardPrint(WM_DBG_ERR, this, "Attempt to open different driver %d while open &d", iDriver, _iDriver);
    } else {
        pch = &_mpch[iChan];
    }
    if (pch != nullptr) {
        // The channel's bit is set under the lock, and the channel is bound to its own pipe pair
        // before it opens.
        _fOpen |= 1u << iChan;
        pch->bindUsb(this, iDriver, iChan, _mphPipe[I_OUT0 + iChan], _mphPipe[I_IN0 + iChan]);
        pch->open();
    }
    unlockOpen();
    return pch;
}

void CardUsb::close(WmChan* pch) {
    lockOpen();
    int iDriver = pch->_iDriver;
    int iChan = pch->_iChan;
    pch->close();
    // The last close resets _iDriver to -1 and reloads the idle firmware, but only on an adapter
    // that is still started and not removed.
    _fOpen &= ~(1u << iChan);
    if (_fOpen == 0) {
        _iDriver = -1;
        // A removed adapter gets no more requests.
        if (_eStarted != 0 && !isRemoved())
            downloadFirmware(this, model()->_pfwIdle, "idle");
    }
    cardPrint(WM_DBG_LIFE, this, "close chan %d %d f=0x%x", iDriver, iChan, static_cast<unsigned>(_fOpen));
    unlockOpen();
}
