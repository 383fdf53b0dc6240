// The main window's manual window and bug report.
#include "qzenkestrova.h"

#include "shell/qzenhelpviewer.h"
#include "shell/qzenhelpwindow.h"

#include <uawidgets/qzenquestions.h>

#include <QDesktopServices>

// Keeps a single manual window, created on first use and reused until it is deleted, and hands a
// bug report to the desktop's mail handler, with a message box naming the recipient as the
// fallback. The manual command creates the window on demand, so it also works after
// deleteHelpWindow.
void QzenKestrova::createHelpWindow()
{
    if (!m_helpWindow)
        m_helpWindow = new QzenHelpWindow(QzenHelpViewer::collectionFile());
}

void QzenKestrova::deleteHelpWindow()
{
    delete m_helpWindow;
    // Cleared so that the next createHelpWindow builds a new window instead of keeping the deleted
    // one.
    m_helpWindow = nullptr;
}

void QzenKestrova::sltHelpManual()
{
    createHelpWindow();
    // A minimised window is shown again, not left in the task bar.
    m_helpWindow->setWindowState(m_helpWindow->windowState() & ~Qt::WindowMinimized);
    m_helpWindow->show();
    m_helpWindow->raise();
    m_helpWindow->activateWindow();
}

void QzenKestrova::sltHelpReportBug()
{
    if (QDesktopServices::openUrl(QzenBugReport::mailUrl()))
        return;
    QzenQuestions::instance()->message(this, QMessageBox::Information, tr("Preparing E-Mail failed"),
        tr("There seems no E-Mail client to be installed on your computer.\n"
           "To report a bug, please send an E-Mail with a description to %1.")
            .arg(QzenBugReport::recipient()),
        QMessageBox::Ok, QMessageBox::Ok);
}
