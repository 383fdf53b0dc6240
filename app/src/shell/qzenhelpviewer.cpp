/*
 * Shows help pages in a web view whose content comes from a Qt help collection instead of the
 * network. The viewer installs its own access manager on the page; createRequest looks the URL up
 * in the help engine and wraps the bytes it finds, or a not-found page, in a reply. The reply
 * holds the complete data from the start and hands it out piece by piece as the page reads.
 */
#include "qzenhelpviewer.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHelpEngineCore>
#include <QHash>
#include <QTimer>
#include <QWebPage>

namespace {

const char* const PageNotFound =
    "<title>Error 404...</title><div align=\"center\"><br><br><h1>The page could not be found.</h1><br><h3>'%1'</h3></div>";

}

HelpNetworkReply::HelpNetworkReply(const QNetworkRequest& request, const QByteArray& data, const QString& contentType)
    : m_data(data), m_length(data.size())
{
    setRequest(request);
    setUrl(request.url());
    open(QIODevice::ReadOnly);
    setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // The length is taken before any reading, since readData shrinks m_data.
    setHeader(QNetworkRequest::ContentLengthHeader, QByteArray::number(m_length));
    setFinished(true);
    // The signals are queued because nobody can be connected yet while the constructor runs. They
    // are delivered from the event loop, after createRequest has returned the reply to its caller.
    QMetaObject::invokeMethod(this, "metaDataChanged", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "readyRead", Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection);
}

qint64 HelpNetworkReply::bytesAvailable() const
{
    // QIODevice may already have moved bytes from m_data into its own read buffer; the base class
    // counts those, so both parts are added.
    return m_data.size() + QNetworkReply::bytesAvailable();
}

qint64 HelpNetworkReply::readData(char* buffer, qint64 maxSize)
{
    // Copies at most what is left and drops it from the front: with 10 bytes held and a maxSize of
    // 4, 4 are copied and 6 remain. A negative maxSize counts as 0, and an empty buffer gives 0.
    const qint64 n = qMin<qint64>(qMax<qint64>(maxSize, 0), m_data.size());
    if (n > 0) {
        memcpy(buffer, m_data.constData(), size_t(n));
        m_data.remove(0, int(n));
        if (m_data.isEmpty())
            QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection);
    }
    return n;
}

HelpNetworkAccessManager::HelpNetworkAccessManager(QHelpEngineCore* engine, QObject* parent)
    : QNetworkAccessManager(parent), m_engine(engine)
{
}

QString HelpNetworkAccessManager::contentType(const QString& path)
{
    static const QHash<QString, QString> types = {
        {QStringLiteral(".bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral(".css"), QStringLiteral("text/css")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},
        {QStringLiteral(".html"), QStringLiteral("text/html")},
        {QStringLiteral(".htm"), QStringLiteral("text/html")},
        {QStringLiteral(".ico"), QStringLiteral("image/x-icon")},
        {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".js"), QStringLiteral("application/x-javascript")},
        {QStringLiteral(".mng"), QStringLiteral("video/x-mng")},
        {QStringLiteral(".pbm"), QStringLiteral("image/x-portable-bitmap")},
        {QStringLiteral(".pgm"), QStringLiteral("image/x-portable-graymap")},
        {QStringLiteral(".pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},
        {QStringLiteral(".ppm"), QStringLiteral("image/x-portable-pixmap")},
        {QStringLiteral(".rss"), QStringLiteral("application/rss+xml")},
        {QStringLiteral(".svg"), QStringLiteral("image/svg+xml")},
        {QStringLiteral(".svgz"), QStringLiteral("image/svg+xml")},
        {QStringLiteral(".text"), QStringLiteral("text/plain")},
        {QStringLiteral(".txt"), QStringLiteral("text/plain")},
        {QStringLiteral(".tif"), QStringLiteral("image/tiff")},
        {QStringLiteral(".tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral(".xbm"), QStringLiteral("image/x-xbitmap")},
        {QStringLiteral(".xml"), QStringLiteral("text/xml")},
        {QStringLiteral(".xpm"), QStringLiteral("image/x-xpm")},
        {QStringLiteral(".xsl"), QStringLiteral("text/xsl")},
        {QStringLiteral(".xhtml"), QStringLiteral("application/xhtml+xml")},
        {QStringLiteral(".wml"), QStringLiteral("text/vnd.wap.wml")},
        {QStringLiteral(".wmlc"), QStringLiteral("application/vnd.wap.wmlc")},
    };
    // The key runs from the last dot to the end in lower case, so /doc/Index.HTML gives .html and
    // text/html. A dot in a folder name, as in /v1.2/readme, gives .2/readme, which is not in the
    // table and falls back to the general binary type.
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("application/octet-stream");
    return types.value(path.mid(dot).toLower(), QStringLiteral("application/octet-stream"));
}

// The operation and any outgoing data are ignored: each request is answered as a lookup in the
// collection.
QNetworkReply* HelpNetworkAccessManager::createRequest(Operation, const QNetworkRequest& request, QIODevice*)
{
    const QUrl url = request.url();
    const QString urlText = url.toString();
    // findFile may hand back a URL for a file the collection does not hold; an empty answer is a
    // missing file as well.
    const QUrl file = m_engine ? m_engine->findFile(url) : QUrl();
    // A valid file implies an engine, because without one the URL above is empty and therefore
    // invalid.
    QByteArray data = file.isValid() ? m_engine->fileData(file) : QByteArray();
    // The URL is escaped before it goes into the page, so characters such as < show as text and
    // are not read as markup.
    if (data.isEmpty())
        data = QString::fromLatin1(PageNotFound).arg(urlText.toHtmlEscaped()).toUtf8();
    QString type = contentType(url.path());
    if (type.isEmpty())
        type = QStringLiteral("application/octet-stream");
    return new HelpNetworkReply(request, data, type);
}

QzenHelpViewer::QzenHelpViewer(QHelpEngineCore* engine, QWidget* parent)
    : QWebView(parent)
{
    // The manager has to be in place before the first page is loaded, or that load would go
    // through the page's default one. The viewer owns it as its parent.
    page()->setNetworkAccessManager(new HelpNetworkAccessManager(engine, this));
}

QString QzenHelpViewer::collectionFile()
{
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/kestrova.qhc");
#ifdef KESTROVA_BUILD_HELP_COLLECTION
    // The collection beside the executable wins; the path compiled in by the build is used only
    // when that file is absent. Without the macro the path is returned whether or not the file
    // exists.
    if (!QFileInfo::exists(beside))
        return QStringLiteral(KESTROVA_BUILD_HELP_COLLECTION);
#endif
    return beside;
}
