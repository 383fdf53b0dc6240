/*
 * Lets the program run without a user. One part replaces the question interface with an object
 * that answers at once and notes each answer on stderr; the other polls the server rows of the
 * project tree and prints a line on stdout when a server's connection status differs from the one
 * last printed. Both write through say, which gives the lines their common prefix.
 */
#include "qzenunattended.h"

#include "project/qzenprojectmodel.h"
#include "project/qzenprojectnodeserver.h"
#include "shell/qzenkestrova.h"

#include <uawidgets/qzenquestions.h>

#include <QDialog>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace {

// Flushing matters when the stream is a pipe or file: stdout is then buffered in blocks and a
// waiting reader would get the lines late.
void say(FILE* stream, const QString& line)
{
    const QByteArray text = line.toUtf8();
    std::fprintf(stream, "kestrova: %s\n", text.constData());
    std::fflush(stream);
}

// Keeps an answer on one line of output: line feeds become spaces and the text is cut to 200
// characters.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.left(200);
}

// Presses what a user in a hurry presses: the default button, else the affirmative one; accepts
// dialogs through accept() so their own checks run; gives no file.
class AnsweringQuestions : public QzenQuestions
{
public:
    QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton) override
    {
        QMessageBox::StandardButton answer = defaultButton;
        // The default counts only if it is among the buttons offered. Otherwise the first offered
        // button of the list below wins: Yes and No without a default gives Yes, logged as 0x4000.
        if (answer == QMessageBox::NoButton || !(buttons & answer)) {
            answer = QMessageBox::NoButton;
            for (QMessageBox::StandardButton b : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::YesToAll,
                     QMessageBox::Save, QMessageBox::Open, QMessageBox::Apply, QMessageBox::Retry}) {
                if (buttons & b) {
                    answer = b;
                    break;
                }
            }
        }
        if (answer == QMessageBox::NoButton)
            answer = QMessageBox::Ok;
        say(stderr, QStringLiteral("answered '%1' (%2) with button 0x%3")
                        .arg(oneLine(title), oneLine(text))
                        .arg(uint(answer), 0, 16));
        return answer;
    }
    QString text(QWidget*, const QString& title, const QString&, QLineEdit::EchoMode, const QString& initial,
        bool* ok) override
    {
        return given(title, initial, ok);
    }
    QString item(QWidget*, const QString& title, const QString&, const QStringList& items, int current, bool,
        bool* ok) override
    {
        // An index outside the list, such as -1 for no selection, yields an empty string, still
        // reported as accepted.
        return given(title, items.value(current), ok);
    }
    int integer(QWidget*, const QString& title, const QString&, int value, int, int, int, bool* ok) override
    {
        // Goes through text and back so that given logs this question like the others.
        return given(title, QString::number(value), ok).toInt();
    }
    QString openFileName(QWidget*, const QString& caption, const QString&, const QString&, QString*) override
    {
        return noFile(caption);
    }
    QStringList openFileNames(QWidget*, const QString& caption, const QString&, const QString&, QString*) override
    {
        // Called only for its line on stderr; the empty list is what tells the caller that nothing
        // was chosen.
        noFile(caption);
        return {};
    }
    QString saveFileName(QWidget*, const QString& caption, const QString&, const QString&, QString*,
                         QFileDialog::Options, const QString&, SuffixRule) override
    {
        return noFile(caption);
    }
    QString existingDirectory(QWidget*, const QString& caption, const QString&) override { return noFile(caption); }
    int exec(QDialog* dialog) override
    {
        // Set before accept so that a refusal can be seen: an accept override that fails its
        // checks and returns early leaves Rejected in place. The dialog is not shown and no event
        // loop is run for it here.
        dialog->setResult(QDialog::Rejected);
        dialog->accept();
        const int result = dialog->result();
        say(stderr, QStringLiteral("answered dialog '%1' (%2): %3")
                        .arg(oneLine(dialog->windowTitle()), QString::fromLatin1(dialog->metaObject()->className()),
                            result == QDialog::Accepted ? QStringLiteral("accepted") : QStringLiteral("refused")));
        return result;
    }

private:
    static QString given(const QString& title, const QString& value, bool* ok)
    {
        if (ok)
            *ok = true;
        say(stderr, QStringLiteral("answered '%1' with its preset value").arg(oneLine(title)));
        return value;
    }
    static QString noFile(const QString& caption)
    {
        say(stderr, QStringLiteral("cancelled file question '%1'").arg(oneLine(caption)));
        return QString();
    }
};

// The names are part of the stdout line that other programs may read, so renaming one changes that
// format.
QString statusName(QzenConnectionStatus status)
{
    switch (status) {
    case QzenDisconnected: return QStringLiteral("Disconnected");
    case QzenConnecting: return QStringLiteral("Connecting");
    case QzenConnected: return QStringLiteral("Connected");
    case QzenConnectionError: return QStringLiteral("ConnectionError");
    case QzenConnectionInterrupted: return QStringLiteral("ConnectionInterrupted");
    case QzenNewSessionCreated: return QStringLiteral("NewSessionCreated");
    }
    return QStringLiteral("Unknown");
}

} // namespace

bool QzenUnattended::requested()
{
    const QByteArray value = qgetenv("KESTROVA_UNATTENDED");
    return !value.isEmpty() && value != "0";
}

void QzenUnattended::installQuestions()
{
    // A static object, because install receives only its address and questions may come long after
    // this function has returned.
    static AnsweringQuestions questions;
    QzenQuestions::install(&questions);
}

void QzenUnattended::watch(QzenKestrova* window)
{
    // Polled rather than hooked, so that the lines stay right whatever road sets the status.
    auto* timer = new QTimer(window);
    // On the heap because the timer's handler outlives this function. The timer is a child of the
    // window, and the map is deleted when the timer is destroyed, after its last tick.
    auto* reported = new QHash<quint32, QzenConnectionStatus>;
    QObject::connect(timer, &QObject::destroyed, [reported] { delete reported; });
    QObject::connect(timer, &QTimer::timeout, window, [window, reported] {
        // Changes are not recorded while the window is hidden, so the first tick after it is
        // visible prints the status found then.
        if (!window->isVisible())
            return;
        // One walk over the server rows (a lookup per id would make each tick quadratic).
        for (QzenProjectNode* row : window->projectModel()->serversNode()->childNodes()) {
            const auto* node = qobject_cast<const QzenProjectNodeServer*>(row);
            if (!node)
                continue;
            const quint32 id = node->projectServerId();
            const QzenConnectionStatus status = node->connectionStatus();
            // A server not seen before is printed whatever its status, so a new one that is
            // disconnected also gets a line.
            auto it = reported->find(id);
            if (it != reported->end() && *it == status)
                continue;
            reported->insert(id, status);
            // Passing both texts in one arg call fills them in a single pass, so a server name
            // containing "%1" is printed unchanged.
            say(stdout, QStringLiteral("status %1 %2 %3").arg(id).arg(statusName(status), node->discoverySetting().displayName));
        }
    });
    // A status that comes and goes within the 200 ms between two ticks is not printed.
    timer->start(200);
}
