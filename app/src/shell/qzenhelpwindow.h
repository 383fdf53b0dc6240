// The manual's window (contents and index beside the page) and the bug report mail.
#pragma once

#include <QSplitter>
#include <QUrl>

class QHelpEngine;
class QLineEdit;
class QModelIndex;
class QTabWidget;
class QzenHelpViewer;

class QzenHelpWindow : public QSplitter
{
    Q_OBJECT
public:
    // A top-level window over the collection file; closing it never ends the application.
    explicit QzenHelpWindow(const QString& collectionFile);
    ~QzenHelpWindow() override;

    QHelpEngine* engine() const { return m_engine; }
    QzenHelpViewer* viewer() const { return m_viewer; }
    QTabWidget* tabs() const { return m_tabs; }

public slots:
    void sltHelpInitialized();
    void sltHelpContentCurrentChanged(const QModelIndex& index);
    void sltLinkActivated(const QUrl& url);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Widens the contents pane to its longest title.
    void fitContentsPane();

    QHelpEngine* m_engine;
    QzenHelpViewer* m_viewer = nullptr;
    QTabWidget* m_tabs = nullptr;
    QLineEdit* m_filter = nullptr;
};

namespace QzenBugReport {

// A version string split at backslashes: six or more parts get labelled lines.
QString versionBlock(const QString& version);
// A configuration string with each backslash starting a new indented line.
QString configurationBlock(const QString& configuration);
// The mail body: the form for the user and the versions and configuration of this build.
QString body();
// The mailto URL with recipient, subject and the encoded body.
QUrl mailUrl();
// Where reports go, as "name <address>".
QString recipient();

} // namespace QzenBugReport
