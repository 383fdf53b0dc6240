// Dialog conditions: a server's question to the operator. QzenConditionDialog shows one
// condition's prompt with a button per response option and answers with Respond on the worker;
// QzenConditionDialogs keeps one open dialog per condition of a server, opened, updated and
// closed by the events of the document's notifiers.
#pragma once

#include "qzenevent.h"

#include <app/qzenconnectionstatus.h>
#include <uabase/uaarraytemplates.h>
#include <uabase/uanodeid.h>
#include <uabase/uastring.h>

#include <QDialog>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QzenApplicationInterface;
class QzenWorker;

class QzenConditionDialog : public QDialog
{
    Q_OBJECT
public:
    QzenConditionDialog(unsigned projectServerId, QzenApplicationInterface* app, QzenWorker* worker,
                        QWidget* parent = nullptr);

    void setCondition(const UaNodeId& id, const UaString& name);
    void setPrompt(const UaString& text);
    void setDefaultResponse(int index);
    void setResponseOptions(const UaLocalizedTextArray& options);

    unsigned projectServerId() const { return m_projectServerId; }
    const UaNodeId& conditionId() const { return m_conditionId; }
    int defaultResponse() const { return m_defaultResponse; }
    const QStringList& responseTexts() const { return m_responseTexts; }
    QString prompt() const;

    // Shown without a default option when the server names none.
    void setVisible(bool visible) override;

private slots:
    void sltRespond();

private:
    void setButtonsEnabled(bool enabled);
    void setAutoDefault(bool autoDefault);

    unsigned m_projectServerId;
    QzenApplicationInterface* m_app;
    QzenWorker* m_worker;
    UaNodeId m_conditionId;
    UaString m_conditionName;
    int m_defaultResponse = -1;
    bool m_responding = false; // a Respond call is out
    QStringList m_responseTexts;
    QVBoxLayout* m_layout;
    QLabel* m_promptLabel;
    QHBoxLayout* m_buttonRow = nullptr;
};

class QzenConditionDialogs : public QObject
{
    Q_OBJECT
public:
    // Dialogs become children of dialogParent; Respond calls run on worker.
    QzenConditionDialogs(QzenApplicationInterface* app, QzenWorker* worker, QWidget* dialogParent,
                         QObject* parent = nullptr);
    ~QzenConditionDialogs() override;

    // The open dialog of a condition of a server, or none.
    QzenConditionDialog* dialog(quint32 projectServerId, const UaNodeId& conditionId) const;
    int count() const { return m_dialogs.size(); }
    // Any status other than connected or new session closes the dialogs of that server.
    void sessionStatusChanged(quint32 projectServerId, QzenConnectionStatus status);
    // The server left the project: its dialogs close.
    void serverRemoved(quint32 projectServerId) { closeServer(projectServerId); }

public slots:
    void sltNewEvents(const QList<QzenEvent>& events);

private slots:
    void sltDialogFinished();

private:
    using Key = QPair<quint32, UaNodeId>;
    void closeServer(quint32 projectServerId);

    QzenApplicationInterface* m_app;
    QzenWorker* m_worker;
    QPointer<QWidget> m_dialogParent;
    QMap<Key, QPointer<QzenConditionDialog>> m_dialogs; // children of the parent widget
};
