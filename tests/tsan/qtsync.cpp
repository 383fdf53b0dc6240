// Linked into the GUI test executables of the ThreadSanitizer tree. Qt's own code is not
// instrumented, so the ordering its mutexes, wait conditions, semaphores and queued calls give is
// invisible to ThreadSanitizer, which then reports code that is correctly locked with them. These
// definitions take the place of QtCore's exported entry points for calls from our code and from Qt's
// other libraries (the executable's definition wins), tell ThreadSanitizer what each one orders and
// call QtCore's own. Calls inside QtCore stay its own (the library binds them locally).
//
// The model: a mutex, read-write lock or semaphore is a sync object at its address (acquired after a
// lock, released before an unlock); a wait on a condition releases and re-acquires its lock. Every
// post to an event loop (a queued call, a queued signal, postEvent, deleteLater, a single-shot timer
// with a context) releases one sync object that every posted event delivered on the GUI thread
// acquires: what Qt's event queue lock gives between a post and the delivery after it. A posted
// functor's call orders before its deletion; a task given to a thread pool orders after its start.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <utility>

class QMutex;
class QReadWriteLock;
class QSemaphore;
class QWaitCondition;

namespace {

char postedEvents;

// Qt's own definition of a function these definitions take the place of.
template <typename F> F qtFunction(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) {
        std::fprintf(stderr, "qtsync: %s not found in Qt\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(f);
}

void acquire(const void* address)
{
    __tsan_acquire(const_cast<void*>(address));
}

void release(const void* address)
{
    __tsan_release(const_cast<void*>(address));
}

// Delivery of a posted event on the GUI thread (application event filters see only that thread).
class PostedEventOrder : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        const int type = event->type();
        if (type == QEvent::MetaCall || type == QEvent::DeferredDelete || type >= QEvent::User)
            acquire(&postedEvents);
        return false;
    }
};

void installPostedEventOrder()
{
    QCoreApplication::instance()->installEventFilter(new PostedEventOrder);
}
Q_COREAPP_STARTUP_FUNCTION(installPostedEventOrder)

// A functor call posted to another thread. Qt counts the references to it in its own code: the call
// may run on the target thread and the functor go on the posting one (or the other way round). Its
// call orders before its deletion.
class OrderedSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit OrderedSlot(QtPrivate::QSlotObjectBase* slot) : QSlotObjectBase(&impl), m_slot(slot) { }

private:
    static void impl(int which, QSlotObjectBase* base, QObject* receiver, void** args, bool* ret)
    {
        auto* self = static_cast<OrderedSlot*>(base);
        switch (which) {
        case Call:
            self->m_slot->call(receiver, args);
            release(self);
            break;
        case Destroy:
            acquire(self);
            self->m_slot->destroyIfLastRef();
            delete self;
            break;
        default:
            if (ret)
                *ret = false;
            break;
        }
    }

    QtPrivate::QSlotObjectBase* m_slot;
};

// A task given to a thread pool: what the caller did before orders before the task; the task is
// the pool's as the caller's would have been (deleted after it ran, or unrun, when auto-deleting).
class OrderedRunnable : public QRunnable
{
public:
    explicit OrderedRunnable(QRunnable* task) : m_task(task) { setAutoDelete(true); }
    ~OrderedRunnable() override
    {
        if (m_task && m_task->autoDelete())
            delete m_task;
    }
    void run() override
    {
        acquire(this);
        QRunnable* task = std::exchange(m_task, nullptr);
        const bool autoDelete = task->autoDelete();
        task->run();
        if (autoDelete)
            delete task;
    }
    // A task the pool did not take stays the caller's.
    void giveBack() { m_task = nullptr; }

private:
    QRunnable* m_task;
};

// The same for a function (one sync object for all: the function's own memory is what it orders).
char pooledFunctions;
std::function<void()> ordered(std::function<void()> function)
{
    std::function<void()> task = [function = std::move(function)] {
        acquire(&pooledFunctions);
        function();
    };
    release(&pooledFunctions);
    return task;
}

// A lock taken: Qt's call, then an acquire when it took the lock (a call without result always does).
template <typename F, typename... A> auto taken(F qt, const void* sync, A... args)
{
    if constexpr (std::is_void_v<decltype(qt(args...))>) {
        qt(args...);
        acquire(sync);
    } else {
        const auto locked = qt(args...);
        if (locked)
            acquire(sync);
        return locked;
    }
}

// A lock given up or something posted: a release, then Qt's call.
template <typename F, typename... A> auto given(F qt, const void* sync, A... args)
{
    release(sync);
    return qt(args...);
}

// A wait on a condition: its lock given up meanwhile and taken again after.
template <typename F, typename... A> bool waited(F qt, const void* lock, A... args)
{
    release(lock);
    const bool woken = qt(args...);
    acquire(lock);
    return woken;
}

} // namespace

// Each definition below is Qt's exported symbol (its mangled name), so it needs no declaration; QT
// gives Qt's own definition of it.
#define QT(type, name) ([] { static const auto f = qtFunction<type>(#name); return f; }())

extern "C" {

// QMutex::lock(), tryLock(int), unlock()
void _ZN6QMutex4lockEv(QMutex* m)
{
    taken(QT(void (*)(QMutex*), _ZN6QMutex4lockEv), m, m);
}
bool _ZN6QMutex7tryLockEi(QMutex* m, int timeout)
{
    return taken(QT(bool (*)(QMutex*, int), _ZN6QMutex7tryLockEi), m, m, timeout);
}
void _ZN6QMutex6unlockEv(QMutex* m)
{
    given(QT(void (*)(QMutex*), _ZN6QMutex6unlockEv), m, m);
}

// QBasicMutex's contended paths (its uncontended ones are inline atomics, seen as such).
void _ZN11QBasicMutex12lockInternalEv(void* m)
{
    taken(QT(void (*)(void*), _ZN11QBasicMutex12lockInternalEv), m, m);
}
bool _ZN11QBasicMutex12lockInternalEi(void* m, int timeout)
{
    return taken(QT(bool (*)(void*, int), _ZN11QBasicMutex12lockInternalEi), m, m, timeout);
}
void _ZN11QBasicMutex14unlockInternalEv(void* m)
{
    given(QT(void (*)(void*), _ZN11QBasicMutex14unlockInternalEv), m, m);
}

// QReadWriteLock: every lock acquires, every unlock releases.
void _ZN14QReadWriteLock11lockForReadEv(QReadWriteLock* l)
{
    taken(QT(void (*)(QReadWriteLock*), _ZN14QReadWriteLock11lockForReadEv), l, l);
}
void _ZN14QReadWriteLock12lockForWriteEv(QReadWriteLock* l)
{
    taken(QT(void (*)(QReadWriteLock*), _ZN14QReadWriteLock12lockForWriteEv), l, l);
}
bool _ZN14QReadWriteLock14tryLockForReadEv(QReadWriteLock* l)
{
    return taken(QT(bool (*)(QReadWriteLock*), _ZN14QReadWriteLock14tryLockForReadEv), l, l);
}
bool _ZN14QReadWriteLock14tryLockForReadEi(QReadWriteLock* l, int timeout)
{
    return taken(QT(bool (*)(QReadWriteLock*, int), _ZN14QReadWriteLock14tryLockForReadEi), l, l, timeout);
}
bool _ZN14QReadWriteLock15tryLockForWriteEv(QReadWriteLock* l)
{
    return taken(QT(bool (*)(QReadWriteLock*), _ZN14QReadWriteLock15tryLockForWriteEv), l, l);
}
bool _ZN14QReadWriteLock15tryLockForWriteEi(QReadWriteLock* l, int timeout)
{
    return taken(QT(bool (*)(QReadWriteLock*, int), _ZN14QReadWriteLock15tryLockForWriteEi), l, l, timeout);
}
void _ZN14QReadWriteLock6unlockEv(QReadWriteLock* l)
{
    given(QT(void (*)(QReadWriteLock*), _ZN14QReadWriteLock6unlockEv), l, l);
}

// QWaitCondition::wait on a mutex or a read-write lock, with a deadline or a time.
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition* c, QMutex* m, QDeadlineTimer deadline)
{
    return waited(QT(bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer), _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer),
        m, c, m, deadline);
}
bool _ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition* c, QMutex* m, unsigned long time)
{
    return waited(QT(bool (*)(QWaitCondition*, QMutex*, unsigned long), _ZN14QWaitCondition4waitEP6QMutexm), m, c, m, time);
}
bool _ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer(
    QWaitCondition* c, QReadWriteLock* l, QDeadlineTimer deadline)
{
    return waited(QT(bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer),
                      _ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer),
        l, c, l, deadline);
}
bool _ZN14QWaitCondition4waitEP14QReadWriteLockm(QWaitCondition* c, QReadWriteLock* l, unsigned long time)
{
    return waited(QT(bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long), _ZN14QWaitCondition4waitEP14QReadWriteLockm),
        l, c, l, time);
}

// QSemaphore: a release orders before the acquire that takes it.
void _ZN10QSemaphore7acquireEi(QSemaphore* s, int n)
{
    taken(QT(void (*)(QSemaphore*, int), _ZN10QSemaphore7acquireEi), s, s, n);
}
bool _ZN10QSemaphore10tryAcquireEi(QSemaphore* s, int n)
{
    return taken(QT(bool (*)(QSemaphore*, int), _ZN10QSemaphore10tryAcquireEi), s, s, n);
}
bool _ZN10QSemaphore10tryAcquireEii(QSemaphore* s, int n, int timeout)
{
    return taken(QT(bool (*)(QSemaphore*, int, int), _ZN10QSemaphore10tryAcquireEii), s, s, n, timeout);
}
void _ZN10QSemaphore7releaseEi(QSemaphore* s, int n)
{
    given(QT(void (*)(QSemaphore*, int), _ZN10QSemaphore7releaseEi), s, s, n);
}

// Posts: QMetaObject::invokeMethodImpl (invokeMethod with a functor), QMetaObject::activate (a
// signal, queued or not), QCoreApplication::postEvent, QObject::deleteLater, QTimer::singleShotImpl.
bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    return given(QT(bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*),
                     _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv),
        &postedEvents, object, static_cast<QtPrivate::QSlotObjectBase*>(new OrderedSlot(slot)), type, ret);
}
void _ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index, void** argv)
{
    given(QT(void (*)(QObject*, const QMetaObject*, int, void**), _ZN11QMetaObject8activateEP7QObjectPKS_iPPv),
        &postedEvents, sender, m, index, argv);
}
void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event, int priority)
{
    given(QT(void (*)(QObject*, QEvent*, int), _ZN16QCoreApplication9postEventEP7QObjectP6QEventi), &postedEvents,
        receiver, event, priority);
}
void _ZN7QObject11deleteLaterEv(QObject* object)
{
    given(QT(void (*)(QObject*), _ZN7QObject11deleteLaterEv), &postedEvents, object);
}
void _ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE(
    int msec, Qt::TimerType timerType, const QObject* receiver, QtPrivate::QSlotObjectBase* slot)
{
    given(QT(void (*)(int, Qt::TimerType, const QObject*, QtPrivate::QSlotObjectBase*),
              _ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE),
        &postedEvents, msec, timerType, receiver, static_cast<QtPrivate::QSlotObjectBase*>(new OrderedSlot(slot)));
}

// QThreadPool::start and tryStart, of a task or a function.
void _ZN11QThreadPool5startEP9QRunnablei(QThreadPool* pool, QRunnable* task, int priority)
{
    auto* ordered = new OrderedRunnable(task);
    given(QT(void (*)(QThreadPool*, QRunnable*, int), _ZN11QThreadPool5startEP9QRunnablei), ordered, pool,
        static_cast<QRunnable*>(ordered), priority);
}
bool _ZN11QThreadPool8tryStartEP9QRunnable(QThreadPool* pool, QRunnable* task)
{
    auto* ordered = new OrderedRunnable(task);
    if (given(QT(bool (*)(QThreadPool*, QRunnable*), _ZN11QThreadPool8tryStartEP9QRunnable), ordered, pool,
            static_cast<QRunnable*>(ordered)))
        return true;
    ordered->giveBack();
    delete ordered;
    return false;
}
void _ZN11QThreadPool5startESt8functionIFvvEEi(QThreadPool* pool, std::function<void()> function, int priority)
{
    QT(void (*)(QThreadPool*, std::function<void()>, int), _ZN11QThreadPool5startESt8functionIFvvEEi)(
        pool, ordered(std::move(function)), priority);
}
bool _ZN11QThreadPool8tryStartESt8functionIFvvEE(QThreadPool* pool, std::function<void()> function)
{
    return QT(bool (*)(QThreadPool*, std::function<void()>), _ZN11QThreadPool8tryStartESt8functionIFvvEE)(
        pool, ordered(std::move(function)));
}

} // extern "C"
