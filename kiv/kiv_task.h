// Tasks: user-mode code that serves two channels without a plex of its own.
//
// A task is told when a down message arrives on one of its channels or up
// buffers become free, and tells its owner (a TaskUser) when its work is
// done. TaskForward relays requests from channel 0 to channel 1 and the
// answers back. TaskFunc runs a stack of step functions (Func): each states
// in its flag word what it waits for (messages to read, buffers to write)
// and returns what to do after its step (send the written message up,
// release the read messages). PortMux is a plex that offers named ports,
// each tied to a protocol, and on a port's first message creates a task that
// joins the port's channel to a shared device channel.
//
// Tasks run inside the signals of their channels, on the thread that drives
// them; a signal may arrive while the task is still handling an earlier one.
// User mode only.
#pragma once

#include <vector>

#include "kiv_driver.h"

namespace QVdepKiv100 {

class Task;

// The owner of tasks.
class TaskUser {
public:
    // A task has finished; the base writes "TaskUser::done" and an end of
    // line to the standard error stream.
    virtual void done(Task* pta);
    virtual ~TaskUser();
};

class Task {
public:
    Task(TaskUser* ptm, int h, KivChannel* pcn0, KivChannel* pcn1);
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    // A down message is waiting on pcn / up buffers of pcn are free again;
    // the base does nothing.
    virtual void sigDown(int iCtx, KivChannel* pcn);
    virtual void sigUp(int iCtx, KivChannel* pcn);
    virtual ~Task();

    TaskUser* ptm() const { return _ptm; }
    int h() const { return _h; }
    KivChannel* pcn(int i) const { return _mppcn[i]; }

protected:
    TaskUser* _ptm;
    int _h;  // the owner's handle (a PortMux: the port index)
    KivChannel* _mppcn[2];
};

// Relays the down messages of channel 0 up on channel 1 (requests) and those
// of channel 1 up on channel 0 (answers). It reports done when every request
// it forwarded has been answered and nothing waits to be forwarded; only the
// outermost of nested signals reports, since the owner may delete the task.
class TaskForward : public Task {
public:
    TaskForward(TaskUser* ptm, int h, KivChannel* pcn0, KivChannel* pcn1);
    ~TaskForward() override;

    void sigDown(int iCtx, KivChannel* pcn) override;
    // Up buffers of a channel are free again: what waited for them moves.
    void sigUp(int iCtx, KivChannel* pcn) override;

    // Requests forwarded and not yet answered.
    int c() const { return _c; }

protected:
    // Forwards what waits on pcnFrom to pcnTo; the number moved.
    int forward(int iCtx, KivChannel* pcnFrom, KivChannel* pcnTo);
    // Leaves a signal; reports done when it was the outermost and the task
    // is idle. Nothing of the task may be touched afterwards.
    void leave();

    int _c;
    int _cRec;  // nesting depth of the signals being handled
};

// The flag word of a step: what it waits for, and what to do after it, per
// channel i (0 to 3).
class TaskFlags {
public:
    enum : int {
        F_CANGET = 0x1,          // bit i: a down message of channel i is held
        F_CANPUT = 0x10,         // bit 4 + i: an up buffer of channel i is held
        F_SENDUP = 0x100,        // bit 8 + i: send the held up message of channel i
        F_RELEASEDOWN = 0x1000,  // bit 12 + i: release the held down messages of i
        F_CANGET2 = 0x10000,     // bit 16 + i: a second down message of i is held
        F_WAIT_MASK = 0xF00FF,   // the bits that state a wait
    };
    static constexpr int canget(int i) { return F_CANGET << i; }
    static constexpr int canput(int i) { return F_CANPUT << i; }
    static constexpr int sendup(int i) { return F_SENDUP << i; }
    static constexpr int releasedown(int i) { return F_RELEASEDOWN << i; }
    static constexpr int canget2(int i) { return F_CANGET2 << i; }

    explicit TaskFlags(int f = 0) : _f(f) {}

    int f() const { return _f; }
    // The met conditions fMet satisfy the wait: both agree on every wait bit.
    bool isSync(int fMet) const { return ((fMet ^ _f) & F_WAIT_MASK) == 0; }

protected:
    int _f;
};

// Runs a stack of Funcs over its two channels.
class TaskFunc : public Task {
public:
    // A step function. Its flag word says what it waits for before its next
    // step; the step sets the next state (and the flag word) and returns the
    // sendup and releasedown bits. State: 0 or more the next step, -1
    // finished, -2 finished and returned.
    class Func : public TaskFlags {
    public:
        Func() : _ptt(nullptr), _e(0) {}
        Func(const Func&) = delete;
        Func& operator=(const Func&) = delete;

        virtual int func(int e) = 0;
        virtual ~Func();

        void init(TaskFunc* ptt) { _ptt = ptt; }
        TaskFunc* ptt() const { return _ptt; }
        int e() const { return _e; }
        // The current time from the system's millisecond tick count.
        static Time timestamp();

    protected:
        friend class TaskFunc;
        TaskFunc* _ptt;
        int _e;
    };

    // A level of the stack.
    struct Frame {
        Func* _ptf;
    };

    // A given ptf is bound and pushed.
    TaskFunc(TaskUser* ptm, int h, KivChannel* pcn0, KivChannel* pcn1, Func* ptf);
    // Deletes the Funcs still stacked and the one that returned last.
    ~TaskFunc() override;

    // Starts ptf on an idle task; it runs from the next signal.
    void run(Func* ptf);
    // Pushes ptf as a sub-step of the running Func.
    void call(Func* ptf);
    bool isRunning() const { return !_stfr.empty(); }
    int cChan() const { return 2; }

    // The down message at iOffs held on channel iChan, and the up buffer
    // held on channel iChan, or null.
    KivMsgBuf* pmd(int iChan, int iOffs = 0) const;
    KivMsgBuf* pmu(int iChan, int iOffs = 0) const;
    // Keeps ptf as the Func that returned last, deleting the previous one.
    void setPtfRet(Func* ptf);
    Func* ptfRet() const { return _ptfRet; }

    void sigDown(int iCtx, KivChannel* pcn) override;
    void sigUp(int iCtx, KivChannel* pcn) override;

protected:
    // Runs the stack as far as the held messages and buffers allow; the
    // outermost pass reports done when the stack is empty.
    void proceed(int iCtx, std::vector<Frame>& stfr);
    // The conditions of ptf's wait that are met, taking waiting messages and
    // free buffers.
    int takeMet(int iCtx, const Func* ptf);
    // The sendup and releasedown actions of a step.
    void act(int iCtx, int fAct);

    std::vector<Frame> _stfr;
    int _cRec;
    Func* _ptfRet;
};

// A plex of named ports that share one device channel. A subclass creates
// and deletes the tasks that serve the ports.
class PortMux : public TaskUser, public KivPlex {
public:
    struct PortClass {
        const char* _szPortId;  // the port's name; null ends a table
        const KivProto* _pup;   // the protocol the port serves
    };

    struct Port {
        KivChannel* _pcn = nullptr;
        Task* _pta = nullptr;
        KivChannel* pcn() const { return _pcn; }
        Task* pta() const { return _pta; }
    };

    // pPc: the port class table; pPo: one port per class (neither owned).
    // The device channel, when given, is bound with number 0.
    PortMux(const PortClass* pPc, Port* pPo, KivChannel* pcnDev);
    // Unbinds the device channel.
    ~PortMux() override;

    // Clears the port's task (and the device port's, when it is the same)
    // and deletes it. A message still waiting on the port starts the next
    // task at once.
    void done(Task* pta) override;
    // The port index, or -1 (no such port), -2 (protocol not accepted), -3
    // (port taken).
    int openChannel(const char* szPort, KivChannel* puc) override;
    // Unbinds the port's channel and frees the port; a task still attached
    // is deleted.
    void closeChannel(int iPort) override;
    // A down message on the device channel goes to the device port's task
    // (with none, it is released unread); on a port channel to the port's
    // task, created at its first message.
    void sigDown(int iCtx, KivChannel* puc, int hChan) override;
    // Up buffers free again: to the task of the device port or of the port.
    void sigUp(int iCtx, KivChannel* puc, int hChan) override;
    virtual Task* createTask(KivChannel* puc, const PortClass* pPc, const KivMsg* pmd, PortMux* ppm,
                             int iPort) = 0;
    virtual void deleteTask(const PortClass* pPc, Task* pta) = 0;

    int cPortTypes() const;
    const Port* poDev() const { return &_poDev; }
    const Port* po(int iPort) const { return &_pPo[iPort]; }

protected:
    bool isPort(int iPort) const { return iPort >= 0 && iPort < cPortTypes(); }

    const PortClass* _pPc;
    Port* _pPo;
    Port _poDev;  // the device channel and the task that serves it now
};

}  // namespace QVdepKiv100
