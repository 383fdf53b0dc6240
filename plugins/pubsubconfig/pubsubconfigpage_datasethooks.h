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
    virtual void apply(PubSubBase::DataSetWriter* writer) = 0;
    // The first row whose field name was made blank; -1 when none.
    virtual int blankFieldRow() const { return -1; }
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
    virtual void apply(PubSubBase::DataSetReader* reader) = 0;
};

// The hooks over the data set editor widgets: page->setDataSetEditor(new QzenPubDataSetEditorAdapter<
// QzenPubDatasetWidget>(new QzenPubDatasetWidget)). The page's layout takes the widget over.
template <class Widget>
class QzenPubDataSetEditorAdapter : public QzenPubDataSetEditorHook
{
public:
    explicit QzenPubDataSetEditorAdapter(Widget* widget) : m_widget(widget) {}
    QWidget* widget() override { return m_widget; }
    void clear() override { m_widget->clear(); }
    void setExpertMode(bool on) override { m_widget->setExpertMode(on); }
    QString name() const override { return m_widget->name(); }
    void setName(const QString& name) override { m_widget->setName(name); }
    void load(PubSubBase::DataSetWriter* writer, PubSubConfigurationData* configuration,
              QzenApplicationInterface* application) override
    {
        m_widget->load(writer, configuration, application);
    }
    // The raw-encoding checks are off for an apply from the writer page.
    void apply(PubSubBase::DataSetWriter* writer) override { m_widget->apply(writer, false); }
    int blankFieldRow() const override { return m_widget->blankFieldRow(); }

private:
    Widget* m_widget;
};

template <class Widget>
class QzenSubDataSetEditorAdapter : public QzenSubDataSetEditorHook
{
public:
    explicit QzenSubDataSetEditorAdapter(Widget* widget) : m_widget(widget) {}
    QWidget* widget() override { return m_widget; }
    void clear() override { m_widget->clear(); }
    void setExpertMode(bool on) override { m_widget->setExpertMode(on); }
    void load(PubSubBase::DataSetReader* reader, PubSubConfigurationData* configuration,
              QzenApplicationInterface* application) override
    {
        m_widget->load(reader, configuration, application);
    }
    void apply(PubSubBase::DataSetReader* reader) override { m_widget->apply(reader); }

private:
    Widget* m_widget;
};
