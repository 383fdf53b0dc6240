// The documents a plug-in has made, in creation order; a closed (deleted) document drops out.
#pragma once

#include <QList>
#include <QPointer>

template <class Document>
class QzenDocumentList
{
public:
    void add(Document* document) { m_documents.append(document); }

    // The documents still open.
    QList<Document*> living()
    {
        QList<Document*> open;
        for (int i = 0; i < m_documents.size();) {
            if (m_documents.at(i).isNull()) {
                m_documents.removeAt(i);
                continue;
            }
            open.append(m_documents.at(i).data());
            ++i;
        }
        return open;
    }

    // Calls `call` with each document still open when its turn comes: one closed while an earlier
    // one handled the call (a wait that runs events) is skipped. Documents made meanwhile are not called.
    template <class Call>
    void forEach(Call call)
    {
        living();
        const QList<QPointer<Document>> documents = m_documents;
        for (const QPointer<Document>& document : documents)
            if (document)
                call(document.data());
    }

private:
    QList<QPointer<Document>> m_documents;
};
