#include "qzenxmlnodesetexportwidget.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenusersettings.h>
#include <app/qzenthreadentry.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenquestions.h>
#include <uawidgets/qzentoolbox.h>

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const char* const kSource = "Xml Nodeset Export Plugin";
}

QzenXmlNodesetExportWidget::QzenXmlNodesetExportWidget(QzenApplicationInterface* app, QWidget* parent)
    : QWidget(parent), m_app(app)
{
    setObjectName(QStringLiteral("XmlNodesetExportDocument"));
    resize(685, 763);
    m_worker.setMaxThreadCount(1);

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
    m_exportAll->setChecked(true);
    pageLayout->addWidget(m_exportAll);
    auto* selectRow = new QHBoxLayout;
    m_exportSelected = new QRadioButton(tr("Export selected Namespaces"), page);
    m_exportSelected->setObjectName(QStringLiteral("radioButton_exportSelected"));
    selectRow->addWidget(m_exportSelected);
    selectRow->addStretch();
    m_checkAll = new QPushButton(tr("Check All"), page);
    m_checkAll->setObjectName(QStringLiteral("pushButton_checkAll"));
    m_uncheckAll = new QPushButton(tr("Uncheck All"), page);
    m_uncheckAll->setObjectName(QStringLiteral("pushButton_uncheckAll"));
    selectRow->addWidget(m_checkAll);
    selectRow->addWidget(m_uncheckAll);
    pageLayout->addLayout(selectRow);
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
        w->setEnabled(false);
        connect(m_exportSelected, &QRadioButton::toggled, w, &QWidget::setEnabled);
    }

    auto* page2 = new QWidget;
    auto* page2Layout = new QVBoxLayout(page2);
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
    m_toolBox->addPage(page);
    m_toolBox->addPage(page2);

    if (m_app) {
        for (quint32 id : m_app->serverIds())
            m_servers->addItem(QIcon(), m_app->serverName(id), id);
    }
    qRegisterMetaType<QzenConnectionStatus>("QzenConnectionStatus");
    qRegisterMetaType<NamespaceMap>("NamespaceMap");

    connect(m_servers, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &QzenXmlNodesetExportWidget::sltComboBoxChanged);
    connect(this, &QzenXmlNodesetExportWidget::sigSessionStatusChanged, this,
            &QzenXmlNodesetExportWidget::sltSessionStatusChanged);
    connect(m_export, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltExport);
    connect(m_checkAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltCheckAll);
    connect(m_uncheckAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltUncheckAll);
    connect(m_checkAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);
    connect(m_uncheckAll, &QPushButton::clicked, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);
    connect(m_namespaces, &QListWidget::itemChanged, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);
    connect(m_exportAll, &QRadioButton::toggled, this, &QzenXmlNodesetExportWidget::sltNamespaceSelectionChanged);

    if (m_servers->count() > 0)
        selectServer(m_servers->itemData(0).toUInt());
}

QzenXmlNodesetExportWidget::~QzenXmlNodesetExportWidget()
{
    if (m_run)
        m_run->cancel();
    m_worker.waitForDone();
    clearLists();
}

void QzenXmlNodesetExportWidget::log(int level, const QString& text)
{
    if (m_app)
        m_app->log(level, text, int(m_serverId), QLatin1String(kSource));
}

void QzenXmlNodesetExportWidget::clearLists()
{
    m_namespaces->clear();
    m_result->setRowCount(0);
}

void QzenXmlNodesetExportWidget::selectServer(unsigned int projectServerId)
{
    clearLists();
    m_serverId = projectServerId;
    m_session = nullptr;
    if (projectServerId == 0xFFFFFFFF || !m_app)
        return;
    m_session = m_app->session(projectServerId);
    if (!m_session || !m_session->isServerConnected())
        return;
    const UaStringArray table = m_session->namespaceTable();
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
    if (m_servers->count() == 0)
        return;
    const unsigned int id = m_servers->currentData().toUInt();
    if (id != m_serverId)
        selectServer(id);
}

void QzenXmlNodesetExportWidget::sessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                      const NamespaceMap& namespaces)
{
    emit sigSessionStatusChanged(projectServerId, status, namespaces);
}

void QzenXmlNodesetExportWidget::sltSessionStatusChanged(unsigned int projectServerId, QzenConnectionStatus status,
                                                         const NamespaceMap&)
{
    if (m_servers->findData(projectServerId) < 0 && m_app)
        m_servers->addItem(QIcon(), m_app->serverName(projectServerId), projectServerId);
    if (projectServerId != m_serverId)
        return;
    if (status == QzenConnected)
        selectServer(projectServerId);
    else
        clearLists();
}

void QzenXmlNodesetExportWidget::serverRemoved(unsigned int projectServerId)
{
    // The server's session is deleted after this returns: an export on it stops, and its worker
    // ends before that.
    if (m_run && projectServerId == m_runServerId) {
        m_run->cancel();
        m_worker.waitForDone();
    }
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
    bool enable = m_exportAll->isChecked();
    for (int i = 0; !enable && i < m_namespaces->count(); ++i)
        enable = m_namespaces->item(i)->checkState() == Qt::Checked;
    m_export->setEnabled(enable);
}

void QzenXmlNodesetExportWidget::sltExport()
{
    if (!m_session || m_run || !m_app)
        return;
    m_result->setRowCount(0);
    QList<quint16> chosen;
    for (int i = 0; i < m_namespaces->count(); ++i) {
        if (m_namespaces->item(i)->checkState() == Qt::Checked)
            chosen.append(quint16(i));
    }

    // The dialog confirms an overwrite only of the one file named; for one file per namespace the
    // export asks per file.
    const bool singleFile = m_exportSelected->isChecked() && chosen.size() < 2;
    QzenSettings settings;
    settings.beginGroup(QStringLiteral("XmlNodesetExportDocument"));
    const QString fileName = QzenQuestions::instance()->saveFileName(
        this, tr("Save Nodeset As..."), settings.value(QStringLiteral("LastSavePath")).toString(),
        tr("XML Files (*.xml)"), nullptr,
        singleFile ? QFileDialog::Options() : QFileDialog::Options(QFileDialog::DontConfirmOverwrite));
    if (fileName.isEmpty())
        return;
    settings.setValue(QStringLiteral("LastSavePath"), QFileInfo(fileName).absolutePath());
    settings.sync();

    QList<QzenExportTarget> targets;
    const bool selected = m_exportSelected->isChecked();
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

    QzenExportLimits limits;
    limits.maxNodesPerRead = m_app->setting(QStringLiteral("XmlNodesetExportPlugin.Read.MaxNodes")).toUInt();
    limits.maxNodesPerBrowse = m_app->setting(QStringLiteral("XmlNodesetExportPlugin.Browse.MaxStartingNodes")).toUInt();
    // An unset or non-positive time-out keeps the run's own.
    const int callTimeout = m_app->setting(QStringLiteral("General.CallTimeout")).toInt();
    const int browseTimeout = m_app->setting(QStringLiteral("General.BrowseTimeout")).toInt();
    if (callTimeout > 0)
        limits.readTimeout = quint32(callTimeout);
    if (browseTimeout > 0)
        limits.browseTimeout = quint32(browseTimeout);
    limits.maxReferencesToReturn =
        m_app->setting(QStringLiteral("XmlNodesetExportPlugin.Browse.MaxReferencesToReturn")).toUInt();
    limits.maxTotalNodes = m_app->setting(QStringLiteral("XmlNodesetExportPlugin.MaxTotalNodes")).toUInt();
    m_maxTotalNodes = limits.maxTotalNodes;

    m_run = std::make_shared<QzenXmlNodesetExportRun>(m_session, limits);
    m_runServerId = m_serverId;
    m_export->setEnabled(false);
    m_progress = new QProgressDialog(tr("Importing nodes..."), tr("Cancel"), 0, 0, this);
    m_progress->setObjectName(QStringLiteral("exportProgress"));
    m_progress->setWindowTitle(tr("XML Nodeset Export"));
    m_progress->setMinimumDuration(0);
    connect(m_progress, &QProgressDialog::canceled, this, [run = m_run] { run->cancel(); });
    m_progress->show();

    QPointer<QzenXmlNodesetExportWidget> self(this);
    std::shared_ptr<QzenXmlNodesetExportRun> run = m_run;
    const bool all = !selected;
    m_worker.start(Qzen::guarded(QStringLiteral("XML Nodeset Export"), [self, run, all, targets] {
        const QzenExportOutcome outcome = run->run(all, targets, [self, run](const QString& text, int value) {
            QMetaObject::invokeMethod(self, [self, text, value] {
                if (self && self->m_progress) {
                    self->m_progress->setLabelText(text);
                    Q_UNUSED(value);
                }
            }, Qt::QueuedConnection);
        });
        QMetaObject::invokeMethod(self, [self, outcome] {
            if (self)
                self->showOutcome(outcome);
        }, Qt::QueuedConnection);
    }));
}

void QzenXmlNodesetExportWidget::showOutcome(const QzenExportOutcome& outcome)
{
    m_run.reset();
    if (m_progress)
        m_progress->deleteLater();
    sltNamespaceSelectionChanged();
    if (outcome.importFailed) {
        log(100, tr("Importing selected namespaces returned %1").arg(outcome.importError));
        if (!outcome.importDetail.isEmpty())
            log(100, tr("Additional information: %1").arg(outcome.importDetail));
        addFailureRow(tr("Import failed"), outcome.importDetail);
    } else if (outcome.cancelled && outcome.results.isEmpty()) {
        log(30, tr("Export cancelled"));
    } else {
        log(30, tr("Imported selected namespaces"));
        if (outcome.incomplete)
            Qzen::warning(nullptr, tr("Incomplete import from server"),
                          tr("The total number of nodes in the server exceeded the configured maximum (%1) for the "
                             "import. The result is incomplete.")
                              .arg(m_maxTotalNodes));
        for (const QzenExportResult& result : outcome.results)
            addExportResult(result);
    }
    emit exportFinished();
}

void QzenXmlNodesetExportWidget::addFailureRow(const QString& first, const QString& second)
{
    const int row = m_result->rowCount();
    m_result->insertRow(row);
    for (int column : {1, 2}) {
        auto* item = new QTableWidgetItem(column == 1 ? first : second);
        item->setForeground(QBrush(QColor(QStringLiteral("red"))));
        m_result->setItem(row, column, item);
    }
    m_result->resizeColumnsToContents();
}

void QzenXmlNodesetExportWidget::addExportResult(const QzenExportResult& result)
{
    if (!result.ok) {
        log(100, tr("Exporting namespace '%1' returned %2").arg(result.namespaceUri, result.error));
        addFailureRow(tr("Export failed"), result.fileName);
        return;
    }
    const QList<quint32> values = result.counts.values();
    QString report = tr("Exported namespace '%1' to '%2'\n").arg(result.namespaceUri, result.fileName);
    const char* const names[] = {"Nodes", "Objects", "Variables", "Methods", "ObjectTypes", "VariableTypes",
                                 "ReferenceTypes", "DataTypes", "Views", "Forward References", "Inverse References"};
    for (int i = 0; i < values.size(); ++i)
        report += tr("Number of %1: %2").arg(QLatin1String(names[i])).arg(values[i]) + (i + 1 < values.size() ? "\n" : "");
    log(30, report);
    const int row = m_result->rowCount();
    m_result->insertRow(row);
    m_result->setItem(row, 0, new QTableWidgetItem(QStringLiteral("%1").arg(result.namespaceIndex)));
    for (int i = 0; i < values.size(); ++i)
        m_result->setItem(row, i + 1, new QTableWidgetItem(QStringLiteral("%1").arg(values[i])));
    m_result->setItem(row, 12, new QTableWidgetItem(result.fileName));
    m_result->resizeColumnsToContents();
}
