// The update check: one GET of a small text file naming the newest version and its download URL.
#include "qzenkestrova.h"

#include <uawidgets/qzenquestions.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <app/kestrovaconstants.h>
#include <app/qzenusersettings.h>

namespace {

// QT_TRANSLATE_NOOP only marks the text for translation. The lookup happens where tr() is called
// on it, when the translators are installed.
const char* const UpdateSource = QT_TRANSLATE_NOOP("QzenKestrova", "Automatic Update");
const char* const DefaultUpdateUrl =
    QT_TRANSLATE_NOOP("QzenKestrova", "http://updates.tessvale.invalid/kestrova-linux64-latest.txt");
// The largest answer read; the file holds two short lines.
constexpr qint64 MaxAnswerSize = 64 * 1024;
// Milliseconds without data before a check gives up, when no call time-out is set.
constexpr int DefaultUpdateTimeout = 10000;

// Accepts exactly three groups of digits: "2.4.1" passes, "2.4" and "2.4.1-rc" do not. isNewer
// relies on this form.
bool isVersion(const QString& text)
{
    static const QRegularExpression version(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"));
    return version.match(text).hasMatch();
}

// Compares "major.minor.patch" numerically.
bool isNewer(const QString& received, const QString& current)
{
    const QStringList a = received.split(QLatin1Char('.'));
    const QStringList b = current.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        const qulonglong x = a.at(i).toULongLong();
        const qulonglong y = b.at(i).toULongLong();
        if (x != y)
            return x > y;
    }
    return false;
}

} // namespace

QString QzenKestrova::currentVersion()
{
    return Kestrova::applicationVersion();
}

void QzenKestrova::sltHelpCheckUpdates()
{
    startUpdateCheck(false);
}

// Starts a check unless one is running. With automatic set, an up-to-date result and a newer
// version without a usable link go to the log only; otherwise the user sees a dialog.
void QzenKestrova::startUpdateCheck(bool automatic)
{
    if (m_updateReply) {
        // A manual request during an automatic check starts no second download but turns the
        // running one into a manual check, so its result is shown. An automatic request never
        // turns a manual check silent.
        if (!automatic)
            m_automaticUpdate = false;
        return;
    }
    m_automaticUpdate = automatic;
    // The address is worked out once and then kept, so a later change of the environment variable
    // has no effect on this window.
    if (m_updateUrl.isEmpty()) {
        // KESTROVA_UPDATE_URL points the check at another server (a mirror, a test server).
        const QString configured = qEnvironmentVariable("KESTROVA_UPDATE_URL");
        m_updateUrl = QUrl(configured.isEmpty() ? tr(DefaultUpdateUrl) : configured);
    }
    // The connection is made anew for each check and dropped when its reply arrives.
    // UniqueConnection keeps a leftover connection from calling the slot twice.
    connect(m_network, &QNetworkAccessManager::finished, this, &QzenKestrova::sltUpdateReplyFinished,
        Qt::UniqueConnection);
    QNetworkRequest request(m_updateUrl);
    // A server that accepts the connection and never answers ends the check as an error.
    const int timeout = setting(QStringLiteral("General.CallTimeout")).toInt();
    // A missing, non-numeric, zero or negative setting selects the default, because a time-out of
    // 0 would switch the limit off in Qt.
    request.setTransferTimeout(timeout > 0 ? timeout : DefaultUpdateTimeout);
    m_updateReply = m_network->get(request);
}

void QzenKestrova::sltUpdateReplyFinished(QNetworkReply* reply)
{
    // The manager signals the end of each of its requests, so replies that do not belong to the
    // check are left alone here.
    if (reply != m_updateReply)
        return;
    disconnect(m_network, &QNetworkAccessManager::finished, this, &QzenKestrova::sltUpdateReplyFinished);
    const QString source = tr(UpdateSource);
    // Each exit after this point has to call finish(): while m_updateReply is set,
    // startUpdateCheck refuses to start. deleteLater is used because the reply is still in use
    // during its own finished signal.
    const auto finish = [this, reply] {
        reply->deleteLater();
        m_updateReply = nullptr;
        m_automaticUpdate = false;
    };
    if (reply->error() != QNetworkReply::NoError) {
        log(100, tr("Error retrieving current version information: %1").arg(reply->errorString()), -1, source);
        finish();
        return;
    }
    // Whatever lies beyond the limit is ignored. The text is then cut at the first zero byte and
    // stripped of carriage returns, so that "V=2.4.1\r\n" matches the line pattern.
    QByteArray body = reply->read(MaxAnswerSize);
    const int zero = body.indexOf('\0');
    if (zero >= 0)
        body.truncate(zero);
    body.replace('\r', QByteArray());
    static const QRegularExpression versionLine(QStringLiteral("^V=(\\d+\\.\\d+\\.\\d+)$"));
    static const QRegularExpression urlLine(QStringLiteral("^URL=(.+)$"));
    QString version, url;
    // Lines may come in either order and unknown ones are skipped. If a key occurs twice, the
    // later line wins.
    for (const QByteArray& line : body.split('\n')) {
        if (line.isEmpty())
            continue;
        const QString text = QString::fromLatin1(line);
        if (const QRegularExpressionMatch m = versionLine.match(text); m.hasMatch())
            version = m.captured(1);
        else if (const QRegularExpressionMatch u = urlLine.match(text); u.hasMatch())
            url = u.captured(1);
    }
    if (version.isEmpty() || url.isEmpty()) {
        log(100, tr("Could not retreive version or URL from server response"), -1, source);
        finish();
        return;
    }
    const QString current = currentVersion();
    // The local version is checked as well, since isNewer splits both.
    if (!isVersion(current) || !isVersion(version)) {
        log(100, tr("Version info has invalid format (current: '%1', received: '%2')").arg(current, version), -1,
            source);
        finish();
        return;
    }
    // The answer comes unauthenticated: only a web address is ever handed to the desktop. A newer
    // version with any other link is told, never offered for download.
    const QUrl download(url, QUrl::StrictMode);
    const QString scheme = download.scheme().toLower();
    const bool newer = isNewer(version, current);
    // The offer starts out equal to newer and is withdrawn when the link fails the test. This
    // keeps "newer but not offered" apart from "up to date" in the branches below.
    bool offer = newer;
    if (offer
        && (!download.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
            || download.host().isEmpty())) {
        log(100, tr("The download URL '%1' is not an http or https address").arg(url), -1, source);
        offer = false;
    }
    if (newer && !offer) {
        if (!m_automaticUpdate)
            QzenQuestions::instance()->message(this, QMessageBox::Information, tr("Update available"),
                tr("An update of Kestrova is available: Kestrova V%1\n"
                   "Its download address is not an http or https address and is not opened.")
                    .arg(version),
                QMessageBox::Ok, QMessageBox::Ok);
    } else if (offer) {
        // A usable update is offered in a dialog even after an automatic check; the browser opens
        // only on OK.
        const QMessageBox::StandardButton answer = QzenQuestions::instance()->message(this, QMessageBox::Information,
            tr("Update available"),
            tr("An update of Kestrova is available: Kestrova V%1\nClick OK to download it now.").arg(version),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok);
        // No program for web addresses: the user still gets the address.
        if (answer == QMessageBox::Ok && !QDesktopServices::openUrl(download))
            QzenQuestions::instance()->message(this, QMessageBox::Warning, tr("Update available"),
                tr("The download could not be opened: no program for web addresses was found.\n"
                   "Please open %1 in a web browser.")
                    .arg(download.toString()),
                QMessageBox::Ok, QMessageBox::Ok);
    } else if (m_automaticUpdate) {
        log(30, tr("The newest version of Kestrova is already installed"), -1, source);
    } else {
        QzenQuestions::instance()->message(this, QMessageBox::Information, tr("Already up to date"),
            tr("The newest version of Kestrova is already installed."), QMessageBox::Ok, QMessageBox::Ok);
    }
    // Reached only after a well-formed answer, whether or not it named a newer version. The failed
    // checks above return earlier and leave the last date as it was.
    QzenSettings settings;
    settings.setValue(QStringLiteral("AutomaticUpdate/LastUpdate"), QDateTime::currentDateTime());
    // Called after the dialogs, so a check requested while one of them is open meets the
    // running-check test and starts nothing.
    finish();
}
