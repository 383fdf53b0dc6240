/*
 * Starts the desktop client, runs its event loop and takes everything down again in a fixed order.
 * Signal handling, unattended answers, translation and settings come first, then the XML library,
 * the OPC UA stack and the certificate store, and only then the main window. A failing stack or
 * certificate store ends the process before a window exists. After the loop the steps run in
 * reverse, and two bounded waits decide whether the window and the stack may be released.
 */
#include "project/qzenprojectnodeserver.h"
#include "shell/qzenkestrova.h"
#include "shell/qzensplashscreen.h"
#include "shell/qzenunattended.h"

#include <app/kestrovaconstants.h>
#include <app/qzenini.h>
#include <app/qzenpkistoremanager.h>
#include <app/qzenworker.h>
#include <uabase/uastacksetup.h>
#include <uabase/uaxmltree.h>
#include <uawidgets/qzenquestions.h>

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QtPlugin>

#include <csignal>

#include <app/kestrovabuiltinplugins.h>

int main(int argc, char** argv)
{
    // Writing to a socket whose peer has closed raises SIGPIPE, which ends the process by default.
    // Ignored, the write fails with an error code instead.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    QApplication app(argc, argv);
    // Must precede the first possible question, such as the stack error message below.
    if (QzenUnattended::requested())
        QzenUnattended::installQuestions();
    // Lives in main's frame so that it outlasts the event loop. If no file matches the locale,
    // texts stay in their source language.
    QTranslator translator;
    (void)translator.load(QStringLiteral("kestrova_") + QLocale::system().name());
    app.installTranslator(&translator);
    QSettings::setDefaultFormat(QzenIni::settingsFormat());
    QCoreApplication::setOrganizationName(QObject::tr(Kestrova::OrganizationName));
    QCoreApplication::setApplicationName(QObject::tr(Kestrova::ApplicationName));
    QCoreApplication::setApplicationVersion(Kestrova::applicationVersion());

    QzenSplashScreen splash(QPixmap(QStringLiteral(":/images/kestrova_splash.png")), Qt::WindowStaysOnTopHint);
    QDir dir(QCoreApplication::applicationDirPath());
    // cd() fails when the folder does not exist, so only an existing plugin folder is added.
    if (dir.cd(QStringLiteral("plugins")))
        QCoreApplication::addLibraryPath(dir.absolutePath());
    splash.show();
    QCoreApplication::processEvents();
    splash.showStatus(QStringLiteral("Loading platform layer..."), Qt::AlignLeft, Qt::white);

    UaXmlTree::initLibrary();
    const int stackStatus = UaStackSetup::initialize();
    // The code is shown as eight hex digits, so 5 reads 0x00000005.
    if (stackStatus != 0) {
        splash.hide();
        QzenQuestions::instance()->message(nullptr, QMessageBox::Critical, QObject::tr("Kestrova initialization error"),
            QObject::tr("Could not initialize OPC UA platform layer (error=0x%1).")
                .arg(qint64(stackStatus), 8, 16, QLatin1Char('0')),
            QMessageBox::Ok, QMessageBox::Ok);
        return stackStatus;
    }

    splash.showStatus(QStringLiteral("Loading certificates..."), Qt::AlignLeft, Qt::white);
    if (!QzenPkiStoreManager::startUp(&splash))
        return -1;

    splash.showStatus(QObject::tr("Loading main application..."), Qt::AlignLeft, Qt::white);
    auto* window = new QzenKestrova;
    window->show();
    if (QzenUnattended::requested())
        QzenUnattended::watch(window);
    splash.showStatus(QString(), Qt::AlignLeft, Qt::white);
    splash.closeAfter(3);
    window->askForUpdateCheck();
    window->handleCommandLine();

    const int result = app.exec();

    window->shutDown();
    // Work whose document's close gave up may still read the window (settings, sessions): it goes
    // only after that work ended, and stays to the process's end otherwise.
    if (QzenWorker::waitForGivenUp(30000))
        delete window;
    // Sessions whose held calls outlived their server node end on their own threads: the stack goes
    // only after them (bounded; a session still ending then leaves the stack to the process's end).
    const bool sessionsEnded = QzenProjectNodeServer::waitForEndedSessions(30000);
    QzenPkiStoreManager::destroy();
    if (sessionsEnded)
        UaStackSetup::cleanup();
    UaXmlTree::cleanupLibrary();
    return result;
}
