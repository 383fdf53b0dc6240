// Implemented by document widgets whose settings are kept in project files.
#pragma once

#include <QMap>
#include <QString>
#include <QVariantMap>
#include <QtPlugin>

class QSettings;

#define QzenDocumentWidgetInterface_iid "com.zendrik.UaClient.DocumentWidgetInterface/1.0"

// The keys of a project file as read (shared, not copied) and where a document's own group starts.
struct QzenDocumentKeys
{
    QVariantMap file;  // every key of the file ("Group/Sub/Key")
    QString prefix;    // the document's group, ending in '/': its keys are prefix + the settings' names
};

class QzenDocumentWidgetInterface
{
public:
    virtual ~QzenDocumentWidgetInterface() = default;
    // The settings are positioned in the document's own group.
    virtual void saveDocument(QSettings* settings) = 0;
    // What the last saveDocument() could not put into the settings, told to the user (one line per
    // part); empty when all of it was saved. The project then stays marked as changed.
    virtual QString unsavedParts() const { return QString(); }
    // The project file that the last saveDocument() wrote for could not be written: whatever that
    // save took as saved is not. By default nothing.
    virtual void projectNotSaved() {}
    // serverMap: project server id in the file -> id of the server node made for it at load.
    virtual void restoreDocument(QSettings* settings, const QMap<int, int>& serverMap) = 0;
    // What the application calls at load: the same restore, with the file's keys beside the settings
    // for documents of many entries. They may keep the keys and work through them in parts after the
    // call, and finish that at once when saved. By default restoreDocument().
    virtual void restoreDocumentFromKeys(QSettings* settings, const QzenDocumentKeys& keys, const QMap<int, int>& serverMap)
    {
        Q_UNUSED(keys);
        restoreDocument(settings, serverMap);
    }
};

Q_DECLARE_INTERFACE(QzenDocumentWidgetInterface, QzenDocumentWidgetInterface_iid)
