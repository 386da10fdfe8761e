// A channel of the USB adapter: a put sends the control in its wire form
// and then the data (an empty transfer when there is none) on the channel's
// output pipe; a get receives the data and then the control on its input
// pipe. The request is finished when start returns. A get whose data is
// larger than the caller's room fails and still takes that answer's control,
// so that every later get reads a data frame and its own control.
#include "wmusb.h"

#define WM_UNIT "wm_usbchan"

using QVdepKiv100::KivControlStruct;

namespace {
WM_PASSIVE NTSTATUS bulkTransfer(WmChanUsb* pch, USBD_PIPE_HANDLE h, ULONG fFlags, PVOID pv, PMDL pmdl,
                                 ULONG cb, ULONG* pcbDone, USBD_STATUS* pus = nullptr) {
    URB urb;
    memset(&urb, 0, sizeof urb);
    UsbBuildInterruptOrBulkTransferRequest(
        &urb, static_cast<USHORT>(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER)), h, pv, pmdl, cb, fFlags,
        nullptr);
    NTSTATUS st = submitUrb(static_cast<CardUsb*>(pch->_pca), &urb);
    *pcbDone = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (pus != nullptr)
        *pus = urb.UrbHeader.Status;
    return st;
}
}  // namespace

WmChanUsb::WmChanUsb() : _hPipeOut(nullptr), _hPipeIn(nullptr) { memset(_mpbControl, 0, sizeof _mpbControl); }

void WmChanUsb::bindUsb(Card* pca, int iDriver, int iChan, USBD_PIPE_HANDLE hOut, USBD_PIPE_HANDLE hIn) {
    bind(pca, iDriver, iChan);
    _hPipeOut = hOut;
    _hPipeIn = hIn;
}

bool WmChanUsb::start() {
    NTSTATUS st = STATUS_SUCCESS;
    if (_fReq & F_PUT) {
        st = putDownControl();
        if (NT_SUCCESS(st))
            st = putDownData();
    }
    if (NT_SUCCESS(st) && (_fReq & F_GET)) {
        st = getUpData();
        if (NT_SUCCESS(st))
            st = getUpControl();
        // The data limit may be written already, whatever the control did:
        // a caller of the other width gets it in its own layout.
        narrowArgs();
    }
    _status = st;
    return true;
}

NTSTATUS WmChanUsb::putDownControl() {
    WmMdl& mdlC = _mpmdl[WM_BUF_CD];
    // The caller's control, copied once: checked and marshalled from this
    // copy, zeros after its bytes.
    alignas(8) UCHAR mpbCtl[USB_CB_CONTROL];
    memset(mpbCtl, 0, sizeof mpbCtl);
    ULONG cbCtl = 0;
    if (mdlC.cb() < sizeof(KivControlStruct) || !mdlC.copyOut(mpbCtl, sizeof mpbCtl, &cbCtl))
        return STATUS_UNSUCCESSFUL;
    // At most one data block of a message, as on the bus cards.
    if (_mpmdl[WM_BUF_DD].cb() > QVdepKiv100::__SZ_DATA_MAX)
        return STATUS_UNSUCCESSFUL;
    // One byte more than the buffer holds shows a control too long for it.
    UCHAR mpbWire[USB_CB_CONTROL + 1];
    memset(mpbWire, 0, sizeof mpbWire);
    ULONG cbWire = marshalControl(_pca->curProto(), mpbWire, sizeof mpbWire,
                                  reinterpret_cast<const KivControl*>(mpbCtl));
    if (cbWire == 0 || cbWire > USB_CB_CONTROL) {
        cardPrint(WM_DBG_ERR, _pca, "can't marshal control type=%u size=%u",
                  reinterpret_cast<const KivControlStruct*>(mpbCtl)->_eType, static_cast<unsigned>(cbWire));
        return STATUS_UNSUCCESSFUL;
    }
    memset(_mpbControl, 0, sizeof _mpbControl);
    memcpy(_mpbControl, mpbWire, cbWire);
    cardPrint(WM_DBG_USB, _pca, "usb put down ctrl, driv=%d, chan=%d, size=%u h=0x%x", _iDriver, _iChan,
              static_cast<unsigned>(cbWire), static_cast<unsigned>(_mpbControl[0]));
    ULONG cbDone = 0;
    NTSTATUS st =
        bulkTransfer(this, _hPipeOut, USBD_TRANSFER_DIRECTION_OUT, _mpbControl, nullptr, cbWire, &cbDone);
    if (!NT_SUCCESS(st))
        cardPrint(WM_DBG_ERR, _pca, "Error 0x%x trying to write downstream message control",
                  static_cast<unsigned>(st));
    return st;
}

NTSTATUS WmChanUsb::putDownData() {
    WmMdl& m = _mpmdl[WM_BUF_DD];
    cardPrint(WM_DBG_USB, _pca, "usb put down data, driv=%d, chan=%d, size=%u", _iDriver, _iChan,
              static_cast<unsigned>(m.cb()));
    ULONG cbDone = 0;
    NTSTATUS st =
        bulkTransfer(this, _hPipeOut, USBD_TRANSFER_DIRECTION_OUT, nullptr, m.pmdl(), m.cb(), &cbDone);
    if (!NT_SUCCESS(st))
        cardPrint(WM_DBG_ERR, _pca, "Error 0x%x trying to write downstream message data ",
                  static_cast<unsigned>(st));
    return st;
}

NTSTATUS WmChanUsb::getUpData() {
    WmMdl& m = _mpmdl[WM_BUF_DU];
    ULONG cb = 0;
    USBD_STATUS us = USBD_STATUS_SUCCESS;
    NTSTATUS st = bulkTransfer(this, _hPipeIn, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr,
                               m.pmdl(), m.cb(), &cb, &us);
    if (!NT_SUCCESS(st)) {
        cardPrint(WM_DBG_ERR, _pca, "Error 0x%x trying to read upstream message data",
                  static_cast<unsigned>(st));
        // The adapter sent a data frame larger than the caller's room: that
        // frame is gone, and the answer's control follows it. Taking the
        // control too keeps data and control paired for the next get.
        if (us == USBD_STATUS_DATA_OVERRUN)
            dropUpControl();
        return st;
    }
    if (cb > m.cb())
        cb = m.cb();
    cardPrint(WM_DBG_USB, _pca, "usb got up data, driv=%d, chan=%d, size=%u", _iDriver, _iChan,
              static_cast<unsigned>(cb));
    m.setLimit(cb, &_pioc->_du);
    return STATUS_SUCCESS;
}

NTSTATUS WmChanUsb::readUpControl(ULONG* pcb) {
    memset(_mpbControl, 0, sizeof _mpbControl);
    ULONG cb = 0;
    NTSTATUS st = bulkTransfer(this, _hPipeIn, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                               _mpbControl, nullptr, sizeof _mpbControl, &cb);
    if (!NT_SUCCESS(st)) {
        cardPrint(WM_DBG_ERR, _pca, "Error 0x%x trying to read upstream message control",
                  static_cast<unsigned>(st));
        return st;
    }
    *pcb = cb > sizeof _mpbControl ? sizeof _mpbControl : cb;
    return STATUS_SUCCESS;
}

NTSTATUS WmChanUsb::getUpControl() {
    ULONG cb = 0;
    NTSTATUS st = readUpControl(&cb);
    if (!NT_SUCCESS(st))
        return st;
    cardPrint(WM_DBG_USB, _pca, "usb got up ctrl, driv=%d, chan=%d, size=%u", _iDriver, _iChan,
              static_cast<unsigned>(cb));
    KivControlBuf ucb;
    ULONG s = unmarshControl(_pca->curProto(), &ucb, _mpbControl, cb);
    if (s == 0) {
        cardPrint(WM_DBG_ERR, _pca, "can't unmarsh control h=%d l=%d", static_cast<int>(_mpbControl[0]),
                  static_cast<int>(cb));
        return STATUS_DEVICE_DATA_ERROR;
    }
    if (!_mpmdl[WM_BUF_CU].copyIn(&ucb, s, &_pioc->_cu))
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

void WmChanUsb::dropUpControl() {
    ULONG cb = 0;
    if (NT_SUCCESS(readUpControl(&cb)))
        cardPrint(WM_DBG_USB, _pca, "usb dropped up ctrl, driv=%d, chan=%d, size=%u", _iDriver, _iChan,
                  static_cast<unsigned>(cb));
}
