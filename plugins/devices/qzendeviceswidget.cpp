/*
 * Shows one device element as a form with its properties, an editable parameter table and a button
 * per method. setNode stores the target, and refresh posts a read to the worker, where the free
 * functions below fill a Content without touching widgets. The closure handed back applies it
 * through clear and then show. m_generation ties a result to the refresh that asked for it, so
 * late ones are dropped. A pressed method button makes a second trip through the worker for its
 * names before openMethodCall runs the dialog. Apply and Cancel follow the state of the parameters
 * model.
 */
#include "qzendeviceswidget.h"

#include "qzendeviceslog.h"
#include "qzenparametersmodel.h"

#include <app/qzenapplicationinterface.h>
#include <app/qzenattributeids.h>
#include <app/qzenmethodcallinterface.h>
#include <app/qzensettingkeys.h>
#include <uabase/uadiagnosticinfos.h>
#include <uabase/uastatuscode.h>
#include <uabase/uastructurearrays.h>
#include <uabase/uavariant.h>
#include <uaclient/uasession.h>
#include <uawidgets/qzenmodeldelegate.h>
#include <uawidgets/qzentoolbox.h>

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace {

// The index of this namespace differs from server to server, so setNode looks the URI up in the
// server's namespace array.
const char kDiUri[] = "http://opcfoundation.org/UA/DI/";

QString utf8(const UaString& value)
{
    return QString::fromUtf8(value.utf8Text());
}

// One browse result, copied out of the SDK's block of descriptions so that it stays valid after
// the block is gone.
struct Reference {
    QString displayName;
    QString browseName;
    quint16 browseNamespace;
    UaNodeId nodeId;
};

// Browse with bounded BrowseNext; references keyed by node id, ordered by display name. False on
// a failed call (logged).
bool browseAll(QzenApplicationInterface* app, UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    quint32 serverId, const UaNodeId& node, const UaNodeId& referenceType, quint32 nodeClassMask,
    QVector<Reference>* out)
{
    // Spans all blocks of the browse: a node reached through several references is kept once, with
    // the names of the first one.
    std::set<UaNodeId> seen;
    auto collect = [out, &seen](const UaReferenceDescriptions& block) {
        for (OpcUa_UInt32 i = 0; i < block.length(); ++i) {
            Reference reference{utf8(UaString(block[i].DisplayName.Text)), utf8(UaString(block[i].BrowseName.Name)),
                block[i].BrowseName.NamespaceIndex, UaNodeId(block[i].NodeId.NodeId)};
            if (seen.insert(reference.nodeId).second)
                out->append(reference);
        }
    };
    if (!browseDevicesNode(app, session, settings, serverId, node, referenceType, nodeClassMask, collect)) {
        // References gathered before the failure are thrown away, so a caller gets either the
        // whole list or an empty one.
        out->clear();
        return false;
    }
    // Stable, so that nodes with equal display names keep the order in which the server returned
    // them.
    std::stable_sort(
        out->begin(), out->end(), [](const Reference& a, const Reference& b) { return a.displayName < b.displayName; });
    return true;
}

// Lists the methods below node and finds the object to call them on. Methods are added only once
// that object is known, so a filled method list comes with a methodObject. A node without methods,
// or a first method without a parent, leaves failed unset: the element is then shown without
// method buttons.
void readMethods(QzenApplicationInterface* app, UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings,
    quint32 serverId, const UaNodeId& node, QzenDevicesWidget::Content* content)
{
    QVector<Reference> methods;
    if (!browseAll(app, session, settings, serverId, node, UaNodeId(33, 0), 4, &methods)) {
        content->failed = true;
        return;
    }
    if (methods.isEmpty())
        return;
    // The object the methods are called on: the parent of the first one.
    UaClientSdk::ServiceSettings browseSettings = settings;
    // A positive browse timeout from the settings replaces the caller's; zero or a value that is
    // no number leaves it. The change is made on a copy, so that later calls with settings keep
    // their own timeout.
    const int timeout = app->setting(QLatin1String(QzenSettingKey::BrowseTimeout)).toInt();
    if (timeout > 0)
        browseSettings.CallTimeout = OpcUa_UInt32(timeout);
    UaClientSdk::BrowseParameters parameters;
    // One parent is enough. If the method has more, the server answers with the first and a
    // continuation point.
    parameters.maxReferencesToReturn = 1;
    parameters.browseDirection = OpcUa_BrowseDirection_Inverse;
    parameters.referenceTypeId = UaNodeId(47, 0);
    parameters.includeSubtypes = OpcUa_True;
    parameters.nodeClassMask = 0;
    parameters.resultMask = 63;
    UaByteString continuation;
    UaReferenceDescriptions parents;
    const UaNodeId first = methods.first().nodeId;
    const UaStatus status = session.browse(browseSettings, first, parameters, continuation, parents);
    // A continuation point occupies the server until it is used up or released; passing true
    // releases it without fetching more. This comes before the status is examined, so that none of
    // the returns below can skip it.
    if (continuation.length() > 0) {
        UaReferenceDescriptions ignored;
        session.browseNext(browseSettings, OpcUa_True, continuation, ignored);
    }
    if (OpcUa_IsNotGood(status.statusCode())) {
        content->failed = true;
        devicesLog(serverId).error(QObject::tr("Could not browse parent of %1, status code %2")
                                       .arg(utf8(first.fullText()), app->statusCodeText(status.statusCode())));
        return;
    }
    if (parents.length() == 0) {
        devicesLog(serverId).error(
            QObject::tr("Browse parent of %1 returned no reference descriptions").arg(utf8(first.fullText())));
        return;
    }
    content->methodObject = UaNodeId(parents[0].NodeId.NodeId);
    for (const Reference& method : methods)
        content->methods.append({method.displayName, method.nodeId});
}

// Reads the values of all properties of node with a single Read. The result has one entry per
// browsed property, in display name order, because show works out a property's place in the grid
// from its index.
void readProperties(QzenApplicationInterface* app, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings& settings, quint32 serverId, const UaNodeId& node, QzenDevicesWidget::Content* content)
{
    QVector<Reference> properties;
    if (!browseAll(app, session, settings, serverId, node, UaNodeId(46, 0), 2, &properties)) {
        content->failed = true;
        return;
    }
    if (properties.isEmpty())
        return;
    UaReadValueIds ids;
    ids.allocate(OpcUa_UInt32(properties.size()));
    for (int i = 0; i < properties.size(); ++i) {
        properties.at(i).nodeId.copyOut(&ids[OpcUa_UInt32(i)].NodeId);
        ids[OpcUa_UInt32(i)].AttributeId = QzenAttribute::Value;
    }
    UaDataValues values;
    UaDiagnosticInfos diagnostics;
    const UaStatus status = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, ids, values, diagnostics);
    // Even a good service status needs exactly one value per id, since the loop below pairs values
    // with properties by index. A differing count is logged as BadUnexpectedError.
    if (OpcUa_IsNotGood(status.statusCode()) || values.length() != ids.length()) {
        logDevicesServiceError(QStringLiteral("Read"),
            OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : OpcUa_BadUnexpectedError, serverId,
            UaNodeId());
        content->failed = true;
        return;
    }
    for (int i = 0; i < properties.size(); ++i) {
        const OpcUa_DataValue& value = values[OpcUa_UInt32(i)];
        QzenDevicesWidget::Property property;
        property.displayName = properties.at(i).displayName;
        // One bad value does not fail the element. Its entry is still appended, with read left
        // false, so that the properties after it keep their index.
        if (OpcUa_IsNotGood(value.StatusCode)) {
            logDevicesServiceError(QStringLiteral("Read"), value.StatusCode, serverId, properties.at(i).nodeId,
                QObject::tr("for property Value"));
        } else {
            property.value = devicesValueText(UaVariant(value.Value));
            property.read = true;
        }
        content->properties.append(property);
    }
}

// Runs on the worker.
QzenDevicesWidget::Content readElement(QzenApplicationInterface* app, UaClientSdk::UaSession& session,
    UaClientSdk::ServiceSettings& settings, quint32 serverId, const UaNodeId& node, int kind, quint16 diIndex)
{
    QzenDevicesWidget::Content content;
    // Kind 1 has its own properties and keeps parameters and methods in sub-objects. Kind 2 is
    // itself the source of both and gets no properties. For any other kind the content stays
    // empty, and so does the form.
    if (kind == 1) {
        readProperties(app, session, settings, serverId, node, &content);
        // ParameterSet and MethodSet: components with the DI browse names.
        QVector<Reference> components;
        if (!browseAll(app, session, settings, serverId, node, UaNodeId(47, 0), 1, &components)) {
            content.failed = true;
        } else {
            for (const Reference& component : components) {
                // Nodes that use the same browse names in another namespace are not the DI ones.
                if (component.browseNamespace != diIndex)
                    continue;
                // The null checks let the first match in display name order win. A MethodSet that
                // yielded no methods leaves methodObject null, so a further one would still be
                // tried.
                if (component.browseName == QLatin1String("ParameterSet") && content.parameterNode.isNullId())
                    content.parameterNode = component.nodeId;
                else if (component.browseName == QLatin1String("MethodSet") && content.methodObject.isNullId())
                    readMethods(app, session, settings, serverId, component.nodeId, &content);
            }
        }
    } else if (kind == 2) {
        content.parameterNode = node;
        readMethods(app, session, settings, serverId, node, &content);
    }
    return content;
}

} // namespace

// Builds the form without content, which arrives through setNode and refresh. The three boxes stay
// for the life of the editor: clear and show replace the insides of the Properties and Methods
// boxes and the model behind the parameters view.
QzenDevicesWidget::QzenDevicesWidget(QzenApplicationInterface* application, QWidget* parent, QzenWorker* worker)
    : QzenDevicesWidgetBase(application, parent), m_worker(worker, application)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DevicesWidget"));
    auto* layout = new QVBoxLayout(this);
    m_toolBox = new QzenToolBox(this);
    m_toolBox->setObjectName(QStringLiteral("qzentoolbox"));
    m_toolBox->setItemTexts(tr("Properties|Parameters|Methods"));
    m_toolBox->setCurrentIndex(2);
    m_boxProperties = new QWidget;
    m_boxProperties->setObjectName(QStringLiteral("m_pBoxProperties"));
    m_boxProperties->setWindowTitle(tr("Properties"));
    m_boxParameters = new QWidget;
    m_boxParameters->setObjectName(QStringLiteral("m_pBoxParameters"));
    m_boxParameters->setWindowTitle(tr("Parameters"));
    auto* parametersLayout = new QVBoxLayout(m_boxParameters);
    parametersLayout->setContentsMargins(0, 0, 0, 0);
    m_viewParameters = new QTreeView(m_boxParameters);
    m_viewParameters->setObjectName(QStringLiteral("m_pViewParameters"));
    m_viewParameters->setRootIsDecorated(false);
    m_viewParameters->setItemDelegate(new QzenModelDelegate(m_viewParameters));
    parametersLayout->addWidget(m_viewParameters);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_btnApply = new QPushButton(tr("Apply"), m_boxParameters);
    m_btnApply->setObjectName(QStringLiteral("m_pBtnApply"));
    m_btnCancel = new QPushButton(tr("Cancel"), m_boxParameters);
    m_btnCancel->setObjectName(QStringLiteral("m_pBtnCancel"));
    buttons->addWidget(m_btnApply);
    buttons->addWidget(m_btnCancel);
    parametersLayout->addLayout(buttons);
    m_boxMethods = new QWidget;
    m_boxMethods->setObjectName(QStringLiteral("m_pBoxMethods"));
    m_boxMethods->setWindowTitle(tr("Methods"));
    m_toolBox->addPage(m_boxProperties);
    m_toolBox->addPage(m_boxParameters);
    m_toolBox->addPage(m_boxMethods);
    layout->addWidget(m_toolBox);
    // There is nothing to apply or cancel until a parameters model reports a change; updateButtons
    // turns the buttons on then.
    m_btnApply->setEnabled(false);
    m_btnCancel->setEnabled(false);
    connect(m_btnApply, &QPushButton::clicked, this, &QzenDevicesWidget::sltApplyChanges);
    connect(m_btnCancel, &QPushButton::clicked, this, &QzenDevicesWidget::sltRevertChanges);
    resize(447, 582);
}

QzenDevicesWidget::~QzenDevicesWidget()
{
    // Closed first, while the members that the posted closures refer to still exist.
    m_worker.closeOwn();
}

// Points the form at another element. All members are set before refresh, which compares them with
// what is shown and copies them for the worker. When the node or the server differs, the old
// content disappears at once rather than when the new one arrives.
void QzenDevicesWidget::setNode(
    const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId)
{
    m_nodeId = nodeId;
    m_elementKind = elementKind;
    const int di = namespaceUris.indexOf(QLatin1String(kDiUri));
    // With DI third in the array the index is 2. Without DI, indexOf gives -1 and 65535 is stored,
    // an index that only an array of 65536 entries would reach, so readElement finds no
    // ParameterSet or MethodSet.
    m_diIndex = di < 0 ? 65535 : quint16(di);
    m_serverId = projectServerId;
    refresh();
}

// setNode changes m_nodeId and m_serverId at once, while the m_shown members follow only when show
// runs. Between the two this is false, and it is also false after clear.
bool QzenDevicesWidget::showsThisElement() const
{
    return m_shown && m_shownServer == m_serverId && m_shownNode == m_nodeId;
}

void QzenDevicesWidget::refresh()
{
    // The element shown stays until its new content is read: a failed read keeps it, edits too.
    if (!showsThisElement() || !m_application || !m_application->session(m_serverId))
        clear();
    if (!m_application || !m_application->session(m_serverId))
        return;
    // Each read gets a new number. After two quick refreshes numbered 5 and 6, the result of 5
    // finds m_generation at 6 and is dropped.
    const quint64 generation = ++m_generation;
    // Copies for the worker, since the next setNode may change the members while the read still
    // runs.
    QzenApplicationInterface* app = m_application;
    const quint32 serverId = m_serverId;
    const UaNodeId node = m_nodeId;
    const int kind = m_elementKind;
    const quint16 diIndex = m_diIndex;
    m_worker->post(this, serverId,
        [this, app, serverId, node, kind, diIndex, generation](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) -> QzenWorker::Apply {
            const Content content = readElement(app, session, settings, serverId, node, kind, diIndex);
            // The members and widgets are touched only in this closure; the part above works on
            // its captured copies alone.
            return [this, content, generation] {
                // Only the element shown now: a result for one left meanwhile is dropped.
                if (generation != m_generation)
                    return;
                // True only while earlier content of this same element is on the form. A first
                // read that fails goes on below and shows whatever part of the content was found.
                if (content.failed && showsThisElement()) {
                    devicesLog(m_serverId)
                        .warning(tr("The element %1 could not be read again; the form keeps what it showed.")
                                     .arg(utf8(m_nodeId.fullText())));
                    // Sent for a kept form too, so that a listener waiting for the end of the
                    // refresh is not left waiting.
                    emit shown();
                    return;
                }
                // The model is reused when its node is unchanged, so the table is not rebuilt on
                // every refresh. This has to be worked out before clear, which resets m_shown and
                // with it the answer of showsThisElement.
                const bool sameParameters = m_parameters && showsThisElement()
                    && m_parameters->nodeId() == content.parameterNode;
                clear(sameParameters);
                show(content);
            };
        });
}

void QzenDevicesWidget::clear(bool keepParameters)
{
    m_shown = false;
    // A widget accepts no new layout while it has one, so the old one goes to let show install
    // another. Deleting a layout leaves the widgets in it alive; they are deleted next.
    delete m_boxProperties->layout();
    // Direct children only: deeper ones are deleted by their parents, and having them in the list
    // as well would delete them twice.
    qDeleteAll(m_boxProperties->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_boxProperties->hide();
    delete m_boxMethods->layout();
    // The keys are the buttons deleted on the next line, so the map is emptied first and holds no
    // dangling pointers.
    m_methodButtons.clear();
    qDeleteAll(m_boxMethods->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
    m_boxMethods->hide();
    m_methodObject = UaNodeId();
    // Calls off a press whose names are still being read: openMethodCall finds the flag down and
    // opens no dialog. The buttons made by the next show can be pressed straight away.
    m_methodCallOpen = false;
    if (m_parameters && !keepParameters) {
        // The view lets go of the model before the model is destroyed.
        m_viewParameters->setModel(nullptr);
        delete m_parameters;
        m_parameters = nullptr;
    }
    // With a kept model the buttons stay as they are, because its edits may still be waiting to be
    // applied.
    if (!m_parameters) {
        m_btnApply->setEnabled(false);
        m_btnCancel->setEnabled(false);
    }
}

// Fills the form from content. It relies on clear having run just before: the Properties and
// Methods boxes must have no layout, and a model that is still there means the parameters node is
// the same.
void QzenDevicesWidget::show(const Content& content)
{
    m_shown = true;
    m_shownServer = m_serverId;
    m_shownNode = m_nodeId;
    if (!content.properties.isEmpty()) {
        auto* grid = new QGridLayout(m_boxProperties);
        for (int i = 0; i < content.properties.size(); ++i) {
            const Property& property = content.properties.at(i);
            if (!property.read)
                continue; // a gap: the others keep their places
            // Two properties share a row, each taking a label cell and a value cell. Index 3 gives
            // row 1 and column 2 for the label, with the value in column 3.
            const int row = i / 2;
            const int column = (i % 2) * 2;
            grid->addWidget(new QLabel(property.displayName + QStringLiteral(": "), m_boxProperties), row, column);
            auto* value = new QLineEdit(property.value, m_boxProperties);
            value->setReadOnly(true);
            value->setFrame(false);
            QFont font = value->font();
            font.setBold(true);
            value->setFont(font);
            // Measured with the bold font the field really uses, plus 12 pixels of slack, so that
            // the text is not cut off.
            value->setMinimumWidth(QFontMetrics(font).horizontalAdvance(value->text()) + 12);
            // The field stays enabled but takes the colours of a disabled one: it looks like plain
            // text, yet the value can still be selected and copied.
            QPalette palette = value->palette();
            for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Window, QPalette::Base})
                palette.setColor(role, palette.color(QPalette::Disabled, role));
            value->setPalette(palette);
            // The cursor starts at the end of the text, which would scroll a long value to its
            // tail; this shows its beginning.
            value->setCursorPosition(0);
            grid->addWidget(value, row, column + 1);
        }
        // Columns 1 and 3 hold the values and share the spare width, while the labels keep their
        // natural size.
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(3, 1);
        m_boxProperties->show();
    }
    if (m_parameters) {
        // The same parameters: read again; a failed read keeps their rows and edits.
        m_parameters->revertChanges();
    } else if (!content.parameterNode.isNullId()) {
        m_parameters = new QzenParametersModel(
            m_application, content.parameterNode, m_serverId, m_viewParameters, m_worker.operator->());
        m_viewParameters->setModel(m_parameters);
        // Connected only where the model is made. Deleting the model in clear ends the
        // connections, and a kept model does not pass here again, so no slot runs twice for one
        // change.
        connect(m_parameters, &QAbstractItemModel::dataChanged, this, &QzenDevicesWidget::sltParametersEdited);
        connect(m_parameters, &QzenParametersModel::loaded, this, [this] {
            for (int column = 0; column < 3; ++column)
                m_viewParameters->resizeColumnToContents(column);
            updateButtons();
        });
        connect(m_parameters, &QzenParametersModel::applyFinished, this, [this] { updateButtons(); });
    }
    if (!content.methods.isEmpty()) {
        // Kept for sltMethodBtnClicked: all buttons of the form call their method on this one
        // object.
        m_methodObject = content.methodObject;
        auto* grid = new QGridLayout(m_boxMethods);
        const int n = content.methods.size();
        for (int i = 0; i < n; ++i) {
            auto* button = new QPushButton(content.methods.at(i).first, m_boxMethods);
            // Three buttons to a row: index 4 lands in row 1, column 1.
            grid->addWidget(button, i / 3, i % 3, Qt::AlignLeft);
            m_methodButtons.insert(button, content.methods.at(i).second);
            connect(button, &QPushButton::clicked, this, &QzenDevicesWidget::sltMethodBtnClicked);
        }
        // An empty widget takes up the rest of the last row. With 4 methods it sits in row 1 at
        // column 1 and spans 2 columns; with 6 the last row is full and none is needed.
        if (n % 3 != 0)
            grid->addWidget(new QWidget(m_boxMethods), n / 3, n % 3, 1, 3 - n % 3);
        m_boxMethods->show();
    }
    emit shown();
}

// Derives both buttons from the model's present state instead of tracking it, so it may be called
// after any event, in any order. Without a model both are off.
void QzenDevicesWidget::updateButtons()
{
    // Off while a Write runs: a second Apply would send the values again.
    const bool changes = m_parameters && m_parameters->hasChanges() && !m_parameters->isApplying();
    m_btnApply->setEnabled(changes);
    m_btnCancel->setEnabled(changes);
}

// First half of a method call: fixes the object and method ids at the moment of the press, reads
// the texts for the dialog on the worker and leaves the dialog itself to openMethodCall.
void QzenDevicesWidget::sltMethodBtnClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    // A second press while the first one's names are read or its dialog runs is ignored.
    if (!button || !m_methodButtons.contains(button) || m_methodCallOpen || !m_application
        || !m_application->session(m_serverId))
        return;
    m_methodCallOpen = true;
    const quint64 generation = m_generation;
    const quint32 serverId = m_serverId;
    MethodCall call;
    // Numbers the press, so that the late answer of an earlier one cannot lower m_methodCallOpen
    // while a newer press is under way.
    call.press = ++m_methodPress;
    call.objectId = m_methodObject;
    call.methodId = m_methodButtons.value(button);
    const UaNodeId element = m_nodeId;
    m_worker->post(this, serverId,
        [this, serverId, call, element, generation](
            UaClientSdk::UaSession& session, UaClientSdk::ServiceSettings& settings) mutable -> QzenWorker::Apply {
            // The method's name, the shown element's name, the method's description.
            const UaNodeId ids[3] = {call.methodId, element, call.methodId};
            const OpcUa_UInt32 attributes[3]
                = {QzenAttribute::DisplayName, QzenAttribute::DisplayName, QzenAttribute::Description};
            UaReadValueIds toRead;
            toRead.allocate(3);
            for (OpcUa_UInt32 i = 0; i < 3; ++i) {
                ids[i].copyOut(&toRead[i].NodeId);
                toRead[i].AttributeId = attributes[i];
            }
            UaDataValues values;
            UaDiagnosticInfos diagnostics;
            const UaStatus status
                = session.read(settings, 0, OpcUa_TimestampsToReturn_Neither, toRead, values, diagnostics);
            // A failed read is logged but does not stop the call: the dialog is still requested,
            // with an empty title and description.
            if (OpcUa_IsNotGood(status.statusCode()) || values.length() != 3) {
                logDevicesServiceError(QStringLiteral("Read"),
                    OpcUa_IsNotGood(status.statusCode()) ? status.statusCode() : OpcUa_BadUnexpectedError, serverId,
                    UaNodeId());
            } else {
                const auto text = [&values](OpcUa_UInt32 i) { return utf8(UaVariant(values[i].Value).displayText()); };
                if (OpcUa_IsGood(values[0].StatusCode) && OpcUa_IsGood(values[1].StatusCode))
                    call.title = QStringLiteral("Call %1 on %2").arg(text(0), text(1));
                for (OpcUa_UInt32 i = 0; i < 2; ++i) {
                    if (OpcUa_IsNotGood(values[i].StatusCode)) {
                        logDevicesServiceError(QStringLiteral("Read"), values[i].StatusCode, serverId, ids[i],
                            QObject::tr("for property DisplayName"));
                        // One unreadable name already leaves the title empty, so only the first is
                        // logged.
                        break;
                    }
                }
                // Description is an optional attribute. BadAttributeIdInvalid merely says that the
                // method has none, so it is not logged as an error.
                if (OpcUa_IsGood(values[2].StatusCode))
                    call.description = text(2);
                else if (values[2].StatusCode != OpcUa_BadAttributeIdInvalid)
                    logDevicesServiceError(QStringLiteral("Read"), values[2].StatusCode, serverId, call.methodId,
                        QObject::tr("for property Description"));
            }
            return [this, call, generation] {
                // Outside the worker's hand-back: the dialog runs its own event loop.
                QMetaObject::invokeMethod(
                    this, [this, call, generation] { openMethodCall(call, generation); }, Qt::QueuedConnection);
            };
        });
}

// Second half of a method call, run from the event loop. Each way out reports the end of the press
// through methodCallFinished, except when the editor itself was deleted while the dialog ran.
void QzenDevicesWidget::openMethodCall(const MethodCall& call, quint64 generation)
{
    // The element shown meanwhile changed: its buttons are gone.
    if (generation != m_generation || !m_methodCallOpen) {
        // The press ended: a read of the element that kept the form keeps its buttons working.
        if (call.press == m_methodPress)
            m_methodCallOpen = false;
        emit methodCallFinished(false);
        return;
    }
    // Without a plug-in that offers the dialog, service is null. The press then still runs to the
    // end below, which lowers the flag and reports false.
    auto* service = m_application ? m_application->pluginService<QzenMethodCallInterface>() : nullptr;
    if (!service) {
        devicesLog(m_serverId).error(
            tr("No method call dialog is available to call %1").arg(utf8(call.methodId.fullText())));
    }
    // The dialog's event loop may delete this editor. The guarded pointer turns null then, and no
    // member may be touched after the call until it has been checked.
    QPointer<QzenDevicesWidget> self(this);
    const bool opened = service
        && service->openMethodCall(m_serverId, call.objectId, call.methodId, call.title, call.description, this);
    if (!self)
        return;
    if (service && !opened)
        devicesLog(m_serverId).warning(tr("The method call dialog for %1 could not be opened").arg(
            utf8(call.methodId.fullText())));
    m_methodCallOpen = false;
    emit methodCallFinished(opened);
}

void QzenDevicesWidget::sltParametersEdited()
{
    updateButtons();
}

void QzenDevicesWidget::sltApplyChanges()
{
    if (m_parameters)
        m_parameters->applyChanges();
    // Asked again right after the request, so that the buttons go off if a Write is now running;
    // applyFinished brings them up to date when it ends.
    updateButtons();
}

void QzenDevicesWidget::sltRevertChanges()
{
    // The same call that show makes for a kept model, so the loaded handler connected there
    // refreshes the columns and buttons once the rows have been read.
    if (m_parameters)
        m_parameters->revertChanges();
    updateButtons();
}
