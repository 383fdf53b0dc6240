/*
 * Connects the published and subscribed data set widgets to a page's load, OK and Cancel.
 * setDataSet fills the widget from the writer or reader its data set object points to, and the
 * widget's change signals mark the page as modified. sltOk checks the entered names, writes name
 * and table into the configuration and ends in refresh, which loads the page again from the stored
 * state; sltCancel only loads again. When a details dialog has written by itself, the edits still
 * open in the widget are put back over the reloaded data.
 */
#include "pubsubconfigdatasetpages.h"
#include "pubsubconfigelementsupport.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigproject.h"

#include <pubsub/pubsubgroups.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzenuastring.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

#include <functional>

using namespace PubSubBase;

namespace {

// Both pages get the same frame: the widget spans two grid columns of a group box inside the
// scroll area. The box goes back through groupBox because the subscribed page changes its title
// with each data set.
void buildFrame(QzenPubSubAbstractPage* page, QGroupBox** groupBox, QWidget* widget, const QString& title)
{
    QWidget* contents = page->createScrollArea();
    auto* layout = new QVBoxLayout(contents);
    layout->setContentsMargins(0, 0, 0, 0);
    *groupBox = new QGroupBox(title, contents);
    (*groupBox)->setObjectName(QStringLiteral("groupBox"));
    (*groupBox)->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    auto* grid = new QGridLayout(*groupBox);
    widget->setObjectName(QStringLiteral("datasetWidget"));
    widget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    grid->addWidget(widget, 0, 0, 1, 2);
    layout->addWidget(*groupBox);
}

// A writer of the group with that name other than `self` and not removed.
bool writerNameTaken(const WriterGroup* group, const UaString& name, const DataSetWriter* self)
{
    // The group is tested in the loop condition, so a null group ends the loop at once and the
    // name counts as free. Removed writers stay in the list with their status, hence the test for
    // it: their names can be used again.
    for (OpcUa_Int32 i = 0; group && i < group->dataSetWriterCount(); ++i)
    {
        const DataSetWriter* writer = group->dataSetWriterAt(i);
        if (writer && writer != self && writer->status() != StatusRemoved && writer->name() == name) return true;
    }
    return false;
}

// The same rule for readers: the reader being edited is left out, so that an OK with an unchanged
// name is not refused as a duplicate of itself.
bool readerNameTaken(const ReaderGroup* group, const UaString& name, const DataSetReader* self)
{
    for (OpcUa_Int32 i = 0; group && i < group->dataSetReaderCount(); ++i)
    {
        const DataSetReader* reader = group->dataSetReaderAt(i);
        if (reader && reader != self && reader->status() != StatusRemoved && reader->name() == name) return true;
    }
    return false;
}

// The reload after a dialog wrote into the configuration: the page shows what the dialog wrote,
// and its edits not applied yet stay on top of that. True when edits were kept.
template <class Widget>
bool reloadKeepingEdits(Widget* widget, bool edited, const std::function<void()>& reload)
{
    if (!edited)
    {
        reload();
        return false;
    }
    // The edits have to be collected before the reload, because the reload clears the table and
    // frees the records of added rows. restoreEdits may still refuse them, for example when the
    // widget holds another writer afterwards; then false goes back and the page is not marked as
    // modified.
    const auto edits = widget->pendingEdits();
    reload();
    return widget->restoreEdits(*edits);
}

} // namespace

QzenPubDataSetPage::QzenPubDataSetPage(QWidget* parent) : QzenPubSubAbstractPage(9, parent)
{
    setObjectName(QStringLiteral("QzenPubDataSetPage"));
    m_widget = new QzenPubDatasetWidget;
    buildFrame(this, &m_groupBox, m_widget, tr("Published DataSet"));
    m_widget->showDetailsButton();
}

void QzenPubDataSetPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    connect(m_widget, &QzenPubDatasetWidget::nameChanged, this, &QzenPubDataSetPage::sltDataSetChanged);
    connect(m_widget, &QzenPubDatasetWidget::dataSetChanged, this, &QzenPubDataSetPage::sltDataSetChanged);
    connect(m_widget, &QzenPubDatasetWidget::writerGroupChanged, this, &QzenPubDataSetPage::sltDataSetChanged);
    connect(m_widget, &QzenPubDatasetWidget::modified, this, &QzenPubDataSetPage::sltDetailsApplied);
}

void QzenPubDataSetPage::loadItem(PubSubConfigurationData*, void* object)
{
    setDataSet(static_cast<PubDataSet*>(object));
}

// Loads the widget in a fixed order. clear comes first, since the rows point into the data set
// shown until now. setWriterGroup has to follow load, because load calls clear, which empties the
// group list. loadFinished is last, after the setters have sent their change signals, which also
// arrive in sltDataSetChanged.
void QzenPubDataSetPage::setDataSet(PubDataSet* dataSet)
{
    m_widget->clear();
    m_dataSet = dataSet;
    if (!dataSet || !dataSet->writer) return;
    m_widget->setName(Qzen::toQString(dataSet->writer->name()));
    m_widget->setProject(project());
    m_widget->load(dataSet->writer, dataSet->app ? dataSet->app->configuration : nullptr, applicationInterface());
    m_widget->setWriterGroup(dataSet->writer->writerGroup());
    loadFinished();
}

QString QzenPubDataSetPage::name() const
{
    return m_widget->name();
}

void QzenPubDataSetPage::setExpertMode(bool expert)
{
    m_widget->setExpertMode(expert);
}

void QzenPubDataSetPage::clearObjects()
{
    // load returns early for a null writer and does not clear the table, yet it deletes the
    // working copies the rows refer to. The rows therefore have to go first, and the null load
    // then makes the widget forget writer, configuration and application.
    m_widget->clear();
    m_widget->load(nullptr, nullptr, nullptr);
    m_dataSet = nullptr;
}

void QzenPubDataSetPage::refresh()
{
    setDataSet(m_dataSet);
    emit modified();
}

// Runs all refusals before the first write, so a refused name leaves the configuration as it was.
// Then it renames, moves the writer if another group was chosen, applies the table, checks the
// fixed layout and reloads.
void QzenPubDataSetPage::sltOk()
{
    if (!m_dataSet || !m_dataSet->writer) return;
    DataSetWriter* writer = m_dataSet->writer;
    if (PubSubElementSupport::blankNameRefused(writer->name(), m_widget->name(), tr("Invalid DataSet Writer Name"),
                                               tr("DataSet Writer")))
        return;
    const UaString name = Qzen::toUaString(m_widget->name());
    WriterGroup* chosen = m_widget->currentWriterGroup();
    // The name must be free in the group the writer will end up in. With a writer in group A and B
    // chosen, the names of B are searched; with no choice, which currentWriterGroup gives as null,
    // those of A.
    WriterGroup* target = chosen && chosen != writer->writerGroup() ? chosen : writer->writerGroup();
    if (writerNameTaken(target, name, writer))
    {
        QzenQuestions::instance()->message(
            nullptr, QMessageBox::Warning, tr("Duplicate DataSet Writer Name"),
            tr("The DataSet Writer name '%1' is already in use in WriterGroup '%2'. Please use another one.")
                .arg(m_widget->name(), Qzen::toQString(target->name())),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // blankFieldRow counts from 0 and gives -1 when no name is missing. The message shows the
    // number unchanged, since load also numbers the rows from 0 in the "#" column.
    if (m_widget->blankFieldRow() >= 0)
    {
        QzenQuestions::instance()->message(
            nullptr, QMessageBox::Warning, tr("Invalid Field Name"),
            tr("The field in row %1 needs a name. Please enter one.").arg(m_widget->blankFieldRow()),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    PublishedDataSet* dataSet = writer->publishedDataSet();
    // Both snapshots are taken before setName, so that a new name alone already counts as a change
    // for the layout check further down.
    const auto writerBefore = PUBSUB_RECORD_SNAPSHOT(DataSetWriterDataType, writer->entry());
    const auto dataSetBefore = PUBSUB_RECORD_SNAPSHOT(PublishedDataSetDataType, dataSet ? dataSet->entry() : nullptr);
    writer->setName(name);
    bool moved = false;
    if (chosen && chosen != writer->writerGroup() && project())
    {
        WriterGroup* oldGroup = writer->writerGroup();
        if (DataSetWriter* movedWriter = project()->moveDataSetWriter(writer, chosen))
        {
            // From here on the writer returned by the move is used, so that apply and the layout
            // check work on the one in the new group. The group it left is checked separately,
            // with no writer given.
            writer = movedWriter;
            moved = true;
            if (!checkFixedLayout(oldGroup, nullptr)) return;
        }
    }
    // A reload or a removal during a question of the raw encoding checks took the writer.
    if (!keptThrough([this, writer] { m_widget->apply(writer, (writer->dataSetFieldContentMask() & 0x20) != 0); }))
        return;
    // The fixed-layout check asks and renews the GroupVersion: only for an OK that changed something.
    if (project() && (moved || writerBefore.changed(writer->entry()) || (dataSet && dataSetBefore.changed(dataSet->entry()))) &&
        !checkFixedLayout(writer->writerGroup(), writer))
        return;
    // apply replaced the arrays that the loaded rows point into, so the table has to be built anew
    // from the stored data set.
    refresh();
}

void QzenPubDataSetPage::sltCancel()
{
    setDataSet(m_dataSet);
}

void QzenPubDataSetPage::sltDataSetChanged()
{
    setModified();
}

void QzenPubDataSetPage::sltDetailsApplied()
{
    // refresh loads the stored state and reports the change; only when edits were put back on top
    // of it is the page marked as modified again.
    if (reloadKeepingEdits(m_widget, isModified(), [this] { refresh(); })) setModified();
}

QzenSubDataSetPage::QzenSubDataSetPage(QWidget* parent) : QzenPubSubAbstractPage(9, parent)
{
    setObjectName(QStringLiteral("QzenSubDataSetPage"));
    m_widget = new QzenSubDatasetWidget;
    buildFrame(this, &m_groupBox, m_widget, tr("Subscribed DataSet"));
    m_widget->showDetailsButton();
}

void QzenSubDataSetPage::setApplicationInterface(QzenApplicationInterface* app)
{
    QzenPubSubAbstractPage::setApplicationInterface(app, scrollArea());
    connect(m_widget, &QzenSubDatasetWidget::nameChanged, this, &QzenSubDataSetPage::sltDataSetChanged);
    connect(m_widget, &QzenSubDatasetWidget::dataSetChanged, this, &QzenSubDataSetPage::sltDataSetChanged);
    connect(m_widget, &QzenSubDatasetWidget::modified, this, &QzenSubDataSetPage::sltDetailsApplied);
}

void QzenSubDataSetPage::loadItem(PubSubConfigurationData*, void* object)
{
    setDataSet(static_cast<SubDataSet*>(object));
}

// Fills the page from a reader and names the matching writer in the frame's title. A data set
// without reader leaves an empty table and the previous title.
void QzenSubDataSetPage::setDataSet(SubDataSet* dataSet)
{
    m_widget->clear();
    m_dataSet = dataSet;
    if (!dataSet || !dataSet->reader) return;
    DataSetReader* reader = dataSet->reader;
    // The first writer of the domain whose PublisherId and DataSetWriterId the reader filters on.
    const PubDataSet* source = nullptr;
    PubSubDomain* domain = dataSet->app ? dataSet->app->domain : nullptr;
    // The break below leaves only the inner loop; the test of source in this condition ends the
    // search over the applications, so the first match wins.
    for (int a = 0; domain && a < domain->apps.size() && !source; ++a)
    {
        for (const PubDataSet* pub : domain->apps.at(a)->pubDataSets)
        {
            const DataSetWriter* writer = pub->writer;
            // The connection is null when the writer or its group is missing, so testing the
            // connection below also covers the use of the writer.
            const PubSubConnection* connection =
                writer && writer->writerGroup() ? writer->writerGroup()->connection() : nullptr;
            if (connection && writer->dataSetWriterId() == reader->dataSetWriterId()
                && connection->publisherId() == reader->publisherId())
            {
                source = pub;
                break;
            }
        }
    }
    if (!source)
        m_groupBox->setTitle(tr("Subscribed DataSet"));
    else
        m_groupBox->setTitle(tr("DataSet subscribed from [ %1 ] [ %2 ]")
                                 .arg(source->app && source->app->configuration ? source->app->configuration->name()
                                                                                : QString(),
                                      Qzen::toQString(source->writer->name())));
    m_widget->setName(Qzen::toQString(reader->name()));
    m_widget->setProject(project());
    m_widget->load(reader, dataSet->app ? dataSet->app->configuration : nullptr, applicationInterface());
    loadFinished();
}

QString QzenSubDataSetPage::name() const
{
    return m_widget->name();
}

void QzenSubDataSetPage::setExpertMode(bool expert)
{
    m_widget->setExpertMode(expert);
}

void QzenSubDataSetPage::clearObjects()
{
    m_widget->clear();
    m_widget->load(nullptr, nullptr, nullptr);
    m_dataSet = nullptr;
}

void QzenSubDataSetPage::refresh()
{
    setDataSet(m_dataSet);
    emit modified();
}

// Like the published page's OK, but a reader stays in its group: the duplicate check looks at that
// group alone, and neither a move nor a layout check follows. The checks come before setName, so a
// refusal changes nothing.
void QzenSubDataSetPage::sltOk()
{
    if (!m_dataSet || !m_dataSet->reader) return;
    DataSetReader* reader = m_dataSet->reader;
    if (PubSubElementSupport::blankNameRefused(reader->name(), m_widget->name(), tr("Invalid DataSet Reader Name"),
                                               tr("DataSet Reader")))
        return;
    const UaString name = Qzen::toUaString(m_widget->name());
    if (readerNameTaken(reader->readerGroup(), name, reader))
    {
        QzenQuestions::instance()->message(
            nullptr, QMessageBox::Warning, tr("Duplicate DataSet Reader Name"),
            tr("The DataSet Reader name '%1' is already in use in this ReaderGroup. Please use another one.")
                .arg(m_widget->name()),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    reader->setName(name);
    m_widget->apply(reader);
    refresh();
}

void QzenSubDataSetPage::sltCancel()
{
    setDataSet(m_dataSet);
}

void QzenSubDataSetPage::sltDataSetChanged()
{
    setModified();
}

void QzenSubDataSetPage::sltDetailsApplied()
{
    if (reloadKeepingEdits(m_widget, isModified(), [this] { refresh(); })) setModified();
}
