// Acknowledge, Confirm and AddComment on the selected alarm row, and Acknowledge or Confirm on
// every row that still needs it. The comment is asked through the question seam; the calls run
// on the document's worker; single-row failures come back as warnings, all-rows failures as log
// lines.
#pragma once

#include <app/qzenpluginlog.h>

#include <QObject>
#include <QPointer>

class QItemSelectionModel;
class QWidget;
class QzenAlarmModel;
class QzenApplicationInterface;
class QzenWorker;
class UaLocalizedText;

class QzenConditionMethods : public QObject
{
    Q_OBJECT
public:
    enum Method { Acknowledge, Confirm, AddComment };

    QzenConditionMethods(QzenApplicationInterface* app, QzenAlarmModel* model, QzenWorker* worker,
                         QWidget* dialogParent, QObject* parent = nullptr);

    // The alarm view's selection; the single-row slots act on its one selected row.
    void setSelectionModel(QItemSelectionModel* selection);

public slots:
    void sltAcknowledge() { callOnSelectedRow(Acknowledge); }
    void sltConfirm() { callOnSelectedRow(Confirm); }
    void sltAddComment() { callOnSelectedRow(AddComment); }
    void sltAcknowledgeAll() { callOnAllRows(Acknowledge); }
    void sltConfirmAll() { callOnAllRows(Confirm); }

signals:
    // The answers of one operation's calls have been reported (or nothing was sent).
    void finished();

private:
    void callOnSelectedRow(Method method);
    void callOnAllRows(Method method);
    bool askComment(Method method, QString* comment);
    UaLocalizedText commentText(const QString& comment) const;

    QzenApplicationInterface* m_app;
    QzenAlarmModel* m_model;
    QzenWorker* m_worker;
    QPointer<QWidget> m_dialogParent;
    QPointer<QItemSelectionModel> m_selection;
    QzenPluginLog m_log;
};
