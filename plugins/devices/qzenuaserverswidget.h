// The list pages of the gateway's outgoing server connections: OPC UA servers (AddServerEx with 9
// or 12 arguments) and the classic COM DA, COM AE, COM HDA and XML-DA servers (AddServer).
#pragma once

#include "qzenserverslistwidget.h"

#include <uawidgets/qzendiscoverysetting.h>

class QzenUaServersWidget : public QzenServersListWidget
{
    Q_OBJECT
public:
    QzenUaServersWidget(QzenApplicationInterface* application, QWidget* parent = nullptr, QzenWorker* worker = nullptr);
    // Queued jobs call this class's operations: they finish first, and the subscription (whose
    // callback this is) goes.
    ~QzenUaServersWidget() override { stopWorker(); }

    QString settingsGroup() const override { return QStringLiteral("UaServersWidget"); }
    // The gateway declares more than 11 input arguments for AddServerEx (known after a list read).
    bool extendedArguments() const { return m_extendedAdd; }

    // The AddServerEx arguments: 12 with extended, else 9. Values out of the gateway's numbering
    // stay null variants.
    static QVector<UaVariant> addServerArguments(const QzenDiscoverySetting& setting, int namespacePrefixOption,
                                                 bool extended);

public slots:
    void sltOpenAddServerDialog() override;
    void sltAddServer(const QzenDiscoverySetting& setting, int namespacePrefixOption);

protected:
    quint32 serverTypeId() const override { return 1004; }
    QString addMethodName() const override { return QStringLiteral("AddServerEx"); }
    // Argument 6 is the password of the gateway's session with the server.
    QStringList addArgumentNames() const override
    {
        return {QString(), QString(), QString(), QString(), QString(), QString(), QStringLiteral("Password")};
    }
    QStringList lookupDetails() const override;
    bool removeFailureShown() const override { return true; }
    QVector<QzenServers::Path> extraMethodPaths(quint16 diIndex) const override;
    // Reads AddServerEx's InputArguments: more than 11 make the extended form.
    MethodsHook methodsHook() const override;

private:
    static bool readExtendedForm(UaClientSdk::UaSession* session, UaClientSdk::ServiceSettings& settings,
                                 const QzenServers::Translation& translation, quint32 serverId, const UaNodeId& folder);
};

class QzenComServersWidget : public QzenServersListWidget
{
    Q_OBJECT
public:
    // kind: 1 COM DA, 2 COM AE, 3 COM HDA, 4 XML-DA.
    QzenComServersWidget(int kind, QzenApplicationInterface* application, QWidget* parent = nullptr,
                         QzenWorker* worker = nullptr);
    ~QzenComServersWidget() override { stopWorker(); }

    int kind() const { return m_kind; }
    QString settingsGroup() const override;
    // Name, ProgId, Host Name (kinds 1 to 3) or Name, Host Name (kind 4), all Strings.
    static QVector<UaVariant> addServerArguments(int kind, const QzenDiscoverySetting& setting);
    // The type id of the server objects of a kind (1006, 1012, 1020, 1010), 0 for none.
    static quint32 serverType(int kind);

public slots:
    void sltOpenAddServerDialog() override;
    void sltAddServer(const QzenDiscoverySetting& setting);

protected:
    quint32 serverTypeId() const override { return serverType(m_kind); }
    QString addMethodName() const override { return QStringLiteral("AddServer"); }
    QStringList lookupDetails() const override;
    bool removeFailureShown() const override { return false; }

private:
    int m_kind;
};
