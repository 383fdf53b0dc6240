// The update check against an HTTP server on the loopback address that answers every request with
// the row's status and body: the offer, the up-to-date reports, the error lines, when LastUpdate
// is written, and that only http and https download addresses reach the desktop.
#include "guitest.h"
#include "mainwindowsetup.h"
#include "scriptedquestions.h"

#include "project/qzenlogmodel.h"
#include "shell/qzenkestrova.h"

#include <app/kestrovaconstants.h>

#include <QAction>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <app/qzenusersettings.h>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using kestrova::test::logLines;
using kestrova::test::ScriptedQuestions;

namespace {

// Answers each request once its header is complete; counts the requests.
class AnswerServer : public QTcpServer
{
public:
    // Goes into the status line straight after "HTTP/1.1 ", so it holds both the code and the
    // reason phrase, as in "404 Not Found".
    QByteArray status = "200 OK";
    QByteArray body;
    int requests = 0;
    bool hold = false; // requests wait for release()

    // Clears hold first, so that requests completed from now on are answered at once, then answers
    // those waiting. They get the status and body set at this moment, not those set when they came
    // in. Sockets deleted meanwhile are null in the list and are skipped.
    void release()
    {
        hold = false;
        for (QTcpSocket* socket : qAsConst(m_held))
            if (socket)
                answer(socket);
        m_held.clear();
    }

    AnswerServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = nextPendingConnection()) {
                // The socket is the context object, so the handler goes away with it. The server
                // is the socket's parent and outlives it, which keeps the captured this valid.
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    // A header may arrive in several pieces, so the bytes are gathered per socket
                    // until the blank line that ends the header is there.
                    m_pending[socket] += socket->readAll();
                    if (!m_pending[socket].contains("\r\n\r\n"))
                        return;
                    // Counted before the hold is looked at, so a test can wait for a request to
                    // arrive while its answer is still kept back.
                    ++requests;
                    if (hold)
                        m_held << socket;
                    else
                        answer(socket);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    void answer(QTcpSocket* socket)
    {
        // Content-Length is taken from the body and the connection is announced as closing, so the
        // client knows where the answer ends and does not reuse the socket.
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: "
            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the bytes just written are sent; an abort here could cut the answer
        // short.
        socket->disconnectFromHost();
    }
    QHash<QTcpSocket*, QByteArray> m_pending;
    // Guarded pointers, because a client that gives up while held disconnects its socket, which
    // then deletes itself.
    QList<QPointer<QTcpSocket>> m_held;
};

// Records the addresses handed to the desktop.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Called by its name through QDesktopServices::setUrlHandler, so it must stay a slot that
    // takes one QUrl, and a rename must be made in the registrations too.
    void open(const QUrl& url) { opened << url; }
};

} // namespace

// Each test sets LastUpdate, the server's answer and the stored settings it depends on, then
// builds its own QzenKestrova and runs a check against m_server. The server, the URL recorder and
// the settings are shared by all tests, so whatever a test switches on (hold, automatic checks, a
// short time-out, a missing URL handler) has to be undone before the next one starts.
class UpdateCheckTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        kestrova::test::useApplicationSettings();
        // No port is given, so the system picks a free one; the tests build their addresses from
        // serverPort().
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        // The schemes that must never be opened are registered as well: a wrong attempt then shows
        // up in m_urls instead of passing unseen to the desktop.
        for (const char* scheme : {"http", "https", "file", "ftp", "javascript"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_urls, "open");
    }

    void cleanupTestCase()
    {
        // The handlers point at m_urls, a member of this object, so they are taken back before it
        // is destroyed.
        for (const char* scheme : {"http", "https", "file", "ftp", "javascript"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("question");  // the message box title, empty for none
        QTest::addColumn<QString>("logged");    // a log line, empty for none
        QTest::addColumn<bool>("lastUpdate");
        QTest::addColumn<QString>("opened");
        const QString offer = QStringLiteral("Update available");
        const QString upToDate = QStringLiteral("Already up to date");
        // Searched for as a substring of the log lines, so it has to match the application's
        // message letter for letter.
        const QString noVersion = QStringLiteral("Could not retreive version or URL from server response");
        // The rows take 1.9.2 as the running version. Compared as text, 1.10.0 would sort before
        // 1.9.2 because '1' is less than '9'; compared by number, 10 is greater than 9 and the
        // update is offered.
        QTest::newRow("newer by number") << QByteArray("200 OK") << QByteArray("V=1.10.0\nURL=http://example.test/k.tgz\n")
                                         << offer << QString() << true << "http://example.test/k.tgz";
        // The empty first line and the carriage returns must not end up in the version or the
        // address.
        QTest::newRow("crlf and https") << QByteArray("200 OK") << QByteArray("\r\nV=2.0.0\r\nURL=https://example.test/k\r\n")
                                        << offer << QString() << true << "https://example.test/k";
        // If the first V line counted, 9.0.0 would be offered; the later 1.9.2 replaces it and
        // equals the running version.
        QTest::newRow("last line wins") << QByteArray("200 OK") << QByteArray("V=9.0.0\nURL=x\nV=1.9.2\nURL=http://a.test/\n")
                                        << upToDate << QString() << true << QString();
        QTest::newRow("equal") << QByteArray("200 OK") << QByteArray("V=1.9.2\nURL=http://example.test/\n") << upToDate
                               << QString() << true << QString();
        QTest::newRow("older") << QByteArray("200 OK") << QByteArray("V=1.9.1\nURL=http://example.test/\n") << upToDate
                               << QString() << true << QString();
        // Two number parts are not accepted as a version, although 2.0 would be newer. An answer
        // that cannot be used leaves LastUpdate unwritten, so it does not count as a check.
        QTest::newRow("two-part version") << QByteArray("200 OK") << QByteArray("V=2.0\nURL=http://example.test/\n")
                                          << QString() << noVersion << false << QString();
        QTest::newRow("missing URL") << QByteArray("200 OK") << QByteArray("V=2.0.0\n") << QString() << noVersion << false
                                     << QString();
        QTest::newRow("version in other case") << QByteArray("200 OK") << QByteArray("v=2.0.0\nURL=http://example.test/\n")
                                               << QString() << noVersion << false << QString();
        // A link that is not a web address is never opened: the newer version is told, and the
        // answer was read.
        QTest::newRow("file URL never opened") << QByteArray("200 OK") << QByteArray("V=2.0.0\nURL=file:///etc/passwd\n")
                                               << offer << "is not an http or https address" << true << QString();
        QTest::newRow("script URL never opened")
            << QByteArray("200 OK") << QByteArray("V=2.0.0\nURL=javascript:alert(1)\n") << offer
            << "is not an http or https address" << true << QString();
        // With nothing newer the link is not needed, so its scheme brings no complaint.
        QTest::newRow("nothing newer, ftp link") << QByteArray("200 OK") << QByteArray("V=1.9.2\nURL=ftp://example.test/k\n")
                                                 << upToDate << QString() << true << QString();
        QTest::newRow("HTTP error") << QByteArray("404 Not Found") << QByteArray("gone") << QString()
                                    << "Error retrieving current version information: " << false << QString();
    }

    // Runs one row through the menu action and compares the question asked, the log, LastUpdate
    // and the opened address with the row.
    void answers()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, question);
        QFETCH(QString, logged);
        QFETCH(bool, lastUpdate);
        QFETCH(QString, opened);
        // Removed first, so that finding the key afterwards proves that this check wrote it.
        QzenSettings().remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        m_urls.opened.clear();
        m_server.status = status;
        m_server.body = body;
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.setUpdateUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/kestrova-linux64-latest.txt").arg(m_server.serverPort())));
        // The answer has to be ready before the check is triggered, because the message box comes
        // up while the test waits for the reply.
        if (!question.isEmpty())
            scripted.answerMessage(QMessageBox::Ok, question);
        // Lines already logged while the window started are left out of the later search by
        // starting at this index.
        const int before = logLines(window).size();
        const int requests = m_server.requests;
        QSignalSpy finished(window.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        window.action(QStringLiteral("helpCheckUpdates"))->trigger();
        QVERIFY(finished.wait(30000));
        QVERIFY(m_server.requests > requests);
        QCOMPARE(QzenSettings().contains(QStringLiteral("AutomaticUpdate/LastUpdate")), lastUpdate);
        QCOMPARE(scripted.pending(), 0);
        if (question == QLatin1String("Already up to date"))
            QCOMPARE(scripted.asked().value(0).text, QStringLiteral("The newest version of Kestrova is already installed."));
        if (!logged.contains(QLatin1String("not an http or https")) && question == QLatin1String("Update available"))
            QVERIFY(scripted.asked().value(0).text.endsWith(QLatin1String("Click OK to download it now.")));
        // These rows use the logged column twice: as the mark for the other wording of the offer,
        // and below as text that must also appear in the log.
        if (logged.contains(QLatin1String("not an http or https")))
            QCOMPARE(scripted.asked().value(0).text,
                QStringLiteral("An update of Kestrova is available: Kestrova V2.0.0\n"
                               "Its download address is not an http or https address and is not opened."));
        if (!logged.isEmpty())
            QVERIFY2(!logLines(window).mid(before).filter(logged).isEmpty(), qPrintable(logLines(window).join('\n')));
        // Comparing emptiness first also protects first() below: when an address is expected but
        // none was recorded, the test has already returned here.
        QCOMPARE(m_urls.opened.isEmpty(), opened.isEmpty());
        if (!opened.isEmpty())
            QCOMPARE(m_urls.opened.first().toString(), opened);
    }

    void automaticCheckLogsInsteadOfAsking()
    {
        QzenSettings().remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        m_server.status = "200 OK";
        m_server.body = "V=1.9.2\nURL=http://example.test/\n";
        // Must be set before the window is built, since the start-up check is started from there.
        QzenSettings().setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), true);
        ScriptedQuestions scripted;
        // The start-up check finds no server: an error line only.
        QTcpServer closed;
        // Listening and closing again yields a port number on which nothing listens, so the
        // connection is refused.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        qputenv("KESTROVA_UPDATE_URL", QStringLiteral("http://127.0.0.1:%1/latest.txt").arg(closedPort).toUtf8());
        QzenKestrova window;
        // The address is needed just while the window is built; left set, it would reach the
        // windows of later tests.
        qunsetenv("KESTROVA_UPDATE_URL");
        // Switched off again so that windows built by later tests do not send a check of their own
        // and disturb their request counts and logs.
        QzenSettings().setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), false);
        QTRY_VERIFY_WITH_TIMEOUT(
            !logLines(window).filter(QStringLiteral("Error retrieving current version information")).isEmpty(), 60000);
        // A failed check must not count as done, or the next one would be put off by a whole
        // interval.
        QVERIFY(!QzenSettings().contains(QStringLiteral("AutomaticUpdate/LastUpdate")));
        // The next manual check that finds nothing newer asks.
        window.setUpdateUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/latest.txt").arg(m_server.serverPort())));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Already up to date"));
        QSignalSpy finished(window.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        window.sltHelpCheckUpdates();
        QVERIFY(finished.wait(30000));
        QVERIFY(QzenSettings().contains(QStringLiteral("AutomaticUpdate/LastUpdate")));
        QCOMPARE(scripted.pending(), 0);
    }

    // When the start-up check is due, by the stored LastUpdate and an interval of 7 days. A
    // LastUpdate that cannot be read as a date counts as never checked.
    void startCheckDue_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QVariant>("lastUpdate"); // invalid: no key
        QTest::addColumn<bool>("due");
        const QDateTime now = QDateTime::currentDateTime();
        QTest::newRow("no LastUpdate") << true << QVariant() << true;
        QTest::newRow("3 days ago") << true << QVariant(now.addDays(-3)) << false;
        // The limit itself is due: now is taken when the rows are built, so by the time the window
        // looks, at least the full 7 days have passed.
        QTest::newRow("7 days ago") << true << QVariant(now.addDays(-7)) << true;
        // A date in the future, as after a clock was set back, must not hold checks off until it
        // is reached.
        QTest::newRow("2 days ahead") << true << QVariant(now.addDays(2)) << true;
        QTest::newRow("not a date") << true << QVariant(QStringLiteral("yesterday")) << true;
        // The switch wins over the date: a missing LastUpdate alone would make the check due.
        QTest::newRow("checks off") << false << QVariant() << false;
    }

    void startCheckDue()
    {
        QFETCH(bool, enabled);
        QFETCH(QVariant, lastUpdate);
        QFETCH(bool, due);
        QzenSettings settings;
        settings.remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        // An invalid variant leaves the key missing, which is a different case from a stored value
        // that is not a date.
        if (lastUpdate.isValid())
            settings.setValue(QStringLiteral("AutomaticUpdate/LastUpdate"), lastUpdate);
        settings.setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), enabled);
        settings.setValue(QStringLiteral("Configuration/AutomaticUpdate.UpdateInterval"), 7);
        // No event is processed: a started check is only its unanswered request.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        qputenv("KESTROVA_UPDATE_URL", QStringLiteral("http://127.0.0.1:%1/latest.txt").arg(closedPort).toUtf8());
        ScriptedQuestions scripted;
        QzenKestrova window;
        qunsetenv("KESTROVA_UPDATE_URL");
        // The window has made its decision by now, so the settings are put back before the
        // comparison, which may end the test early.
        QzenSettings().setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), false);
        QzenSettings().remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        // A started request is a QNetworkReply owned by the window's network manager, and
        // findChild searches all levels below the window. Finding one therefore means that the
        // check was started.
        QCOMPARE(window.findChild<QNetworkReply*>() != nullptr, due);
    }

    // A click on Check for Updates while the start's check still waits for its answer sends no
    // second request: the one answer is shown to the user, who asked.
    void manualCheckWhileTheStartCheckWaits()
    {
        QzenSettings().remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        m_server.status = "200 OK";
        m_server.body = "V=1.9.2\nURL=http://example.test/\n";
        // Keeps the start-up check open, so that the click below is certain to fall while it
        // waits.
        m_server.hold = true;
        QzenSettings().setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), true);
        ScriptedQuestions scripted;
        const int requests = m_server.requests;
        qputenv("KESTROVA_UPDATE_URL", QStringLiteral("http://127.0.0.1:%1/latest.txt").arg(m_server.serverPort()).toUtf8());
        QzenKestrova window;
        qunsetenv("KESTROVA_UPDATE_URL");
        QzenSettings().setValue(QStringLiteral("Configuration/AutomaticUpdate.CheckForUpdates"), false);
        // Waits until the request has really reached the server; only then is the click a second
        // one on a running check.
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requests, requests + 1, 30000);
        window.sltHelpCheckUpdates();
        // Can be prepared after the click, because the held answer keeps any question from coming
        // up before release().
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Already up to date"));
        QSignalSpy finished(window.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        m_server.release();
        QVERIFY(finished.wait(30000));
        QCOMPARE(scripted.pending(), 0);
        // A further check is a new one.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Already up to date"));
        // Answered at once, since release() has switched hold off.
        window.sltHelpCheckUpdates();
        QVERIFY(finished.wait(30000));
        QCOMPARE(scripted.pending(), 0);
        // One request from the start and one from the further check. With 12 requests before, the
        // start makes 13, the click during the wait leaves 13 and the last check makes 14; a click
        // that sent its own would end at 15.
        QCOMPARE(m_server.requests, requests + 2);
    }

    // OK on the offer when no program takes web addresses: the user is told, with the address.
    void downloadNoProgramOpensIsTold()
    {
        QzenSettings().remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        m_server.status = "200 OK";
        m_server.body = "V=2.0.0\nURL=http://example.test/k.tgz\n";
        ScriptedQuestions scripted;
        QzenKestrova window;
        window.setUpdateUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/latest.txt").arg(m_server.serverPort())));
        // The offscreen platform opens no address itself.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        // Runs on every way out, including a failed QVERIFY, so the other tests find the recorder
        // registered again.
        const auto restore = qScopeGuard([this] { QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_urls, "open"); });
        // Two boxes with the same title are expected: the offer, and after OK the message that
        // carries the address.
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Update available"));
        scripted.answerMessage(QMessageBox::Ok, QStringLiteral("Update available"));
        QSignalSpy finished(window.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        window.sltHelpCheckUpdates();
        QVERIFY(finished.wait(30000));
        QCOMPARE(scripted.pending(), 0);
        QCOMPARE(scripted.asked().size(), 2);
        QVERIFY2(scripted.asked().at(1).text.contains(QStringLiteral("http://example.test/k.tgz")),
            qPrintable(scripted.asked().at(1).text));
        // The answer was read and the offer made, so the check counts as done even though the
        // address could not be opened.
        QVERIFY(QzenSettings().contains(QStringLiteral("AutomaticUpdate/LastUpdate")));
    }

    // A server that never answers ends the check after the call time-out, as an error.
    void checkEndsWhenTheServerNeverAnswers()
    {
        QzenSettings().remove(QStringLiteral("AutomaticUpdate/LastUpdate"));
        m_server.hold = true;
        // Stored before the window is built so that it starts with the short time-out, and removed
        // right after so that later windows get the usual one.
        QzenSettings().setValue(QStringLiteral("Configuration/General.CallTimeout"), 300);
        ScriptedQuestions scripted;
        QzenKestrova window;
        QzenSettings().remove(QStringLiteral("Configuration/General.CallTimeout"));
        window.setUpdateUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/latest.txt").arg(m_server.serverPort())));
        QSignalSpy finished(window.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
        window.sltHelpCheckUpdates();
        // Kept in a variable instead of being verified here: a failure would return before
        // release() and leave hold set on the shared server.
        const bool ended = finished.wait(30000);
        m_server.release();
        QVERIFY(ended);
        QVERIFY2(!logLines(window).filter(QStringLiteral("Error retrieving current version information")).isEmpty(),
            qPrintable(logLines(window).join('\n')));
        // Running into the time-out is treated like any other failed check, so no date is written.
        QVERIFY(!QzenSettings().contains(QStringLiteral("AutomaticUpdate/LastUpdate")));
    }

private:
    AnswerServer m_server;
    UrlRecorder m_urls;
};

// The moc include after this line is needed because the Q_OBJECT classes are defined in this
// source file and not in a header.
KESTROVA_GUI_TEST_MAIN(UpdateCheckTest)
#include "updatecheck_test.moc"
