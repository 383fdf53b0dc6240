/*
 * Lets the user choose a server and namespaces, runs one export at a time on the document's worker
 * and shows the outcome as table rows and log entries. sltExport() collects the targets and posts
 * the run; the worker reports through RunState, which the timer reads under its mutex, and
 * showOutcome() ends the run. A set m_run marks a running export: it keeps the Export button off
 * and the server fixed until showOutcome() resets it. Removing the server ends its run early, and
 * the result posted later then finds that m_run is no longer its own.
 */
#include "qzenxmlnodesetexportwidget.h"

#include "constants.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzensettingkeys.h>
#include <app/qzenusersettings.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMutex>
#include <QMutexLocker>
#include <QProgressDialog>
#include <QSignalBlocker>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

// What the running export reported last, written by the worker: the progress the timer shows and,
// once it ended, the outcome.
struct QzenXmlNodesetExportWidget::RunState {
    // Guards the three members below. The widget and the posted work share the state, so it lives
    // on for the worker after the widget has let go of it.
    QMutex mutex;
    QString text;
    bool ended = false;
    QzenExportOutcome outcome;
};

QzenXmlNodesetExportWidget::QzenXmlNodesetExportWidget(QzenApplicationInterface* app, QWidget* parent)
    : QWidget(parent), m_app(app), m_log(QStringLiteral("Xml Nodeset Export Plugin")), m_worker(app)
{
    setObjectName(QStringLiteral("XmlNodesetExportDocument"));
    resize(685, 763);
    // The progress is polled ten times a second, so the worker need not send an event for each
    // request.
    m_progressTimer.setInterval(100);
    connect(&m_progressTimer, &QTimer::timeout, this, &QzenXmlNodesetExportWidget::showProgress);

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Current Server:"), this));
    m_servers = new QComboBox(this);
    m_servers->setObjectName(QStringLiteral("comboBox_serverName"));
    m_servers->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    top->addWidget(m_servers);
    layout->addLayout(top);

    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    layout->addWidget(m_toolBox);

    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    auto* hint = new QLabel(tr("If multiple namespaces are chosen, one XML file will be created for each namespace. "
                               "The namespace index will then be appended to the filename."),
                            page);
    hint->setWordWrap(true);
    pageLayout->addWidget(hint);
    m_exportAll = new QRadioButton(tr("Export all Namespaces"), page);
    m_exportAll->setObjectName(QStringLiteral("radioButton_exportAll"));
    // Matches the rest of the page at the start: the list and its check buttons are off, the
    // Export button is on.
    m_exportAll->setChecked(true);
    pageLayout->addWidget(m_exportAll);
    auto* selectRow = new QHBoxLayout;
    m_exportSelected = new QRadioButton(tr("Export selected Namespaces"), page);
    m_exportSelected->setObjectName(QStringLiteral("radioButton_exportSelected"));
    selectRow->addWidget(m_exportSelected);
    selectRow->addStretch();
    pageLayout->addLayout(selectRow);
    // The check buttons on a row of their own, so that the page fits a document beside the docks.
    auto* checkRow = new QHBoxLayout;
    checkRow->addStretch();
    m_checkAll = new QPushButton(tr("Check All"), page);
    m_checkAll->setObjectName(QStringLiteral("pushButton_checkAll"));
    m_uncheckAll = new QPushButton(tr("Uncheck All"), page);
    m_uncheckAll->setObjectName(QStringLiteral("pushButton_uncheckAll"));
    checkRow->addWidget(m_checkAll);
    checkRow->addWidget(m_uncheckAll);
    pageLayout->addLayout(checkRow);
    m_namespaces = new QListWidget(page);
    m_namespaces->setObjectName(QStringLiteral("listWidget_namespaces"));
    m_namespaces->setAlternatingRowColors(true);
    pageLayout->addWidget(m_namespaces);
    auto* exportRow = new QHBoxLayout;
    exportRow->addStretch();
    m_export = new QPushButton(tr("Export"), page);
    m_export->setObjectName(QStringLiteral("pushButton_export"));
    exportRow->addWidget(m_export);
    pageLayout->addLayout(exportRow);
    for (QWidget* w : {static_cast<QWidget*>(m_namespaces), static_cast<QWidget*>(m_checkAll),
                       static_cast<QWidget*>(m_uncheckAll)}) {
        // toggled comes only when the choice changes, so the start state has to be set by hand.
        w->setEnabled(false);
        connect(m_exportSelected, &QRadioButton::toggled, w, &QWidget::setEnabled);
    }

    auto* page2 = new QWidget;
    auto* page2Layout = new QVBoxLayout(page2);
    // Column 0 holds the namespace index, columns 1 to 11 the counts and column 12 the file name;
    // addExportResult() relies on these positions.
    m_result = new QTableWidget(0, 13, page2);
    m_result->setObjectName(QStringLiteral("tableWidget_result"));
    m_result->setHorizontalHeaderLabels({tr("#"), tr("Nodes"), tr("Objects"), tr("Variables"), tr("Methods"),
                                         tr("Object Types"), tr("Variable Types"), tr("Reference Types"),
                                         tr("Data Types"), tr("Views"), tr("Forward References"),
                                         tr("Inverse References"), tr("Filename")});
    m_result->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_result->setSelectionMode(QAbstractItemView::SingleSelection);
    m_result->verticalHeader()->hide();
    page2Layout->addWidget(m_result);

    m_toolBox->setItemTexts(tr("Namespaces|Result"));
    // The pages are added in the order of the titles above.
    m_toolBox->addPage(page);
    m_toolBox->addPage(page2);

    // The box is filled before its signal is connected; otherwise the first entry would already
    // call sltComboBoxChanged() while the document is being set up.
    if (m_app) {
        for (quint32 id : m_app->serverIds())
            m_servers->addItem(QIcon(), m_app->serverName(id), id);
    }
    // Qt needs both types registered to queue sigSessionStatusChanged when it is emitted on
    // another thread.
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");

    connect(m_servers, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenXmlNodesetExportWidget::sltComboBoxChanged);
    connect(this, &QzenXmlNodesetExportWidget::sigSessionStatusChanged, this,
            &QzenXmlNodesetExportWidget::sltSessionStatusChanged);
    connect(m_export, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltExport);
    connect(m_checkAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltCheckAll);
    connect(m_uncheckAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltUncheckAll);
    // Slots run in the order of their connection, so this one sees the marks sltCheckAll() has
    // just set.
    connect(m_checkAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);
    connect(m_uncheckAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);
    connect(m_namespaces, &QListWidget::itemChanged, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);
    connect(m_exportAll, &QRadioButton::toggled, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);

    // The slot was not connected when the box was filled, so the first server is loaded here.
    if (m_servers->count() > 0)
        selectServer(m_servers->itemData(0).toUInt());
}

QzenXmlNodesetExportWidget::~QzenXmlNodesetExportWidget()
{
    // Cancelled before the worker closes, so that an import under way gives up at its next request
    // rather than going on to its end.
    if (m_run)
        m_run->cancel();
    // Closed while the members still exist, as the posted work captures this document.
    m_worker.close();
    clearLists();
}

void QzenXmlNodesetExportWidget::clearLists()
{
    m_namespaces->clear();
    m_result->setRowCount(0);
}

void QzenXmlNodesetExportWidget::selectServer(unsigned int projectServerId)
{
    // Choosing a server also empties the result table, as its rows belong to the server shown
    // before.
    clearLists();
    m_serverId = projectServerId;
    m_log = m_log.forServer(int(projectServerId));
    // Reset before the early return, so that sltExport() refuses to start while no server is
    // chosen. The id 0xFFFFFFFF stands for that case.
    m_hasSession = false;
    if (projectServerId == 0xFFFFFFFF || !m_app)
        return;
    // The namespace table the session keeps (no service call).
    UaClientSdk::UaSession* session = m_app->session(projectServerId);
    // Tells only that a session object exists; the list below is filled from a connected one.
    m_hasSession = session != nullptr;
    if (!session || !session->isServerConnected())
        return;
    const UaStringArray table = session->namespaceTable();
    // The row of an item is its namespace index, and sltExport() reads it back that way. The list
    // must not be sorted and no entry left out.
    for (OpcUa_UInt32 i = 0; i < table.length(); ++i) {
        auto* item = new QListWidgetItem(
            QStringLiteral("%1: %2").arg(i).arg(QString::fromUtf8(UaString(table[i]).utf8Text())));
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
        m_namespaces->blockSignals(true);
        m_namespaces->addItem(item);
        m_namespaces->blockSignals(false);
    }
}

void QzenXmlNodesetExportWidget::sltComboBoxChanged()
{
    // An empty box has no current data, which would read as server 0.
    if (m_servers->count() == 0)
        return;
    // The server of a running export stays chosen until its outcome is shown.
    if (m_run) {
        // The box is disabled during a run, so a change comes from code, for instance when an
        // entry is removed. The blocker keeps the correction from calling this slot again.
        const int running = m_servers->findData(m_runServerId);
        if (running >= 0 && running != m_servers->currentIndex()) {
            const QSignalBlocker blocker(m_servers);
            m_servers->setCurrentIndex(running);
        }
        return;
    }
    const unsigned int id = m_servers->currentData().toUInt();
    // The index can move without a change of server: when entry 0 is removed while entry 1 is
    // current, the same server ends up at 0. Loading it again would lose the check marks.
    if (id != m_serverId)
        selectServer(id);
}

void QzenXmlNodesetExportWidget::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                      const NamespaceMap& namespaces)
{
    // Goes through a signal so that the slot runs on the document's own thread, whichever thread
    // calls this.
    emit sigSessionStatusChanged(projectServerId, status, namespaces);
}

void QzenXmlNodesetExportWidget::sltSessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                         const NamespaceMap&)
{
    // A server the box does not know yet is added at its first status change. In an empty box the
    // new entry becomes current, which leads through sltComboBoxChanged().
    if (m_servers->findData(projectServerId) < 0 && m_app)
        m_servers->addItem(QIcon(), m_app->serverName(projectServerId), projectServerId);
    if (projectServerId != m_serverId)
        return;
    // A new connection reads the namespace table afresh, so earlier check marks are lost. A
    // running export is not affected, as it works on its own copy of the targets.
    if (status == QzenConnected)
        selectServer(projectServerId);
    else
        clearLists();
}

void QzenXmlNodesetExportWidget::serverRemoved(unsigned int projectServerId)
{
    // The server's session is deleted after this returns: an export on it stops (asked first, so
    // that the drain need not wait for the whole import) and is over before that.
    const bool running = m_run && projectServerId == m_runServerId;
    // Must come before the drain, which waits for the posted work.
    if (running)
        m_run->cancel();
    m_worker.drain(projectServerId);
    if (running) {
        // Starts as cancelled, for work that left no outcome. An export that ended before or
        // during the drain may have written its files, so its real outcome is shown instead.
        QzenExportOutcome outcome;
        outcome.cancelled = true;
        {
            QMutexLocker lock(&m_runState->mutex);
            if (m_runState->ended)
                outcome = m_runState->outcome;
        }
        // Comes before the entry is removed: it resets m_run, and with m_run set
        // sltComboBoxChanged() would hold on to the running server and not switch to a neighbour.
        showOutcome(outcome);
    }
    // Removing the current entry makes a neighbour current, and sltComboBoxChanged() then loads
    // that server. For the last entry the slot returns at the empty box, so m_serverId still names
    // the removed server and is changed below.
    const int index = m_servers->findData(projectServerId);
    if (index >= 0)
        m_servers->removeItem(index);
    // No neighbour took its place: its session must not be used any more.
    if (projectServerId == m_serverId)
        selectServer(m_servers->count() > 0 ? m_servers->currentData().toUInt() : 0xFFFFFFFF);
}

void QzenXmlNodesetExportWidget::sltCheckAll()
{
    for (int i = 0; i < m_namespaces->count(); ++i)
        m_namespaces->item(i)->setCheckState(Qt::Checked);
}

void QzenXmlNodesetExportWidget::sltUncheckAll()
{
    for (int i = 0; i < m_namespaces->count(); ++i)
        m_namespaces->item(i)->setCheckState(Qt::Unchecked);
}

void QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged()
{
    // With all namespaces chosen the marks do not matter and the loop is skipped; otherwise it
    // stops at the first checked item.
    bool enable = m_exportAll->isChecked();
    for (int i = 0; !enable && i < m_namespaces->count(); ++i)
        enable = m_namespaces->item(i)->checkState() == Qt::Checked;
    // A running export keeps the button off; its end runs this again.
    m_export->setEnabled(enable && !m_run);
}

void QzenXmlNodesetExportWidget::sltExport()
{
    // The button does not show a lacking session, so that is tested here. The test of m_run keeps
    // a second export from replacing the first one's state.
    if (!m_hasSession || m_run || !m_app)
        return;
    QList<quint16> chosen;
    for (int i = 0; i < m_namespaces->count(); ++i) {
        if (m_namespaces->item(i)->checkState() == Qt::Checked)
            chosen.append(quint16(i));
    }

    // The dialog confirms an overwrite only of the one file named; for one file per namespace the
    // export asks per file.
    const bool singleFile = m_exportSelected->isChecked() && chosen.size() < 2;
    QzenSettings settings;
    settings.beginGroup(QLatin1String(QzenXmlNodesetExportKey::DocumentGroup));
    const QString fileName = QzenQuestions::instance()->saveFileName(this, tr("Save Nodeset As..."),
        settings.value(QLatin1String(QzenXmlNodesetExportKey::LastSavePath)).toString(), tr("XML Files (*.xml)"),
        nullptr, singleFile ? QFileDialog::Options() : QFileDialog::Options(QFileDialog::DontConfirmOverwrite));
    // An empty name means the dialog was cancelled; nothing has been changed up to here.
    if (fileName.isEmpty())
        return;

    // A Cancel at an overwrite question keeps the last export's rows and folder as well.
    QList<QzenExportTarget> targets;
    const bool selected = m_exportSelected->isChecked();
    // A single chosen namespace keeps the file name as given. Otherwise the index is appended:
    // "plant.xml" with 0 and 2 chosen gives "plant_0.xml" and "plant_2.xml". Exporting all
    // namespaces does this even when the server has just one.
    if (selected && chosen.size() == 1) {
        targets.append({chosen.first(), fileName});
    } else {
        QList<QzenExportTarget> all;
        for (int i = 0; i < m_namespaces->count(); ++i) {
            if (!selected || chosen.contains(quint16(i)))
                all.append({quint16(i), qzenNamespaceFileName(fileName, i)});
        }
        if (!qzenConfirmTargets(all, &targets))
            return;
    }
    // The rows of the last export and the remembered folder change only once this one ends
    // without a cancel.
    m_runFolder = QFileInfo(fileName).absolutePath();

    const auto setting = [this](const char* key) { return m_app->setting(QLatin1String(key)).toUInt(); };
    // The limits are copied into the run, so a setting changed meanwhile counts from the next
    // export on.
    QzenExportLimits limits;
    limits.maxNodesPerRead = setting(QzenXmlNodesetExportKey::ReadMaxNodes);
    limits.maxNodesPerBrowse = setting(QzenXmlNodesetExportKey::BrowseMaxStartingNodes);
    limits.readTimeout = quint32(qzenCallTimeout(m_app));
    // An unset or non-positive time-out keeps the run's own.
    const int browseTimeout = m_app->setting(QLatin1String(QzenSettingKey::BrowseTimeout)).toInt();
    if (browseTimeout > 0)
        limits.browseTimeout = quint32(browseTimeout);
    limits.maxReferencesToReturn = setting(QzenXmlNodesetExportKey::BrowseMaxReferencesToReturn);
    limits.maxTotalNodes = setting(QzenXmlNodesetExportKey::MaxTotalNodes);
    // Kept for the warning in showOutcome(), which has to name the limit this run used.
    m_maxTotalNodes = limits.maxTotalNodes;

    // Shared by the document, the cancel connection and the posted work, so a late cancel still
    // finds a living object after m_run was reset.
    m_run = std::make_shared<QzenXmlNodesetExportRun>(limits);
    // A fresh state for each run, so that no text or outcome of an earlier one can show up.
    m_runState = std::make_shared<RunState>();
    // Remembered apart from m_serverId, so that serverRemoved() and sltComboBoxChanged() know the
    // server of the run itself.
    m_runServerId = m_serverId;
    m_export->setEnabled(false);
    m_servers->setEnabled(false);
    // A range of 0 to 0 shows a busy bar, as the number of nodes is not known beforehand.
    m_progress = new QProgressDialog(tr("Importing nodes..."), tr("Cancel"), 0, 0, this);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    m_progress->setWindowTitle(tr("XML Nodeset Export"));
    m_progress->setMinimumDuration(0);
    // Only sets the flag. The run counts as running until its outcome comes back through
    // showOutcome().
    connect(m_progress, &QProgressDialog::canceled, this, [run = m_run] { run->cancel(); });
    m_progress->show();
    m_progressTimer.start();

    const bool all = !selected;
    // The worker part uses nothing but the captured copies and shared objects; the document itself
    // is touched only in the function it returns.
    m_worker.post(this, m_serverId,
        [this, run = m_run, state = m_runState, all, targets](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings&) -> QzenWorker::Apply {
            // The count is dropped, since the busy bar has no use for it.
            const QzenExportOutcome outcome = run->run(session, all, targets, [state](const QString& text, int) {
                QMutexLocker lock(&state->mutex);
                state->text = text;
            });
            {
                // ended and outcome change under one lock, so serverRemoved() sees either both or
                // neither.
                QMutexLocker lock(&state->mutex);
                state->ended = true;
                state->outcome = outcome;
            }
            // Every export has a run object of its own, so comparing the pointers also keeps this
            // outcome away from a later export.
            return [this, run, outcome] {
                // serverRemoved() may have ended this run already.
                if (m_run == run)
                    showOutcome(outcome);
            };
        });
}

void QzenXmlNodesetExportWidget::showProgress()
{
    if (!m_runState || !m_progress)
        return;
    QMutexLocker lock(&m_runState->mutex);
    // Until the first report the dialog keeps the text it was created with.
    if (!m_runState->text.isEmpty())
        m_progress->setLabelText(m_runState->text);
}

void QzenXmlNodesetExportWidget::showOutcome(const QzenExportOutcome& outcome)
{
    // Reset before sltNamespaceSelectionChanged() is called, which turns the Export button on only
    // without a run. As m_runState goes too, outcome must not be a reference into it;
    // serverRemoved() passes a copy.
    m_run.reset();
    m_runState.reset();
    m_progressTimer.stop();
    if (m_progress)
        m_progress->deleteLater();
    m_servers->setEnabled(true);
    sltNamespaceSelectionChanged();
    // A cancelled export leaves the old rows and the saved folder alone. Every other end replaces
    // the rows and stores the folder, a failed import included.
    if (!(outcome.cancelled && outcome.results.isEmpty())) {
        m_result->setRowCount(0);
        QzenSettings settings;
        settings.beginGroup(QLatin1String(QzenXmlNodesetExportKey::DocumentGroup));
        settings.setValue(QLatin1String(QzenXmlNodesetExportKey::LastSavePath), m_runFolder);
        settings.sync();
    }
    if (outcome.importFailed) {
        m_log.error(tr("Importing selected namespaces returned %1").arg(outcome.importError));
        if (!outcome.importDetail.isEmpty())
            m_log.error(tr("Additional information: %1").arg(outcome.importDetail));
        // A failed import has no results, so this one row stands for the whole export.
        addFailureRow(tr("Import failed"), outcome.importDetail);
    } else if (outcome.cancelled && outcome.results.isEmpty()) {
        m_log.information(tr("Export cancelled"));
    } else {
        m_log.information(tr("Imported selected namespaces"));
        // The files were made from the nodes below the limit, so this warns and the results are
        // still listed.
        if (outcome.incomplete)
            Qzen::warning(nullptr, tr("Incomplete import from server"),
                          tr("The total number of nodes in the server exceeded the configured maximum (%1) for the "
                             "import. The result is incomplete.")
                              .arg(m_maxTotalNodes));
        if (outcome.unbrowsedNodes > 0)
            m_log.warning(tr("The server refused to browse %1 nodes: their references and the nodes only "
                             "reached through them are missing from the export")
                              .arg(outcome.unbrowsedNodes));
        for (const QzenExportResult& result : outcome.results)
            addExportResult(result);
    }
    // Comes last and for every kind of end, when the run is reset and the rows are in place, so a
    // receiver finds the finished state.
    emit exportFinished();
}

void QzenXmlNodesetExportWidget::addFailureRow(const QString& first, const QString& second)
{
    const int row = m_result->rowCount();
    m_result->insertRow(row);
    // The texts go into columns 1 and 2, while column 0 stays empty. Without a second text that
    // cell gets no item.
    for (int column : {1, 2}) {
        if (column == 2 && second.isEmpty())
            continue;
        auto* item = new QTableWidgetItem(column == 1 ? first : second);
        item->setForeground(QBrush(QColor(QStringLiteral("red"))));
        m_result->setItem(row, column, item);
    }
    m_result->resizeColumnsToContents();
}

void QzenXmlNodesetExportWidget::addExportResult(const QzenExportResult& result)
{
    if (!result.ok) {
        m_log.error(tr("Exporting namespace '%1' returned %2").arg(result.namespaceUri, result.error));
        addFailureRow(tr("Export failed"), QString());
        // addFailureRow() has just appended its row, so the last row is the one to complete.
        m_result->setItem(m_result->rowCount() - 1, 12, new QTableWidgetItem(result.fileName));
        // Needed again, as the file name came after the resize in addFailureRow().
        m_result->resizeColumnsToContents();
        return;
    }
    const QList<quint32> values = result.counts.values();
    QString report = tr("Exported namespace '%1' to '%2'\n").arg(result.namespaceUri, result.fileName);
    // Paired by index with QzenNamespaceCounts::values(); a count added there needs a name here
    // and a table column, else the loop reads past the end.
    const char* const names[] = {"Nodes", "Objects", "Variables", "Methods", "ObjectTypes", "VariableTypes",
                                 "ReferenceTypes", "DataTypes", "Views", "Forward References", "Inverse References"};
    for (int i = 0; i < values.size(); ++i)
        report += tr("Number of %1: %2").arg(QLatin1String(names[i])).arg(values[i]) + (i + 1 < values.size() ? "\n" : "");
    m_log.information(report);
    // The file was written in spite of this and the next case, so they are logged as warnings and
    // the row is a normal one.
    if (result.skippedValues > 0)
        m_log.warning(tr("Values of namespace '%1' without a form in a UANodeSet file, left out of '%2': %3")
                          .arg(result.namespaceUri, result.fileName, QString::number(result.skippedValues)));
    if (result.replacedCharacters > 0)
        m_log.warning(tr("Names and texts of namespace '%1' held characters an XML file cannot hold, written as "
                         "U+FFFD in '%2': %3")
                          .arg(result.namespaceUri, result.fileName, QString::number(result.replacedCharacters)));
    const int row = m_result->rowCount();
    m_result->insertRow(row);
    m_result->setItem(row, 0, new QTableWidgetItem(QStringLiteral("%1").arg(result.namespaceIndex)));
    // Value i goes into column i + 1, behind the index: the forward references, value 9, land in
    // column 10.
    for (int i = 0; i < values.size(); ++i)
        m_result->setItem(row, i + 1, new QTableWidgetItem(QStringLiteral("%1").arg(values[i])));
    m_result->setItem(row, 12, new QTableWidgetItem(result.fileName));
    m_result->resizeColumnsToContents();
}
