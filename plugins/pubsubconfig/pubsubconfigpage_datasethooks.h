// What the DataSetWriter and DataSetReader pages need of the data set editors they host. The editors
// are separate widgets; an adapter over each is installed into the page with setDataSetEditor. The
// widget's signals nameChanged(), dataSetChanged() and modified() are connected by name when it has them.
#pragma once

#include <QString>

class QWidget;
class QzenApplicationInterface;
class PubSubConfigurationData;
namespace PubSubBase {
class DataSetReader;
class DataSetWriter;
}

class QzenPubDataSetEditorHook
{
public:
    virtual ~QzenPubDataSetEditorHook() = default;
    virtual QWidget* widget() = 0;
    virtual void clear() = 0;
    virtual void setExpertMode(bool on) = 0;
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
    virtual void load(PubSubBase::DataSetWriter* writer, PubSubConfigurationData* configuration,
                      QzenApplicationInterface* application) = 0;
    // Writes the editor's fields and variables into the writer's published data set.
    virtual void apply() = 0;
};

class QzenSubDataSetEditorHook
{
public:
    virtual ~QzenSubDataSetEditorHook() = default;
    virtual QWidget* widget() = 0;
    virtual void clear() = 0;
    virtual void setExpertMode(bool on) = 0;
    virtual void load(PubSubBase::DataSetReader* reader, PubSubConfigurationData* configuration,
                      QzenApplicationInterface* application) = 0;
    // Writes the editor's enabled state and subscribed data set into the reader.
    virtual void apply() = 0;
};
