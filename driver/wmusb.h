// The USB adapter: its card object, which configures the adapter and loads
// the firmware of the protocol its channels open into the adapter's EZ-USB
// microcontroller, and its channel object, which carries each message over
// the channel's two bulk pipes in the protocol's wire form. The adapter runs
// the bus protocols itself: no bus-core card lives in the driver for it.
//
// Every USB request is synchronous in the calling thread at PASSIVE_LEVEL
// (dispatch and plug-and-play routines) and waits for the adapter without a
// time-out; an unplugged adapter fails what waits.
#pragma once

#include "wmdriver.h"

using QVdepKiv100::ezusb_hex_record;
using QVdepKiv100::KivAdaptUsb;
using QVdepKiv100::KivControl;
using QVdepKiv100::KivControlBuf;

enum : ULONG {
    USB_CB_CONTROL = 128,     // room for a control in its wire form
    USB_ADDR_CPUCS = 0xE600,  // the microcontroller's reset register
    USB_REQ_FIRMWARE_LOAD = 0xA0,
    USB_ADDR_FW_END = 0xFFFF,  // address of an image's end record
    USB_INTERFACE = 0,
    USB_SETTING = 1,  // the alternate setting with the bulk pipes
    USB_ENDPOINTS = 6,
    USB_PIPE_OUT0 = 2,  // interface pipes of channel 0 and 1
    USB_PIPE_IN0 = 4,
};

// A channel of the USB adapter: one request at a time, carried out at once
// in the caller's thread.
class WmChanUsb : public WmChan {
public:
    WM_PASSIVE WmChanUsb();

    WM_PASSIVE bool start() override;
    WM_PASSIVE void bindUsb(Card* pca, int iDriver, int iChan, USBD_PIPE_HANDLE hOut, USBD_PIPE_HANDLE hIn);

    WM_PASSIVE NTSTATUS putDownControl();
    WM_PASSIVE NTSTATUS putDownData();
    WM_PASSIVE NTSTATUS getUpData();
    WM_PASSIVE NTSTATUS getUpControl();
    // Reads the control of an answer whose data frame was lost, and drops it.
    WM_PASSIVE void dropUpControl();
    // One control frame into _mpbControl; *pcb its length.
    WM_PASSIVE NTSTATUS readUpControl(ULONG* pcb);

    UCHAR _mpbControl[USB_CB_CONTROL];  // the control of the transfer in its wire form
    USBD_PIPE_HANDLE _hPipeOut;
    USBD_PIPE_HANDLE _hPipeIn;
};

class CardUsb : public Card {
public:
    enum { C_CHAN = 4, I_OUT0 = 0, I_OUT1, I_IN0, I_IN1, C_PIPE };

    WM_PASSIVE CardUsb(WmDriver* pwd, CardInfo* pci, PDEVICE_OBJECT pdo);
    WM_PASSIVE ~CardUsb() override;

    WM_PASSIVE WmChan* open(CardIter it) override;
    WM_PASSIVE void close(WmChan* pch) override;
    WM_PASSIVE int print(char* pch, int cch) override;
    WM_PASSIVE NTSTATUS pnpStartDevice(PDEVICE_OBJECT pdo, PIRP pirp) override;
    WM_PASSIVE NTSTATUS pnpStopDevice(PDEVICE_OBJECT pdo, PIRP pirp) override;
    WM_PASSIVE bool release() override;

    WM_ANY_IRQL const KivAdaptUsb* model() const { return reinterpret_cast<const KivAdaptUsb*>(_pci->_pad); }
    // The open lock: opens and closes, with their firmware downloads, run
    // one at a time.
    WM_PASSIVE void lockOpen();
    WM_PASSIVE void unlockOpen();

    USB_DEVICE_DESCRIPTOR _dd;
    USBD_PIPE_HANDLE _mphPipe[C_PIPE];  // out 0, out 1, in 0, in 1
    PUSB_CONFIGURATION_DESCRIPTOR _pcd;
    WmChanUsb _mpch[C_CHAN];
    KEVENT _evOpen;

private:
    WM_PASSIVE NTSTATUS configure(PURB* ppurb);
};

// One request block to the adapter, waited for.
WM_PASSIVE NTSTATUS submitUrb(CardUsb* pca, PURB purb);
// Vendor request 0xA0: cb bytes at uAddr of the microcontroller's memory.
WM_PASSIVE NTSTATUS ezusbWriteMem(CardUsb* pca, USHORT uAddr, const UCHAR* pb, ULONG cb, PURB purb);
// CPUCS 1, every record of the image, CPUCS 0.
WM_PASSIVE NTSTATUS downloadFirmware(CardUsb* pca, const ezusb_hex_record* pfw, const char* szName);

// The wire form of a control: bytes written, at most cbCap (the rest is
// dropped); 0 when the protocol cannot write the control.
WM_ANY_IRQL ULONG marshalControl(const KivProto* pup, UCHAR* pb, ULONG cbCap, const KivControl* puc);
// The control read from cb wire bytes into puc: its size, or 0 when the
// bytes are no control of the protocol.
WM_ANY_IRQL ULONG unmarshControl(const KivProto* pup, KivControlBuf* puc, const UCHAR* pb, ULONG cb);
