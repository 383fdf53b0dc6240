// The argument descriptions of a method, read from its InputArguments and OutputArguments
// properties with everything the dialog needs to choose an editor. Blocking; for a worker thread.
#pragma once

#include <app/qzenlog.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uaenumdefinition.h>
#include <uabase/uanodeid.h>
#include <uabase/uaoptionsetdefinition.h>

#include <QList>
#include <QString>

namespace UaClientSdk {
class UaSession;
}

struct QzenMethodArgument
{
    QString name;
    QString dataTypeName;
    UaNodeId dataType;
    int valueRank = -1;
    UaUInt32Array arrayDimensions;
    QString description;
    UaEnumDefinition enumDefinition;
    UaOptionSetDefinition optionSetDefinition;
    // The built-in type values of the data type are encoded in; 0 when unknown.
    int builtInType = 0;
    // The argument's place in the method's list (a description that is no Argument is skipped, so
    // it may differ from the place in the dialog's list).
    int position = 0;

    bool hasEnum() const { return !enumDefinition.isEmptyDefinition(); }
    bool hasOptionSet() const { return !optionSetDefinition.isEmptyDefinition(); }
};

struct QzenMethodArguments
{
    struct LogLine
    {
        QzenLogLevel level;
        QString text;
    };
    QList<QzenMethodArgument> inputs;
    QList<QzenMethodArgument> outputs;
    // The number of descriptions in each property, those skipped included.
    int declaredInputs = 0;
    int declaredOutputs = 0;
    QList<LogLine> log;

    // Reads both properties of the method, the definitions and the display names of their data types.
    static QzenMethodArguments read(UaClientSdk::UaSession* session, const UaNodeId& methodId, quint32 callTimeout);
};

#include <uawidgets/qzendatatypesource.h>

// The data types of a session as the value editors ask for them (the session's own dictionary).
class QzenSessionTypes : public QzenDataTypeSource
{
public:
    explicit QzenSessionTypes(UaClientSdk::UaSession* session) : m_session(session) {}
    int getDefinitionKind(const UaNodeId& dataTypeId) override;
    UaEnumDefinition getEnumDefinition(const UaNodeId& dataTypeId) override;
    UaOptionSetDefinition getOptionSetDefinition(const UaNodeId& dataTypeId) override;
    UaStructureDefinition getStructureDefinition(const UaNodeId& dataTypeId) override;

private:
    UaClientSdk::UaSession* m_session;
};
