/*
 * Supplies the common ground of the value editors: registration of the value types with Qt, an
 * inline base, an edit base and a dialog base, plus a plain text dialog built on the last. The
 * bases store the display flags given at construction. The dialog base fills its main layout with
 * a button box, and derived dialogs insert their content at index 0, above the buttons.
 */
#include <uawidgets/qzenwidgetbase.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

// Registration under these names lets the types travel through queued connections and be found by
// name. Repeating it is harmless, so editor constructors can call it again and again.
void qzenRegisterValueMetaTypes()
{
    qRegisterMetaType<UaVariant>("UaVariant");
    qRegisterMetaType<UaNodeId>("UaNodeId");
    qRegisterMetaType<UaExpandedNodeId>("UaExpandedNodeId");
    qRegisterMetaType<UaByteString>("UaByteString");
    qRegisterMetaType<UaString>("UaString");
    qRegisterMetaType<UaGuid>("UaGuid");
    qRegisterMetaType<UaQualifiedName>("UaQualifiedName");
    qRegisterMetaType<UaLocalizedText>("UaLocalizedText");
    qRegisterMetaType<UaStatusCode>("UaStatusCode");
    qRegisterMetaType<UaEnumDefinition>("UaEnumDefinition");
    qRegisterMetaType<UaInt32Array>("UaInt32Array");
    qRegisterMetaType<OpcUa_Int32>("OpcUa_Int32");
}

// ------------------------------------------------------------------ QzenWidgetBase

QzenWidgetBase::QzenWidgetBase(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f), m_displayFlags(displayFlags)
{
}

// Passes a field's loss of focus on to the editor, so code watching the editor learns of it
// although the field held the focus. Returning false leaves the field to handle the event too. The
// test against this keeps the editor from forwarding an event to itself endlessly.
bool QzenWidgetBase::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && watched != this)
        QCoreApplication::sendEvent(this, event);
    return false;
}

// With the proxy set, focus given to the editor lands in the field; the filter is then what tells
// the editor that this focus was lost.
void QzenWidgetBase::adoptSingleField(QWidget* field)
{
    setFocusProxy(field);
    field->installEventFilter(this);
}

// ------------------------------------------------------------------ QzenEditWidgetBase

QzenEditWidgetBase::QzenEditWidgetBase(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QWidget(parent, f), m_displayFlags(displayFlags)
{
}

QzenEditWidgetComplex::QzenEditWidgetComplex(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenEditWidgetBase(displayFlags, parent, f)
{
}

void QzenEditWidgetComplex::setValue(const UaVariant&) {}

// ------------------------------------------------------------------ QzenDialogWidgetBase

QzenDialogWidgetBase::QzenDialogWidgetBase(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QDialog(parent, f), m_displayFlags(displayFlags)
{
    // Replaces the window flags passed to the constructor. CustomizeWindowHint drops the default
    // decorations, leaving those named here.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(isReadOnly() ? QStringLiteral("Value") : QStringLiteral("Edit Value"));
    // The style's margins: fields and buttons do not touch the window's edge.
    m_mainLayout = new QVBoxLayout;
    m_buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    if (isReadOnly())
    {
        // Hidden rather than removed, so setOkButtonText() still finds a button to work on.
        m_buttonBox->button(QDialogButtonBox::Ok)->hide();
        m_buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Close"));
    }
    else
    {
        m_buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Write"));
    }
    m_mainLayout->addWidget(m_buttonBox);
    setLayout(m_mainLayout);
    // accept() and reject() are virtual in QDialog, so an override in a derived dialog is reached
    // through these connections.
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &QzenDialogWidgetBase::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &QzenDialogWidgetBase::reject);
}

void QzenDialogWidgetBase::setOkButtonText(const QString& text)
{
    m_buttonBox->button(QDialogButtonBox::Ok)->setText(text);
}

void QzenDialogWidgetBase::setCancelButtonText(const QString& text)
{
    m_buttonBox->button(QDialogButtonBox::Cancel)->setText(text);
}

void QzenDialogWidgetBase::accept()
{
    setResult(QDialog::Accepted);
    QDialog::accept();
}

// Pulls the dialog back onto the screen's available area. The base call comes first because
// QDialog may position the dialog there.
void QzenDialogWidgetBase::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    QRect frame = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    // screenAt() gives null when the frame's centre lies on no screen; the dialog's own screen is
    // then used.
    if (!screen)
        screen = this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (frame.left() < area.left())
        frame.moveLeft(area.left());
    // With an area ending at x 1919 and a frame from 1800 to 2199, the excess is 280 and the left
    // edge moves to 1520.
    if (frame.right() > area.right())
        frame.moveLeft(frame.left() - (frame.right() - area.right()));
    if (frame.top() < area.top())
        frame.moveTop(area.top());
    if (frame.bottom() > area.bottom())
        frame.moveTop(frame.top() - (frame.bottom() - area.bottom()));
    // For a window, move() places the frame and not the client area, so the frame's corner can be
    // used directly.
    move(frame.topLeft());
}

QzenDialogWidgetComplex::QzenDialogWidgetComplex(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenDialogWidgetBase(displayFlags, parent, f)
{
}

void QzenDialogWidgetComplex::setValue(const UaVariant&) {}

// ------------------------------------------------------------------ QzenDisplayDialog

QzenDisplayDialog::QzenDisplayDialog(quint32 displayFlags, QWidget* parent, Qt::WindowFlags f)
    : QzenDialogWidgetBase(displayFlags & QzenDialogWidgetBase::ReadOnlyFlag, parent, f), m_allFlags(displayFlags)
{
    qzenRegisterValueMetaTypes();
    m_textEdit = new QTextEdit;
    m_textEdit->setAcceptRichText(false);
    m_textEdit->setReadOnly(isReadOnly());
    // The base was given only the read-only bit, so the wrap flag has to be read from m_allFlags.
    if (m_allFlags & WrapAnywhereFlag)
        m_textEdit->setWordWrapMode(QTextOption::WrapAnywhere);
    else
        m_textEdit->setLineWrapMode(QTextEdit::NoWrap);
    mainLayout()->insertWidget(0, m_textEdit);
    connect(m_textEdit, &QTextEdit::textChanged, this, &QzenDisplayDialog::textChanged);
}

void QzenDisplayDialog::setText(const QString& text)
{
    m_textEdit->setPlainText(text);
}

QString QzenDisplayDialog::text() const
{
    return m_textEdit->toPlainText();
}

// Reports success for whatever was typed and returns it as a string. The type given to setValue()
// is not kept: a number shown there comes back as a string variant.
UaVariant QzenDisplayDialog::value(bool* ok) const
{
    if (ok)
        *ok = true;
    return UaVariant(UaString(text().toUtf8().constData()));
}

void QzenDisplayDialog::setValue(const UaVariant& value)
{
    setText(QString::fromUtf8(value.displayText().utf8Text()));
}
