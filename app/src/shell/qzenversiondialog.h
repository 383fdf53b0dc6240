// The about box: product and build, the stack's version and configuration strings, the libraries
// the product is built on and a button that opens the folder with their licence texts.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextBrowser;

class QzenVersionDialog : public QDialog
{
    Q_OBJECT
public:
    explicit QzenVersionDialog(QWidget* parent = nullptr);
    ~QzenVersionDialog() override;

    // The version text box's HTML from the four stack strings.
    static QString stackInformationHtml(const char* stackVersion, const char* stackConfig,
        const char* platformVersion, const char* platformConfig);
    QTextBrowser* versionText() const { return m_versionText; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* licenseButton() const { return m_license; }
    // The folder of the licence texts: "lic" beside the folder of the executable.
    static QString licenseFolder();

public slots:
    void sltShowLicenseInfo();

private:
    QTextBrowser* m_versionText;
    QPushButton* m_ok;
    QPushButton* m_license;
};
