// Chooses the type of a new document among those the plug-ins offer and creates its widget.
#pragma once

#include <uawidgets/qzenbasewidget.h>

#include <QDialog>

class QComboBox;
class QPushButton;
class QTextBrowser;
class QzenPluginManager;

class QzenDocumentDialog : public QzenBaseWidget<QDialog>
{
    Q_OBJECT
public:
    QzenDocumentDialog(QzenPluginManager* plugins, QWidget* parent);
    ~QzenDocumentDialog() override;

    QString documentType() const;
    // The new widget from the plug-in of the current entry (owned by the caller); null without one.
    QWidget* createDocumentWidget() const;

    QComboBox* typeCombo() const { return m_types; }
    QTextBrowser* description() const { return m_description; }
    QPushButton* addButton() const { return m_add; }

public slots:
    void initialize();
    // Keeps the chosen type for the next time; Cancel leaves the stored one.
    void accept() override;
    void listSelectionChanged(int row);

private:
    QComboBox* m_types = nullptr;
    QTextBrowser* m_description = nullptr;
    QPushButton* m_add = nullptr;
    QPushButton* m_cancel = nullptr;
    QzenPluginManager* m_plugins;
    int m_selected = 0;
};
