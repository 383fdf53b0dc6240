// The one way a worker thread asks the user: the question runs on the GUI thread (through the
// question seam) while the worker waits; closing cancels every waiting question with its fallback.
#pragma once

#include <QList>
#include <QMutex>

#include <functional>
#include <memory>

class QObject;

class QzenWorkerQuestions
{
public:
    // Questions run on the owner's thread (a GUI-thread object that outlives the workers' waits).
    explicit QzenWorkerQuestions(QObject* owner) : m_owner(owner) {}
    QzenWorkerQuestions(const QzenWorkerQuestions&) = delete;
    QzenWorkerQuestions& operator=(const QzenWorkerQuestions&) = delete;

    // The answer of ask(), run on the owner's thread; from that thread it runs at once. The
    // fallback when closed before it was asked, or while it waited. The question is copied and
    // may close and delete this object; what it captures by reference may be gone by then.
    int ask(const std::function<int()>& ask, int fallback);
    // A yes/no question: ask(answer) sets *answer; false when closed or cancelled.
    bool askYesNo(const std::function<void(bool*)>& ask);
    // Waiting questions return their fallback at once; later ones are not asked. Any thread.
    void close();
    // Waiting questions return their fallback at once; later ones are asked. Any thread.
    void cancelWaiting();
    bool isClosed() const;
    // Workers waiting for an answer.
    int waiting() const;

private:
    struct Request;
    QObject* m_owner;
    mutable QMutex m_mutex;
    QList<std::shared_ptr<Request>> m_waiting;
    bool m_closed = false;
};
