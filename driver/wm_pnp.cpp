// Plug and play: the requests of the PnP manager, forwarded to the lower
// driver or carried out by the card (start, stop, removal).
#include "wmdriver.h"

#define WM_UNIT "wm_pnp"

// ---------------------------------------------------------------------------
// Requests

NTSTATUS completeIrp(PIRP pirp, NTSTATUS st, ULONG_PTR uInfo) {
    pirp->IoStatus.Status = st;
    pirp->IoStatus.Information = uInfo;
    IoCompleteRequest(pirp, IO_NO_INCREMENT);
    return st;
}

namespace {
WM_IRQL_MAX(DISPATCH_LEVEL) NTSTATUS NTAPI onForwardDone(PDEVICE_OBJECT, PIRP pirp, PVOID pv) {
    if (pirp->PendingReturned)
        KeSetEvent(static_cast<PKEVENT>(pv), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
}  // namespace

NTSTATUS forwardIrpSync(PDEVICE_OBJECT pdoLower, PIRP pirp) {
    KEVENT ev;
    KeInitializeEvent(&ev, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(pirp);
    IoSetCompletionRoutine(pirp, onForwardDone, &ev, TRUE, TRUE, TRUE);
    NTSTATUS st = IoCallDriver(pdoLower, pirp);
    if (st == STATUS_PENDING) {
        KeWaitForSingleObject(&ev, Executive, KernelMode, FALSE, nullptr);
        st = pirp->IoStatus.Status;
    }
    return st;
}

const char* pnpMinorName(UCHAR uMinor) {
    static const char* const mpsz[] = {
        "IRP_MN_START_DEVICE",
        "IRP_MN_QUERY_REMOVE_DEVICE",
        "IRP_MN_REMOVE_DEVICE",
        "IRP_MN_CANCEL_REMOVE_DEVICE",
        "IRP_MN_STOP_DEVICE",
        "IRP_MN_QUERY_STOP_DEVICE",
        "IRP_MN_CANCEL_STOP_DEVICE",
        "IRP_MN_QUERY_DEVICE_RELATIONS",
        "IRP_MN_QUERY_INTERFACE",
        "IRP_MN_QUERY_CAPABILITIES",
        "IRP_MN_QUERY_RESOURCES",
        "IRP_MN_QUERY_RESOURCE_REQUIREMENTS",
        "IRP_MN_QUERY_DEVICE_TEXT",
        "IRP_MN_FILTER_RESOURCE_REQUIREMENTS",
        nullptr,
        "IRP_MN_READ_CONFIG",
        "IRP_MN_WRITE_CONFIG",
        "IRP_MN_EJECT",
        "IRP_MN_SET_LOCK",
        "IRP_MN_QUERY_ID",
        "IRP_MN_QUERY_PNP_DEVICE_STATE",
        "IRP_MN_QUERY_BUS_INFORMATION",
        "IRP_MN_DEVICE_USAGE_NOTIFICATION",
        "IRP_MN_SURPRISE_REMOVAL",
    };
    if (uMinor < sizeof mpsz / sizeof mpsz[0] && mpsz[uMinor] != nullptr)
        return mpsz[uMinor];
    return "IRP_MN_?????";
}

NTSTATUS NTAPI vwmPnp(PDEVICE_OBJECT pdo, PIRP pirp) {
    Card* pca = cardOf(pdo);
    PIO_STACK_LOCATION pios = IoGetCurrentIrpStackLocation(pirp);
    UCHAR uMinor = pios->MinorFunction;
    cardPrint(WM_DBG_LIFE, pca, "pnp 0x%x (%s)", uMinor, pnpMinorName(uMinor));
    // The request holds the card like every other; after the removal none
    // comes.
    NTSTATUS stHold = pca->lockIo(pirp);
    if (!NT_SUCCESS(stHold))
        return completeIrp(pirp, stHold, 0);
    switch (uMinor) {
    case IRP_MN_START_DEVICE: {
        pirp->IoStatus.Status = STATUS_SUCCESS;
        NTSTATUS st = forwardIrpSync(pca->_pdoLower, pirp);
        if (NT_SUCCESS(st))
            st = pca->pnpStartDevice(pdo, pirp);
        return pca->endIo(pirp, st, 0);
    }
    case IRP_MN_REMOVE_DEVICE: {
        // Requests and deferred calls still running on the card end first;
        // later ones are refused. Then the stop.
        pca->quiesce(pirp);
        pca->pnpStopDevice(pdo, pirp);
        cardPrint(WM_DBG_LIFE, pca, "vwmRemoveDevice");
        // With a file still open the card object stays (released) in the
        // extension until the I/O manager frees it after the last close.
        bool fUnused = pca->release();
        pirp->IoStatus.Status = STATUS_SUCCESS;
        PDEVICE_OBJECT pdoLower = pca->_pdoLower;
        WmDriver* pwd = pca->_pwd;
        IoSkipCurrentIrpStackLocation(pirp);
        NTSTATUS st = IoCallDriver(pdoLower, pirp);
        IoDetachDevice(pdoLower);
        if (fUnused)
            pca->~Card();
        IoDeleteDevice(pdo);
        wmPrint(WM_DBG_SLOT, pwd, "pnp removal");
        return st;
    }
    default: {
        IoSkipCurrentIrpStackLocation(pirp);
        NTSTATUS st = IoCallDriver(pca->_pdoLower, pirp);
        pca->unlockIo(pirp);
        return st;
    }
    }
}
