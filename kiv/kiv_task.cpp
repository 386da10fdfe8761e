// Tasks, the step-function task and the port multiplexer.
#include "kiv_task.h"

#include <cstring>
#include <iostream>

#include "plat_user.h"
#include "qvassert.h"
#include "uc_d.h"

namespace QVdepKiv100 {

// ---------------------------------------------------------------------------
// TaskUser, Task

void TaskUser::done(Task*) { std::cerr << "TaskUser::done" << std::endl; }

TaskUser::~TaskUser() = default;

Task::Task(TaskUser* ptm, int h, KivChannel* pcn0, KivChannel* pcn1) : _ptm(ptm), _h(h), _mppcn{pcn0, pcn1} {}

void Task::sigDown(int, KivChannel*) {}

void Task::sigUp(int, KivChannel*) {}

Task::~Task() = default;

// ---------------------------------------------------------------------------
// TaskForward

namespace {
bool isIdle(KivChannel* pcn) {
    return pcn == nullptr || (pcn->pcnKvdQueue()->count() == 0 && pcn->pcnKvdDriver()->count() == 0);
}
}  // namespace

TaskForward::TaskForward(TaskUser* ptm, int h, KivChannel* pcn0, KivChannel* pcn1)
    : Task(ptm, h, pcn0, pcn1), _c(0), _cRec(0) {}

// The assertion texts below are the system's own, spacing included.
// clang-format off
TaskForward::~TaskForward() { QV_ASSERT(_c==0, "kiv_task"); }
// clang-format on

int TaskForward::forward(int iCtx, KivChannel* pcnFrom, KivChannel* pcnTo) {
    int c = cMoveDownUp(pcnFrom, pcnTo);
    // Counted before the signal, which may bring the answer at once.
    _c += pcnFrom == pcn(0) ? c : -c;
    if (c != 0)
        pcnTo->sigGet(iCtx);
    return c;
}

void TaskForward::sigDown(int iCtx, KivChannel* pcn) {
    ++_cRec;
    if (pcn == _mppcn[0])
        forward(iCtx, _mppcn[0], _mppcn[1]);
    else if (pcn == _mppcn[1])
        forward(iCtx, _mppcn[1], _mppcn[0]);
    else
        QV_ASSERT(0, "kiv_task");
    leave();
}

void TaskForward::sigUp(int iCtx, KivChannel* pcn) {
    ++_cRec;
    // Free up buffers on one channel let the messages that waited for them
    // move from the other.
    if (pcn == _mppcn[1])
        forward(iCtx, _mppcn[0], _mppcn[1]);
    else if (pcn == _mppcn[0])
        forward(iCtx, _mppcn[1], _mppcn[0]);
    else
        QV_ASSERT(0, "kiv_task");
    leave();
}

void TaskForward::leave() {
    if (--_cRec == 0 && _c == 0 && isIdle(_mppcn[0]) && isIdle(_mppcn[1]))
        _ptm->done(this);
}

// ---------------------------------------------------------------------------
// TaskFunc

TaskFunc::Func::~Func() = default;

Time TaskFunc::Func::timestamp() {
    DWORD ms = GetTickCount();
    return Time(ms / 1000u, (ms % 1000u) * 1000000u);
}

TaskFunc::TaskFunc(TaskUser* ptm, int h, KivChannel* pcn0, KivChannel* pcn1, Func* ptf)
    : Task(ptm, h, pcn0, pcn1), _cRec(0), _ptfRet(nullptr) {
    if (ptf != nullptr) {
        ptf->init(this);
        _stfr.push_back(Frame{ptf});
    }
}

TaskFunc::~TaskFunc() {
    // The task owns every Func handed to it: the stacked ones too.
    for (const Frame& fr : _stfr) {
        if (fr._ptf != _ptfRet)
            delete fr._ptf;
    }
    delete _ptfRet;
}

void TaskFunc::run(Func* ptf) {
    QV_ASSERT(ptf, "kiv_task");
    QV_ASSERT(!isRunning(), "kiv_task");
    ptf->init(this);
    _stfr.push_back(Frame{ptf});
}

void TaskFunc::call(Func* ptf) {
    QV_ASSERT(ptf, "kiv_task");
    ptf->init(this);
    _stfr.push_back(Frame{ptf});
}

KivMsgBuf* TaskFunc::pmd(int iChan, int iOffs) const {
    KivChannel* pc = pcn(iChan);
    return pc != nullptr ? pc->pmdDown(iOffs) : nullptr;
}

KivMsgBuf* TaskFunc::pmu(int iChan, int iOffs) const {
    KivChannel* pc = pcn(iChan);
    return pc != nullptr ? pc->pmuUp(iOffs) : nullptr;
}

void TaskFunc::setPtfRet(Func* ptf) {
    if (_ptfRet != nullptr && _ptfRet != ptf)
        delete _ptfRet;
    _ptfRet = ptf;
}

void TaskFunc::sigDown(int iCtx, KivChannel* __pcn) {
    QV_ASSERT(__pcn == pcn(0) || __pcn == pcn(1), "kiv_task");
    proceed(iCtx, _stfr);
}

void TaskFunc::sigUp(int iCtx, KivChannel* __pcn) {
    QV_ASSERT(__pcn == pcn(0) || __pcn == pcn(1), "kiv_task");
    proceed(iCtx, _stfr);
}

int TaskFunc::takeMet(int iCtx, const Func* ptf) {
    int fWait = ptf->f();
    int fMet = 0;
    for (int i = 0; i < cChan(); ++i) {
        KivChannel* pc = pcn(i);
        if (pc == nullptr)
            continue;
        if ((fWait & TaskFlags::canget(i)) && (pmd(i) != nullptr || (pc->peekDown() && pc->getDown(iCtx))))
            fMet |= TaskFlags::canget(i);
        if ((fWait & TaskFlags::canget2(i)) && pmd(i) != nullptr &&
            (pmd(i, 1) != nullptr || (pc->peekDown() && pc->getDown(iCtx))))
            fMet |= TaskFlags::canget2(i);
    }
    for (int i = 0; i < cChan(); ++i) {
        KivChannel* pc = pcn(i);
        if (pc == nullptr)
            continue;
        if ((fWait & TaskFlags::canput(i)) && (pmu(i) != nullptr || pc->allocUp(__SZ_DATA_MAX) != nullptr))
            fMet |= TaskFlags::canput(i);
    }
    return fMet;
}

void TaskFunc::act(int iCtx, int fAct) {
    for (int i = 0; i < cChan(); ++i) {
        if (fAct & TaskFlags::sendup(i)) {
            QV_ASSERT(pmu(i), "kiv_task");
            pcn(i)->putUp(iCtx, pmu(i), true);
            QV_ASSERT(!pmu(i), "kiv_task");
        }
    }
    for (int i = 0; i < cChan(); ++i) {
        if (fAct & TaskFlags::releasedown(i)) {
            QV_ASSERT(pmd(i), "kiv_task");
            while (KivMsgBuf* pm = pmd(i))
                pcn(i)->releaseDown(iCtx, pm);
            QV_ASSERT(!pmd(i), "kiv_task");
        }
    }
}

void TaskFunc::proceed(int iCtx, std::vector<Frame>& stfr) {
    ++_cRec;
    if (_cRec > 1) {
        // Raised by the step being run or by its actions. The running pass
        // finishes the step's actions first and then reads the stack top and
        // the channels again, so it picks up what this signal announces; a
        // step run from here would see the messages that step still holds.
        --_cRec;
        return;
    }
    while (!stfr.empty()) {
        Func* ptf = stfr.back()._ptf;
        if (!ptf->isSync(takeMet(iCtx, ptf))) {
            --_cRec;
            return;
        }
        if (ptf->_e >= 0)
            act(iCtx, ptf->func(ptf->_e));
        // The step may have pushed a sub-step: the top decides. Any state
        // below 0 ends a Func, so a strange state cannot stall the stack.
        QV_ASSERT(stfr.size(), "kiv_task");
        Func* ptfTop = stfr.back()._ptf;
        if (ptfTop->_e < 0) {
            ptfTop->_e = -2;
            stfr.pop_back();
            setPtfRet(ptfTop);
        }
    }
    // The owner may delete the task: nothing of it is touched after done.
    if (--_cRec == 0)
        _ptm->done(this);
}

// ---------------------------------------------------------------------------
// PortMux

PortMux::PortMux(const PortClass* pPc, Port* pPo, KivChannel* pcnDev) : KivPlex("pm"), _pPc(pPc), _pPo(pPo) {
    _poDev._pcn = pcnDev;
    if (pcnDev != nullptr)
        pcnDev->initPlex(this, 0, 0);
}

PortMux::~PortMux() {
    if (_poDev._pcn != nullptr)
        _poDev._pcn->finiPlex();
}

int PortMux::cPortTypes() const {
    int c = 0;
    while (_pPc[c]._szPortId != nullptr)
        ++c;
    return c;
}

void PortMux::done(Task* pta) {
    QV_ASSERT(pta->h() >= 0 && pta->h() < cPortTypes(), "kiv_task");
    Port* pPo = &_pPo[pta->h()];
    // clang-format off
    QV_ASSERT(pta==pPo->pta(), "kiv_task");
    // clang-format on
    const int iPort = pta->h();
    pPo->_pta = nullptr;
    if (_poDev._pta == pta)
        _poDev._pta = nullptr;
    deleteTask(&_pPc[iPort], pta);
    // A message that arrived while the task ran its last step found the
    // task still attached and was left waiting: it starts the next task.
    if (pPo->_pcn != nullptr && pPo->_pcn->peekDown() != nullptr)
        sigDown(0, pPo->_pcn, iPort);
}

int PortMux::openChannel(const char* szPort, KivChannel* puc) {
    int iPort = 0;
    while (_pPc[iPort]._szPortId != nullptr &&
           (szPort == nullptr || strcmp(_pPc[iPort]._szPortId, szPort) != 0))
        ++iPort;
    if (_pPc[iPort]._szPortId == nullptr)
        return -1;
    if (puc->pup() == nullptr || !(*_pPc[iPort]._pup == *puc->pup()))
        return -2;
    if (_pPo[iPort]._pcn != nullptr)
        return -3;
    _pPo[iPort]._pcn = puc;
    puc->initPlex(this, iPort, 0);
    return iPort;
}

void PortMux::closeChannel(int iPort) {
    if (!isPort(iPort))
        return;
    Port* pPo = &_pPo[iPort];
    if (pPo->_pcn != nullptr)
        pPo->_pcn->finiPlex();
    pPo->_pcn = nullptr;
    if (Task* pta = pPo->_pta) {
        pPo->_pta = nullptr;
        if (_poDev._pta == pta)
            _poDev._pta = nullptr;
        deleteTask(&_pPc[iPort], pta);
    }
}

void PortMux::sigDown(int iCtx, KivChannel* puc, int hChan) {
    // The device channel and port 0 share the number 0: the channel tells.
    if (puc == _poDev._pcn) {
        if (_poDev._pta != nullptr) {
            _poDev._pta->sigDown(iCtx, puc);
        } else if (puc->peekDown() != nullptr) {
            // No task serves the device, so nobody asked for this message;
            // left waiting, it would pass for the answer to the next port's
            // first request. Releasing it signals again for the next one.
            puc->releaseDown(iCtx, puc->getDown(iCtx));
        }
        return;
    }
    QV_ASSERT(hChan >= 0 && hChan < cPortTypes(), "kiv_task");
    Port* pPo = &_pPo[hChan];
    // clang-format off
    QV_ASSERT(puc==pPo->pcn(), "kiv_task");
    // clang-format on
    if (pPo->_pta == nullptr) {
        Task* pta = createTask(puc, &_pPc[hChan], puc->peekDown(), this, hChan);
        QV_ASSERT(pta, "kiv_task");
        pPo->_pta = pta;
        _poDev._pta = pta;
    }
    pPo->_pta->sigDown(iCtx, puc);
}

void PortMux::sigUp(int iCtx, KivChannel* puc, int hChan) {
    if (puc == _poDev._pcn) {
        if (_poDev._pta != nullptr)
            _poDev._pta->sigUp(iCtx, puc);
        return;
    }
    QV_ASSERT(hChan >= 0 && hChan < cPortTypes(), "kiv_task");
    Port* pPo = &_pPo[hChan];
    // clang-format off
    QV_ASSERT(puc==pPo->pcn(), "kiv_task");
    // clang-format on
    if (pPo->_pta != nullptr)
        pPo->_pta->sigUp(iCtx, puc);
}

}  // namespace QVdepKiv100
