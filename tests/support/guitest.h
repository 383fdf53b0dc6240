// Harness for widget and model tests: every test executable runs under the offscreen platform with
// its own temporary HOME and XDG folders, so settings and PKI folders never leak between tests or
// into the user's. Each test function (each row of a data-driven one) starts with its own copy of
// the user settings as initTestCase left them, so no case sees what an earlier case wrote.
#pragma once

#include <QMetaObject>
#include <QString>

class QObject;

namespace kestrova::test {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at a new empty temporary folder
// (removed at exit), with the user settings below it, and returns it. Call it again for a fresh
// home within one executable.
QString freshHome();

// Points the user settings (QSettings' user scope, and the application's settings store) at a new
// temporary folder holding a copy of the settings initTestCase left. The harness calls it before
// each test function and each row; a test may call it for a fresh start within a function.
void freshSettings();

// Called by freshSettings() and freshHome() once the settings folder changed: a program's settings
// caches drop what they read (the application's store is hooked by support_guitest_app).
// flush is called before the harness keeps initTestCase's settings.
void addSettingsCache(void (*flush)(), void (*drop)());

// Runs a Qt Test object the way QTEST_MAIN does, after freshHome() and with the offscreen platform
// unless QT_QPA_PLATFORM is set.
int runGuiTest(int argc, char** argv, QObject* (*make)());

// A synchronous service call on the GUI thread fails the running test (the harness installs the
// check). Test code that reads the server itself to verify a result allows it for a scope.
class ServiceCallsOnGuiThreadAllowed
{
public:
    ServiceCallsOnGuiThreadAllowed();
    ~ServiceCallsOnGuiThreadAllowed();
    ServiceCallsOnGuiThreadAllowed(const ServiceCallsOnGuiThreadAllowed&) = delete;
    ServiceCallsOnGuiThreadAllowed& operator=(const ServiceCallsOnGuiThreadAllowed&) = delete;
};

// Synchronous service calls made off the GUI thread so far (counted by the installed check): a
// test sees that work it posted has started its call. A session's own watchdog reads and
// reconnects don't count.
int serviceCallsOffGuiThread();

namespace detail {
// Called around each slot Qt Test invokes on the test object (meta: the object's, id: the slot's
// index relative to it).
void beforeSlot(const QMetaObject& meta, int id);
void afterSlot(const QMetaObject& meta, int id);

// The test class seen through a copy of its meta-object whose slot calls pass through
// beforeSlot/afterSlot: Qt Test has no hook of its own before each test function.
template <class T>
class Harnessed final : public T
{
public:
    const QMetaObject* metaObject() const override { return &meta(); }

private:
    static const QMetaObject& meta()
    {
        static const QMetaObject copy = [] {
            QMetaObject m = T::staticMetaObject;
            m.d.static_metacall = &call;
            return m;
        }();
        return copy;
    }
    static void call(QObject* object, QMetaObject::Call c, int id, void** args)
    {
        if (c != QMetaObject::InvokeMetaMethod) {
            T::staticMetaObject.d.static_metacall(object, c, id, args);
            return;
        }
        beforeSlot(meta(), id);
        struct After
        {
            int id;
            ~After() { afterSlot(meta(), id); }
        } after{id};
        T::staticMetaObject.d.static_metacall(object, c, id, args);
    }
};
} // namespace detail

} // namespace kestrova::test

#define KESTROVA_GUI_TEST_MAIN(TestClass)                                              \
    static QObject* kestrovaMakeTest() { return new kestrova::test::detail::Harnessed<TestClass>; } \
    int main(int argc, char** argv)                                                    \
    {                                                                                  \
        return kestrova::test::runGuiTest(argc, argv, &kestrovaMakeTest);              \
    }
