// The editor of devices, other topology elements and functional groups: properties (read-only),
// parameters (edited and applied) and one button per method. Everything is read on a worker when
// the element is shown.
#pragma once

#include "qzendeviceswidgetbase.h"

#include <QMap>

class QPushButton;
class QTreeView;
class QzenParametersModel;
class QzenToolBox;

class QzenDevicesWidget : public QzenDevicesWidgetBase
{
    Q_OBJECT
public:
    // What the worker found for one element.
    struct Property {
        QString displayName;
        QString value; // text of the value
        bool read = false; // false: its read failed, its cells stay empty
    };
    struct Content {
        QList<Property> properties; // in display order, failed reads keep their place
        UaNodeId parameterNode;
        UaNodeId methodObject;
        QList<QPair<QString, UaNodeId>> methods; // display name, method node id
        bool failed = false; // a browse or read call failed (logged)
    };

    // worker: the document's (outlives the editor), or null for one of the editor's own.
    QzenDevicesWidget(QzenApplicationInterface* application, QWidget* parent = nullptr, QzenWorker* worker = nullptr);
    ~QzenDevicesWidget() override;

    void setNode(
        const UaNodeId& nodeId, int elementKind, const QStringList& namespaceUris, quint32 projectServerId) override;
    void refresh() override;
    void serverModelChanged(const UaNodeId&, uchar) override { }

    QzenParametersModel* parametersModel() const { return m_parameters; }
    QTreeView* parametersView() const { return m_viewParameters; }
    QList<QPushButton*> methodButtons() const { return m_methodButtons.keys(); }
    QPushButton* applyButton() const { return m_btnApply; }
    QPushButton* cancelButton() const { return m_btnCancel; }
    // Nothing posted to the worker is left to run or to show (with the document's worker: of any
    // part of the document).
    bool idle() const { return m_worker->pending() == 0; }

    // A method button's names and description were read and its call dialog is about to open.
    struct MethodCall {
        UaNodeId objectId;
        UaNodeId methodId;
        QString title; // empty when a name could not be read
        QString description;
        quint64 press = 0; // the press that asked for this call
    };

signals:
    // The element's content is on screen.
    void shown();
    // The call dialog of a pressed method button closed (true), or none could open (false).
    void methodCallFinished(bool opened);

private slots:
    void sltMethodBtnClicked();
    void sltParametersEdited();
    void sltApplyChanges();
    void sltRevertChanges();

private:
    // keepParameters: the parameters model stays (its rows are read again by show).
    void clear(bool keepParameters = false);
    void show(const Content& content);
    // The form shows what was read for the element now selected (and maybe the user's edits).
    bool showsThisElement() const;
    void updateButtons();
    // Runs the method call dialog of the method plug-in (through the application).
    void openMethodCall(const MethodCall& call, quint64 generation);

    UaNodeId m_nodeId;
    int m_elementKind = 0;
    quint16 m_diIndex = 0;
    UaNodeId m_methodObject;
    QMap<QPushButton*, UaNodeId> m_methodButtons;
    QzenToolBox* m_toolBox;
    QWidget* m_boxProperties;
    QWidget* m_boxParameters;
    QWidget* m_boxMethods;
    QTreeView* m_viewParameters;
    QPushButton* m_btnApply;
    QPushButton* m_btnCancel;
    QzenParametersModel* m_parameters = nullptr;
    quint64 m_generation = 0;
    // Whose content the form shows.
    UaNodeId m_shownNode;
    quint32 m_shownServer = 0;
    bool m_shown = false;
    bool m_methodCallOpen = false; // a method button's names are read or its dialog runs
    quint64 m_methodPress = 0;
    QzenDevicesWorkerRef m_worker;
};
