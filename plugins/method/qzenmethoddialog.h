// The method call dialog: one row with a typed editor per input and output argument, a "Call"
// button and the outcome of the last call. The arguments are read and the method is called on a
// worker thread; the rows and results arrive on the GUI thread.
#pragma once

#include "qzenmethodargument.h"

#include <app/qzenpluginlog.h>
#include <app/qzenworker.h>
#include <uaclient/uasessioncallback.h>
#include <uawidgets/qzenbasewidget.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <QDialog>
#include <QList>
#include <QPointer>

class QGridLayout;
class QLabel;
class QPushButton;
class QzenApplicationInterface;
class QzenTypeCacheInterface;

class QzenMethodDialog : public QzenBaseWidget<QDialog>, public QzenSettingsCBInterface
{
    Q_OBJECT

public:
    QzenMethodDialog(quint32 serverId, const UaNodeId& objectId, const UaNodeId& methodId,
        QzenApplicationInterface* app, QWidget* parent = nullptr);
    ~QzenMethodDialog() override;

    void setDescription(const QString& text);

    bool argumentsRead() const { return m_argumentsRead; }
    bool isCalling() const { return m_calling; }
    // The reads and the call run here.
    QzenWorker& worker() { return m_worker; }
    const QList<QzenMethodArgument>& inputArguments() const { return m_inputs; }
    const QList<QzenMethodArgument>& outputArguments() const { return m_outputs; }
    // Inputs first, then outputs.
    const QList<QWidget*>& editors() const { return m_editors; }
    QLabel* resultLabel() const { return m_resultLabel; }
    QLabel* descriptionLabel() const { return m_descriptionLabel; }
    QPushButton* callButton() const { return m_callButton; }
    QGridLayout* grid() const { return m_grid; }

    QSettings* createSettings() override;
    void deleteSettings(QSettings* settings) override;
    QVariant settingValue(QSettings* settings, const QString& key) override;
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override;

public slots:
    void sltCall();

signals:
    // The rows are built.
    void argumentsReady();
    // A call ended and its outcome is shown.
    void callFinished();

private:
    void buildRows(const QzenMethodArguments& arguments);
    void orderTabs();
    QWidget* createEditor(const QzenMethodArgument& argument, int index, bool output);
    // The editor's content as the argument's value; false (logged) when it does not convert.
    bool convert(int index, UaVariant* value);
    void showOutput(int j, const UaVariant& value);
    void showResult(const UaClientSdk::MethodCallOutput& result, const UaStringArray& stringTable);
    void setResultColour(const QColor& colour);

    QzenApplicationInterface* m_app;
    quint32 m_serverId;
    QzenTypeCacheInterface* m_typeCache;
    UaNodeId m_objectId;
    UaNodeId m_methodId;
    QzenPluginLog m_log;
    QzenWorker m_worker;
    QList<QzenMethodArgument> m_inputs;
    QList<QzenMethodArgument> m_outputs;
    QList<QWidget*> m_editors;
    QGridLayout* m_grid = nullptr;
    QLabel* m_descriptionLabel = nullptr;
    QLabel* m_resultLabel = nullptr;
    QPushButton* m_callButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    bool m_calling = false;
    // Where the focus went when Call, having it, was disabled for the call.
    QPointer<QWidget> m_focusHandedTo;
    bool m_argumentsRead = false;
    // The place of the first input whose description was skipped (-1: none): the values would go
    // to wrong places, so the method is not called.
    int m_missingInput = -1;
    int m_declaredOutputs = 0;
};
