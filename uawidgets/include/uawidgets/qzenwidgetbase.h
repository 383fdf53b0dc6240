// The value editor contract: inline editors, edit widgets (a read-only line and "..."), dialog
// editors, their complex variants that take a data type too, and the display dialog for long texts.
#ifndef QZENWIDGETBASE_H
#define QZENWIDGETBASE_H

#include <QDialog>
#include <QWidget>

#include <uawidgets/qzenmetatypes.h>

class QDialogButtonBox;
class QTextEdit;
class QVBoxLayout;

// An inline editor: the value's fields in one row.
class QzenWidgetBase : public QWidget
{
    Q_OBJECT
public:
    enum DisplayFlag : quint32
    {
        FramelessFlag = 1, // fields without frame, only when the flags equal exactly 1
        ReadOnlyFlag = 2
    };

    explicit QzenWidgetBase(quint32 displayFlags, QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

    // The value the fields describe; *ok false (and as a rule an empty variant) for invalid fields.
    virtual UaVariant value(bool* ok) const = 0;
    // Shows a scalar of the editor's own type; anything else leaves the fields as they were.
    virtual void setValue(const UaVariant& value) = 0;

    quint32 displayFlags() const { return m_displayFlags; }
    bool isReadOnly() const { return (m_displayFlags & ReadOnlyFlag) != 0; }
    bool isFrameless() const { return m_displayFlags == FramelessFlag; }

    // Forwards a field's focus-out to the editor itself; never consumes the event.
    bool eventFilter(QObject* watched, QEvent* event) override;

protected:
    // Makes a single field the focus proxy and watches its focus.
    void adoptSingleField(QWidget* field);

private:
    quint32 m_displayFlags;
};

// An edit widget: the value as text in a read-only line, with "..." opening a dialog.
class QzenEditWidgetBase : public QWidget
{
    Q_OBJECT
public:
    enum DisplayFlag : quint32
    {
        ReadOnlyFlag = 1
    };

    explicit QzenEditWidgetBase(quint32 displayFlags, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    virtual UaVariant value(bool* ok) const = 0;
    virtual void setValue(const UaVariant& value) = 0;

    quint32 displayFlags() const { return m_displayFlags; }
    bool isReadOnly() const { return (m_displayFlags & ReadOnlyFlag) != 0; }

public slots:
    virtual void sltShowDialogWidget() = 0;

private:
    quint32 m_displayFlags;
};

// An edit widget of values that are edited together with their data type.
class QzenEditWidgetComplex : public QzenEditWidgetBase
{
    Q_OBJECT
public:
    explicit QzenEditWidgetComplex(quint32 displayFlags, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    virtual void setTypedValue(const UaVariant& value, const UaNodeId& dataTypeId) = 0;
    // Does nothing: a complex value needs its data type.
    void setValue(const UaVariant& value) override;
};

// A dialog editor: the value's fields above OK ("Write") and Cancel.
class QzenDialogWidgetBase : public QDialog
{
    Q_OBJECT
public:
    enum DisplayFlag : quint32
    {
        ReadOnlyFlag = 1 // title "Value", no OK button, Cancel reads "Close"
    };

    explicit QzenDialogWidgetBase(quint32 displayFlags, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    virtual UaVariant value(bool* ok) const = 0;
    virtual void setValue(const UaVariant& value) = 0;

    quint32 displayFlags() const { return m_displayFlags; }
    bool isReadOnly() const { return (m_displayFlags & ReadOnlyFlag) != 0; }

    void setOkButtonText(const QString& text);
    void setCancelButtonText(const QString& text);
    QDialogButtonBox* buttonBox() const { return m_buttonBox; }

public slots:
    void accept() override;

protected:
    // Keeps the dialog inside the available area of its screen.
    void showEvent(QShowEvent* event) override;
    // The fields go above the button box.
    QVBoxLayout* mainLayout() const { return m_mainLayout; }

private:
    QDialogButtonBox* m_buttonBox;
    QVBoxLayout* m_mainLayout;
    quint32 m_displayFlags;
};

class QzenDialogWidgetComplex : public QzenDialogWidgetBase
{
    Q_OBJECT
public:
    explicit QzenDialogWidgetComplex(quint32 displayFlags, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    virtual void setTypedValue(const UaVariant& value, const UaNodeId& dataTypeId) = 0;
    void setValue(const UaVariant& value) override;
};

// A dialog with one multi-line text field.
class QzenDisplayDialog : public QzenDialogWidgetBase
{
    Q_OBJECT
public:
    enum DisplayFlag : quint32
    {
        WrapAnywhereFlag = 2
    };

    explicit QzenDisplayDialog(quint32 displayFlags, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    // Plain text only: a value text is never read as markup.
    void setText(const QString& text);
    QString text() const;
    QTextEdit* textEdit() const { return m_textEdit; }

    // Always valid: a String of the text.
    UaVariant value(bool* ok) const override;
    // Shows the display text of any value.
    void setValue(const UaVariant& value) override;

signals:
    void textChanged();

private:
    QTextEdit* m_textEdit;
    quint32 m_allFlags;
};

#endif
