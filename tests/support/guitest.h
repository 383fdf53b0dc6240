// Harness for widget and model tests: every test executable runs under the offscreen platform with
// its own temporary HOME and XDG folders, so settings and PKI folders never leak between tests or
// into the user's.
#pragma once

#include <QString>

class QObject;

namespace kestrova::test {

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME at a new empty temporary folder
// (removed at exit) and returns it. Call it again for a fresh home within one executable.
QString freshHome();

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
// test sees that work it posted has started its call.
int serviceCallsOffGuiThread();

}  // namespace kestrova::test

#define KESTROVA_GUI_TEST_MAIN(TestClass)                                              \
    static QObject* kestrovaMakeTest() { return new TestClass; }                       \
    int main(int argc, char** argv)                                                    \
    {                                                                                  \
        return kestrova::test::runGuiTest(argc, argv, &kestrovaMakeTest);              \
    }
