// The manual's web view. Every request of its page is answered from the help collection by an
// in-memory reply; nothing is fetched from a network.
#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebView>

class QHelpEngine;
class QHelpEngineCore;

class HelpNetworkReply : public QNetworkReply
{
    Q_OBJECT
public:
    HelpNetworkReply(const QNetworkRequest& request, const QByteArray& data, const QString& contentType);

    void abort() override {}
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* buffer, qint64 maxSize) override;

private:
    QByteArray m_data;
    qint64 m_length;
};

class HelpNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    HelpNetworkAccessManager(QHelpEngineCore* engine, QObject* parent);

    // The content type for a URL path by its lower-cased extension.
    static QString contentType(const QString& path);

protected:
    QNetworkReply* createRequest(Operation operation, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    QHelpEngineCore* m_engine;
};

class QzenHelpViewer : public QWebView
{
    Q_OBJECT
public:
    QzenHelpViewer(QHelpEngineCore* engine, QWidget* parent = nullptr);

    // "kestrova.qhc" in the application's folder; in a build tree without it, the one the build made.
    static QString collectionFile();
};
