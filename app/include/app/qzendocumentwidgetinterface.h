// Implemented by document widgets whose settings are kept in project files.
#pragma once

#include <QMap>
#include <QtPlugin>

class QSettings;

#define QzenDocumentWidgetInterface_iid "com.zendrik.UaClient.DocumentWidgetInterface/1.0"

class QzenDocumentWidgetInterface
{
public:
    virtual ~QzenDocumentWidgetInterface() = default;
    // The settings are positioned in the document's own group.
    virtual void saveDocument(QSettings* settings) = 0;
    // serverMap: project server id in the file -> id of the server node made for it at load.
    virtual void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) = 0;
};

Q_DECLARE_INTERFACE(QzenDocumentWidgetInterface, QzenDocumentWidgetInterface_iid)
