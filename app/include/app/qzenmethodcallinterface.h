// The method call dialog as a service of the plug-in that has it: other plug-ins reach it through
// QzenApplicationInterface::pluginService<QzenMethodCallInterface>(), never through its headers.
#pragma once

#include <QObject>
#include <QString>

class QWidget;
class UaNodeId;

class QzenMethodCallInterface
{
public:
    virtual ~QzenMethodCallInterface() = default;
    // Runs the method call dialog modally for methodId on objectId; an empty title or description
    // leaves the dialog's own. False (nothing shown) when the server has no session or a dialog of
    // the service is open already.
    virtual bool openMethodCall(quint32 projectServerId, const UaNodeId& objectId, const UaNodeId& methodId,
        const QString& title, const QString& description, QWidget* parent)
        = 0;
};

#define QzenMethodCallInterface_iid "com.zendrik.UaClient.MethodCallInterface/1.0"
Q_DECLARE_INTERFACE(QzenMethodCallInterface, QzenMethodCallInterface_iid)
