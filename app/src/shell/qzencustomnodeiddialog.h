// Names a node by hand: a server of the project and a node id.
#pragma once

#include <QDialog>

#include <uabase/uanodeid.h>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QzenApplicationInterface;
class QzenWidgetNodeId;

class QzenCustomNodeIdDialog : public QDialog
{
    Q_OBJECT
public:
    QzenCustomNodeIdDialog(QzenApplicationInterface* app, QWidget* parent = nullptr,
        Qt::WindowFlags flags = Qt::WindowFlags());

    // The project server id of the current entry; 0 when there is none.
    unsigned int selectedServerId() const;
    // Makes the entry with this id current; an id that is not listed leaves no entry selected.
    void selectServerId(unsigned int projectServerId);
    UaNodeId nodeId() const;
    void setNodeId(const UaNodeId& nodeId);

    // Whether a server is chosen; selectedServerId's 0 is also a valid project server id.
    bool hasSelectedServer() const;
    // Whether the node id fields hold an id (a half-typed GUID or opaque text holds none).
    bool hasValidNodeId() const;
    QComboBox* serverCombo() const { return m_servers; }
    QzenWidgetNodeId* nodeIdWidget() const { return m_nodeId; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

private:
    QComboBox* m_servers;
    QzenWidgetNodeId* m_nodeId;
    QDialogButtonBox* m_buttons;
};
