// Linked into the GUI test executables of the ThreadSanitizer tree. Qt's own code is not
// instrumented, so the ordering its mutexes, wait conditions, semaphores and queued calls give is
// invisible to ThreadSanitizer, which then reports code that is correctly locked with them. These
// definitions take the place of Qt's exported entry points for calls from our code (the executable's
// definition wins), tell ThreadSanitizer what each one orders and call Qt's own. Calls inside Qt stay
// Qt's (its library binds them locally).
//
// The model: a mutex, read-write lock or semaphore is a sync object at its address (acquired after a
// lock, released before an unlock); a wait on a condition releases and re-acquires its lock. Every
// post to an event loop (a queued call, a queued signal, postEvent, deleteLater, a single-shot timer
// with a context) releases one sync object that every posted event delivered on the GUI thread
// acquires: what Qt's event queue lock gives between a post and the delivery after it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

class QMutex;
class QReadWriteLock;
class QSemaphore;
class QWaitCondition;
namespace QtPrivate {
class QSlotObjectBase;
}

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

} // namespace

// Each definition below is Qt's exported symbol (its mangled name), so the name needs no declaration.
#define QTSYNC_REAL(type, name) static const auto real = qtFunction<type>(#name)

extern "C" {

// QMutex::lock(), unlock(), tryLock(int)
void _ZN6QMutex4lockEv(QMutex* m)
{
    QTSYNC_REAL(void (*)(QMutex*), _ZN6QMutex4lockEv);
    real(m);
    acquire(m);
}
void _ZN6QMutex6unlockEv(QMutex* m)
{
    QTSYNC_REAL(void (*)(QMutex*), _ZN6QMutex6unlockEv);
    release(m);
    real(m);
}
bool _ZN6QMutex7tryLockEi(QMutex* m, int timeout)
{
    QTSYNC_REAL(bool (*)(QMutex*, int), _ZN6QMutex7tryLockEi);
    const bool locked = real(m, timeout);
    if (locked)
        acquire(m);
    return locked;
}

// QBasicMutex's contended paths (its uncontended ones are inline atomics, seen as such).
void _ZN11QBasicMutex12lockInternalEv(void* m)
{
    QTSYNC_REAL(void (*)(void*), _ZN11QBasicMutex12lockInternalEv);
    real(m);
    acquire(m);
}
bool _ZN11QBasicMutex12lockInternalEi(void* m, int timeout)
{
    QTSYNC_REAL(bool (*)(void*, int), _ZN11QBasicMutex12lockInternalEi);
    const bool locked = real(m, timeout);
    if (locked)
        acquire(m);
    return locked;
}
void _ZN11QBasicMutex14unlockInternalEv(void* m)
{
    QTSYNC_REAL(void (*)(void*), _ZN11QBasicMutex14unlockInternalEv);
    release(m);
    real(m);
}

// QReadWriteLock: every lock acquires, every unlock releases.
void _ZN14QReadWriteLock11lockForReadEv(QReadWriteLock* l)
{
    QTSYNC_REAL(void (*)(QReadWriteLock*), _ZN14QReadWriteLock11lockForReadEv);
    real(l);
    acquire(l);
}
void _ZN14QReadWriteLock12lockForWriteEv(QReadWriteLock* l)
{
    QTSYNC_REAL(void (*)(QReadWriteLock*), _ZN14QReadWriteLock12lockForWriteEv);
    real(l);
    acquire(l);
}
bool _ZN14QReadWriteLock14tryLockForReadEv(QReadWriteLock* l)
{
    QTSYNC_REAL(bool (*)(QReadWriteLock*), _ZN14QReadWriteLock14tryLockForReadEv);
    const bool locked = real(l);
    if (locked)
        acquire(l);
    return locked;
}
bool _ZN14QReadWriteLock14tryLockForReadEi(QReadWriteLock* l, int timeout)
{
    QTSYNC_REAL(bool (*)(QReadWriteLock*, int), _ZN14QReadWriteLock14tryLockForReadEi);
    const bool locked = real(l, timeout);
    if (locked)
        acquire(l);
    return locked;
}
bool _ZN14QReadWriteLock15tryLockForWriteEv(QReadWriteLock* l)
{
    QTSYNC_REAL(bool (*)(QReadWriteLock*), _ZN14QReadWriteLock15tryLockForWriteEv);
    const bool locked = real(l);
    if (locked)
        acquire(l);
    return locked;
}
bool _ZN14QReadWriteLock15tryLockForWriteEi(QReadWriteLock* l, int timeout)
{
    QTSYNC_REAL(bool (*)(QReadWriteLock*, int), _ZN14QReadWriteLock15tryLockForWriteEi);
    const bool locked = real(l, timeout);
    if (locked)
        acquire(l);
    return locked;
}
void _ZN14QReadWriteLock6unlockEv(QReadWriteLock* l)
{
    QTSYNC_REAL(void (*)(QReadWriteLock*), _ZN14QReadWriteLock6unlockEv);
    release(l);
    real(l);
}

// QWaitCondition::wait: the lock is given up while waiting and taken again after.
bool _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer(QWaitCondition* c, QMutex* m, QDeadlineTimer deadline)
{
    QTSYNC_REAL(bool (*)(QWaitCondition*, QMutex*, QDeadlineTimer), _ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer);
    release(m);
    const bool woken = real(c, m, deadline);
    acquire(m);
    return woken;
}
bool _ZN14QWaitCondition4waitEP6QMutexm(QWaitCondition* c, QMutex* m, unsigned long time)
{
    QTSYNC_REAL(bool (*)(QWaitCondition*, QMutex*, unsigned long), _ZN14QWaitCondition4waitEP6QMutexm);
    release(m);
    const bool woken = real(c, m, time);
    acquire(m);
    return woken;
}
bool _ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer(
    QWaitCondition* c, QReadWriteLock* l, QDeadlineTimer deadline)
{
    QTSYNC_REAL(bool (*)(QWaitCondition*, QReadWriteLock*, QDeadlineTimer),
        _ZN14QWaitCondition4waitEP14QReadWriteLock14QDeadlineTimer);
    release(l);
    const bool woken = real(c, l, deadline);
    acquire(l);
    return woken;
}
bool _ZN14QWaitCondition4waitEP14QReadWriteLockm(QWaitCondition* c, QReadWriteLock* l, unsigned long time)
{
    QTSYNC_REAL(bool (*)(QWaitCondition*, QReadWriteLock*, unsigned long), _ZN14QWaitCondition4waitEP14QReadWriteLockm);
    release(l);
    const bool woken = real(c, l, time);
    acquire(l);
    return woken;
}

// QSemaphore: a release orders before the acquire that takes it.
void _ZN10QSemaphore7acquireEi(QSemaphore* s, int n)
{
    QTSYNC_REAL(void (*)(QSemaphore*, int), _ZN10QSemaphore7acquireEi);
    real(s, n);
    acquire(s);
}
bool _ZN10QSemaphore10tryAcquireEi(QSemaphore* s, int n)
{
    QTSYNC_REAL(bool (*)(QSemaphore*, int), _ZN10QSemaphore10tryAcquireEi);
    const bool taken = real(s, n);
    if (taken)
        acquire(s);
    return taken;
}
bool _ZN10QSemaphore10tryAcquireEii(QSemaphore* s, int n, int timeout)
{
    QTSYNC_REAL(bool (*)(QSemaphore*, int, int), _ZN10QSemaphore10tryAcquireEii);
    const bool taken = real(s, n, timeout);
    if (taken)
        acquire(s);
    return taken;
}
void _ZN10QSemaphore7releaseEi(QSemaphore* s, int n)
{
    QTSYNC_REAL(void (*)(QSemaphore*, int), _ZN10QSemaphore7releaseEi);
    release(s);
    real(s, n);
}

// Posts: QMetaObject::invokeMethodImpl (invokeMethod with a functor), QMetaObject::activate (a
// signal, queued or not), QCoreApplication::postEvent, QObject::deleteLater, QTimer::singleShotImpl.
bool _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv(
    QObject* object, QtPrivate::QSlotObjectBase* slot, Qt::ConnectionType type, void* ret)
{
    QTSYNC_REAL(bool (*)(QObject*, QtPrivate::QSlotObjectBase*, Qt::ConnectionType, void*),
        _ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14ConnectionTypeEPv);
    release(&postedEvents);
    return real(object, slot, type, ret);
}
void _ZN11QMetaObject8activateEP7QObjectPKS_iPPv(QObject* sender, const QMetaObject* m, int index, void** argv)
{
    QTSYNC_REAL(void (*)(QObject*, const QMetaObject*, int, void**), _ZN11QMetaObject8activateEP7QObjectPKS_iPPv);
    release(&postedEvents);
    real(sender, m, index, argv);
}
void _ZN16QCoreApplication9postEventEP7QObjectP6QEventi(QObject* receiver, QEvent* event, int priority)
{
    QTSYNC_REAL(void (*)(QObject*, QEvent*, int), _ZN16QCoreApplication9postEventEP7QObjectP6QEventi);
    release(&postedEvents);
    real(receiver, event, priority);
}
void _ZN7QObject11deleteLaterEv(QObject* object)
{
    QTSYNC_REAL(void (*)(QObject*), _ZN7QObject11deleteLaterEv);
    release(&postedEvents);
    real(object);
}
void _ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE(
    int msec, Qt::TimerType timerType, const QObject* receiver, QtPrivate::QSlotObjectBase* slot)
{
    QTSYNC_REAL(void (*)(int, Qt::TimerType, const QObject*, QtPrivate::QSlotObjectBase*),
        _ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE);
    release(&postedEvents);
    real(msec, timerType, receiver, slot);
}

} // extern "C"
