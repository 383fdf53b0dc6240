// Shared parts of the editor document tests: an application with the configuration view enabled,
// a connection page of the tests' own (so that an apply can be refused), and item lookups.
#pragma once

#include "pubsubconfig_fixture.h"
#include "pubsubconfigdocument.h"
#include "pubsubconfigpagebase.h"
#include "pubsubconfigpages.h"
#include "pubsubconfigtree.h"

#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QLineEdit>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace kestrova::test {

class DocumentApp : public TestAppInterface
{
public:
    DocumentApp() { m_settings.insert(QStringLiteral("PubSubConfigPlugin.EnableConfigurationViewTab"), true); }
    UaClientSdk::UaSession* session(unsigned int id) const override { return sessions.value(id); }
    void setProjectModified() override { ++projectModified; }
    QMap<unsigned int, UaClientSdk::UaSession*> sessions;
    int projectModified = 0;
};

// A connection page with one name field; the name "bad" is refused at OK.
class TestConnectionPage : public QzenPubSubAbstractPage
{
public:
    TestConnectionPage() : QzenPubSubAbstractPage(2)
    {
        edit = new QLineEdit(createScrollArea());
        connect(edit, &QLineEdit::textChanged, this, [this] { setModified(); });
    }
    void loadItem(PubSubConfigurationData*, void* object) override
    {
        connection = static_cast<PubSubBase::PubSubConnection*>(object);
        if (connection) edit->setText(Qzen::toQString(connection->name()));
        loadFinished();
    }
    QString name() const override { return edit->text(); }
    void sltOk() override
    {
        if (edit->text() == QLatin1String("bad"))
        {
            Qzen::warning(nullptr, QStringLiteral("Invalid name"), QStringLiteral("The name is refused."));
            return;
        }
        connection->setName(Qzen::toUaString(edit->text()));
        loadItem(nullptr, connection);
        emit modified();
    }
    void sltCancel() override { loadItem(nullptr, connection); }

    QLineEdit* edit;
    PubSubBase::PubSubConnection* connection = nullptr;
};

inline QzenPubSubAbstractPage* testPages(int itemType, QWidget*)
{
    return itemType == ConnectionItem ? new TestConnectionPage : nullptr;
}

// The n-th item of the type in the tree (pre-order).
inline QTreeWidgetItem* findItem(QTreeWidget* tree, int type, int n = 0)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if (PubSubTree::itemType(*it) == type && n-- == 0) return *it;
    return nullptr;
}

inline QTreeWidgetItem* findItemByText(QTreeWidget* tree, const QString& text)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0) == text) return *it;
    return nullptr;
}

// A configuration of the document with two UDP connections in two domains; the first has a writer
// group with one writer and a reader group with one reader (which reads that writer).
inline PubSubConfigurationData* addConfiguration(QzenPubSubConfigDocument& document, const QString& name,
                                                 quint64 publisherId = 10)
{
    auto* configuration = new PubSubConfigurationData(&document);
    configuration->setEnabled(true);
    configuration->setName(name);
    configuration->setNamespaceArray(stringList({"urn:kestrova:test"}));
    PubSubBase::PublishedDataSet* dataSet = addInt32DataSet(*configuration, "DataSet 1", {"A", "B"});
    PubSubBase::PubSubConnection* first =
        addUdpConnection(*configuration, "Conn A", publisherIdOf(OpcUaType_UInt16, publisherId), "opc.udp://239.0.0.1:4840");
    addUdpConnection(*configuration, "Conn B", publisherIdOf(OpcUaType_UInt16, publisherId + 1), "opc.udp://239.0.0.2:4840");
    PubSubBase::WriterGroup* writers =
        first->addWriterGroup("WG", true, 1, 100, 1000, -1, -1, PubSubBase::HeaderLayoutDynamic, 1400);
    PubSubBase::DataSetWriter* writer = writers->createDataSetWriter("Writer", true, 1, dataSet);
    PubSubBase::ReaderGroup* readers = first->addReaderGroup("RG", true, 1400);
    readers->addDataSetReader("Reader", true, first->publisherId(), writers->entry(), writer->entry(), 400, 0, 0,
                              dataSet->dataSetMetaData());
    document.project()->addObject(ConfigurationItem, configuration);
    return configuration;
}

} // namespace kestrova::test
