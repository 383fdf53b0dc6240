/*
 * Builds the about box in its constructor: logo on the left; product text, stack information,
 * licence acknowledgments and buttons on the right. The texts are put together from build-time
 * macros, the Kestrova constants and the strings the OPC UA stack reports. Both word-wrapped
 * labels are measured at one common width, so the first must be filled before the second is sized.
 * The window's geometry is restored at the end of construction and saved on destruction.
 */
#include "qzenversiondialog.h"

#include "dialoggeometry_p.h"

#include <app/kestrovaconstants.h>
#include <uawidgets/qzenquestions.h>

#include <opcua_platform.h>
#include <opcua_proxystub.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#ifndef KESTROVA_SOURCE_REVISION
// Stands in when the build passes no revision, so that the text below still compiles.
#define KESTROVA_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif
#ifndef KESTROVA_SOURCE_TIMESTAMP
#define KESTROVA_SOURCE_TIMESTAMP ""
#endif

namespace {

// Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// GCC.
QString compilerText()
{
#if defined(__clang__)
    return QStringLiteral("Clang ") + QString::fromLatin1(__clang_version__);
#elif defined(__GNUC__)
    return QStringLiteral("GCC ") + QString::fromLatin1(__VERSION__);
#else
    return QStringLiteral("unknown");
#endif
}

// A word-wrapped label gets no height for its width from the layout: it keeps at least the width
// given and the height it needs there (it needs no more when wider).
void reserveHeight(QLabel* label, int width)
{
    label->setMinimumWidth(width);
    // Measures the text the label has now, so text and word wrap must be set before. One line
    // height is added as reserve.
    label->setMinimumHeight(label->heightForWidth(width) + label->fontMetrics().height());
}

QString section(const char* heading, const char* text)
{
    // Escaped before the line breaks go in, or their tags would be escaped too: a\b<c becomes
    // a<br/>b&lt;c. The heading is inserted as HTML unchanged, and a null text leaves the section
    // empty.
    QString body = QString::fromUtf8(text ? text : "").toHtmlEscaped();
    body.replace(QLatin1Char('\\'), QLatin1String("<br/>"));
    return QString::fromLatin1(heading) + body + QLatin1String("<br/><br/>");
}

}

QString QzenVersionDialog::stackInformationHtml(const char* stackVersion, const char* stackConfig,
    const char* platformVersion, const char* platformConfig)
{
    return section("<b>Stack Version</b><br/>", stackVersion) + section("<b>Stack Configuration</b><br/>", stackConfig)
        + section("<b>Platform Layer Version</b><br/>", platformVersion)
        + section("<b>Platform Layer Configuration</b><br/>", platformConfig)
        + QLatin1String("<b>Operating System:</b><br/>Linux<br/>");
}

QzenVersionDialog::QzenVersionDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    Q_INIT_RESOURCE(about); // resources of a static library are linked only when named
    setObjectName(QStringLiteral("QzenVersionDialog"));
    const QString product = QString::fromLatin1(Kestrova::ProductName);
    setWindowTitle(product);
    // The size for a start without saved geometry; restoreDialogGeometry() runs last and may
    // replace it.
    resize(561, 429);

    auto* outer = new QHBoxLayout(this);
    // Keeps the window from being made smaller than its contents need, so the heights reserved for
    // the labels hold.
    outer->setSizeConstraint(QLayout::SetMinimumSize);
    auto* left = new QVBoxLayout;
    auto* logo = new QLabel(this);
    logo->setPixmap(QPixmap(QStringLiteral(":/images/kestrova.png")));
    left->addWidget(logo);
    left->addStretch(1);
    outer->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* productLabel = new QLabel(this);
    productLabel->setTextFormat(Qt::RichText);
    productLabel->setWordWrap(true);
    const QString version = QStringLiteral("%1 %2").arg(Kestrova::applicationVersion(), Kestrova::buildNumber());
    // One arg() call with all six texts replaces the markers in a single pass, so a percent sign
    // inside a compiler or revision string is not taken for a marker. The build timestamp is the
    // moment this source file was compiled, not the whole program.
    productLabel->setText(tr("<b>%1</b><br/>Version %2<br/><b>%3</b><br/>Compiler: %4<br/>Build timestamp: %5<br/>"
                             "Source timestamp: %6<br/><br/>%1 is an OPC UA client for browsing servers and for "
                             "reading, writing and watching their data. The plugin framework allows to extend the "
                             "client to fulfill any particular purpose.<br/><br/><b>Stack Version Information</b>")
                              .arg(product, version, QString::fromLatin1(KESTROVA_SOURCE_REVISION), compilerText(),
                                  QStringLiteral(__DATE__ " " __TIME__), QString::fromLatin1(KESTROVA_SOURCE_TIMESTAMP)));
    // At least 380 pixels, more if a part that cannot wrap needs it: a hint of 420 gives 420, one
    // of 300 gives 380.
    const int textWidth = qMax(380, productLabel->minimumSizeHint().width());
    reserveHeight(productLabel, textWidth);
    right->addWidget(productLabel);

    m_versionText = new QTextBrowser(this);
    m_versionText->setReadOnly(true);
    m_versionText->setLineWrapMode(QTextEdit::NoWrap);
    // Set after setReadOnly(), which sets the interaction flags itself and would overwrite these.
    m_versionText->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    // A click on a link must not make the browser load it in place of the version text.
    m_versionText->setOpenLinks(false);
    m_versionText->setHtml(stackInformationHtml(OpcUa_ProxyStub_GetVersion(), OpcUa_ProxyStub_GetStaticConfigString(),
        OpcUa_P_GetVersion(), OpcUa_P_GetConfigString()));
    m_versionText->setMinimumHeight(140);
    right->addWidget(m_versionText, 1);

    // Created before the acknowledgments below, which quote the button's caption and so follow it
    // when it is changed or translated.
    m_license = new QPushButton(tr("Open License Folder"), this);
    m_license->setFocusPolicy(Qt::StrongFocus);
    m_ok = new QPushButton(tr("Ok"), this);
    m_ok->setDefault(true);

    auto* thanks = new QLabel(this);
    thanks->setTextFormat(Qt::RichText);
    thanks->setWordWrap(true);
    thanks->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    thanks->setOpenExternalLinks(true);
    thanks->setText(tr("<b>%1 License Acknowledgments</b><br/>%1 is based in part on the following open source "
                       "components:<ul><li><a href=\"https://www.qt.io\">Qt</a></li>"
                       "<li><a href=\"https://qwt.sourceforge.io\">Qwt</a></li>"
                       "<li><a href=\"https://www.openssl.org\">OpenSSL</a></li>"
                       "<li><a href=\"https://gitlab.gnome.org/GNOME/libxml2\">libxml2</a></li></ul>"
                       "%1 is built on:<ul><li>its own OPC UA communication stack</li><li>its own OPC UA client "
                       "SDK</li></ul>The individual software licences are in the folder 'lic' of the "
                       "installation directory; '%2' opens it.<br/><br/>%1 is made by the Kestrova developers.")
                        .arg(product, m_license->text()));
    reserveHeight(thanks, textWidth);
    right->addWidget(thanks);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_license);
    buttons->addWidget(m_ok);
    right->addLayout(buttons);
    outer->addLayout(right, 1);

    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_license, &QPushButton::clicked, this, &QzenVersionDialog::sltShowLicenseInfo);
    setTabOrder(m_ok, m_versionText);

    kestrova::restoreDialogGeometry(this);
}

QzenVersionDialog::~QzenVersionDialog()
{
    // Runs however the dialog was closed; the QDialog part still exists here, so its geometry can
    // be read.
    kestrova::saveDialogGeometry(this);
}

QString QzenVersionDialog::licenseFolder()
{
    // For a program in /opt/app/bin this gives /opt/app/lic. cleanPath() resolves the ".." in the
    // text alone and does not look whether the folder exists.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../lic"));
}

void QzenVersionDialog::sltShowLicenseInfo()
{
    // A folder that is not there, or no program to show it: said, not passed over.
    const QString folder = licenseFolder();
    // isDir() is false for a missing path and for a plain file, and openUrl() is then not tried.
    // Its true means that the request was handed on, not that a window has appeared.
    if (QFileInfo(folder).isDir() && QDesktopServices::openUrl(QUrl::fromLocalFile(folder + QLatin1Char('/'))))
        return;
    QzenQuestions::instance()->message(this, QMessageBox::Information, tr("Open License Folder"),
        tr("The license folder %1 could not be opened.").arg(QDir::toNativeSeparators(folder)), QMessageBox::Ok,
        QMessageBox::Ok);
}
