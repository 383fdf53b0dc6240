// Editors of expanded node ids, qualified names, localized texts, status codes, GUIDs and
// enumeration values.
#ifndef QZENWIDGETSCALARS_H
#define QZENWIDGETSCALARS_H

#include <uawidgets/qzenwidgetbase.h>

// Only pointers to these four are used below, so forward declarations suffice; code that calls a
// member on a returned field must include the Qt header itself.
class QComboBox;
class QLineEdit;
class QSpinBox;
class QToolButton;

// Edits the parts of an ExpandedNodeId in separate fields. Unlike the NodeId editors, which keep a
// qzen::NodeIdFields, it holds its fields directly and has one line for the identifier whatever
// its type, so a numeric identifier is typed as text too and can be invalid.
class QzenDialogWidgetExpandedNodeId : public QzenDialogWidgetBase
{
    Q_OBJECT
public:
    explicit QzenDialogWidgetExpandedNodeId(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    // *ok false for an invalid identifier; URI and server index are always taken.
    UaExpandedNodeId expandedNodeId(bool* ok) const;
    void setExpandedNodeId(const UaExpandedNodeId& value);

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;

    QLineEdit* uriEdit() const { return m_uri; }
    QSpinBox* serverIndexBox() const { return m_serverIndex; }
    // A namespace index has 16 bits (0 to 65535), while a QSpinBox starts with the range 0 to 99
    // and clamps larger values, so showing an index such as 300 unchanged depends on a wider range
    // being set.
    QSpinBox* namespaceBox() const { return m_namespace; }
    QLineEdit* identifierEdit() const { return m_identifier; }
    QComboBox* typeCombo() const { return m_type; }

signals:
    // The base classes declare no change signal, so a generic owner has to connect to the concrete
    // class or by signature. Keep this name and parameter the same in all editors.
    void valueChanged(const UaVariant& value);
    void expandedNodeIdChanged(const UaExpandedNodeId& value);

public slots:
    // The index is a row of the combo, not an OPC UA identifier type; Qt uses -1 for no selection.
    void sltComboIndexChanged(int index);
    void sltExpandedNodeIdChanged();

private:
    // No destructor is declared, so deleting the fields is left to Qt's parent ownership. Callers
    // of the accessors must not delete them.
    QLineEdit* m_uri;
    QSpinBox* m_serverIndex;
    QSpinBox* m_namespace;
    QLineEdit* m_identifier;
    QComboBox* m_type;
};

class QzenEditWidgetExpandedNodeId : public QzenEditWidgetBase
{
    Q_OBJECT
public:
    explicit QzenEditWidgetExpandedNodeId(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    UaExpandedNodeId expandedNodeId(bool* ok) const;
    UaVariant value(bool* ok) const override;
    // An ExpandedNodeId, a NodeId (widened) or an empty variant (the null id); else unchanged.
    void setValue(const UaVariant& value) override;

    QLineEdit* lineEdit() const { return m_line; }
    QToolButton* dialogButton() const { return m_button; }

signals:
    void valueChanged(const UaVariant& value);
    void expandedNodeIdChanged(const UaExpandedNodeId& value);

public slots:
    // Implements the pure virtual slot of the base, so the dialog can be opened through a
    // QzenEditWidgetBase pointer without knowing the value type.
    void sltShowDialogWidget() override;
    void sltExpandedNodeIdChanged();

private:
    void showHeld();

    QLineEdit* m_line;
    QToolButton* m_button;
    // The value itself; the line carries only its text. Code that changes this must refresh the
    // line as well, or the two disagree.
    UaExpandedNodeId m_value;
};

class QzenWidgetQualifiedName : public QzenWidgetBase
{
    Q_OBJECT
public:
    // Flags follow QzenWidgetBase: 1 is frameless, 2 is read-only. With 3, isReadOnly() is true
    // but isFrameless() is false, because it compares for exactly 1.
    explicit QzenWidgetQualifiedName(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    UaQualifiedName qualifiedName(bool* ok) const;
    void setQualifiedName(const UaQualifiedName& value);
    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    QSpinBox* namespaceBox() const { return m_namespace; }
    QLineEdit* nameEdit() const { return m_name; }
signals:
    void valueChanged(const UaVariant& value);
    void qualifiedNameChanged(const UaQualifiedName& value);
public slots:
    void sltQualifiedNameChanged();
private:
    QSpinBox* m_namespace;
    QLineEdit* m_name;
};

class QzenDialogWidgetQualifiedName : public QzenDialogWidgetBase
{
    Q_OBJECT
public:
    // Flags follow QzenDialogWidgetBase, where 1 means read-only. The same 1 makes the inline
    // editor frameless and leaves it editable, so flags must not be passed on from one to the
    // other.
    explicit QzenDialogWidgetQualifiedName(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    UaQualifiedName qualifiedName(bool* ok) const;
    void setQualifiedName(const UaQualifiedName& value);
    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    QSpinBox* namespaceBox() const { return m_namespace; }
    QLineEdit* nameEdit() const { return m_name; }
signals:
    void valueChanged(const UaVariant& value);
    void qualifiedNameChanged(const UaQualifiedName& value);
public slots:
    void sltQualifiedNameChanged();
private:
    QSpinBox* m_namespace;
    QLineEdit* m_name;
};

class QzenWidgetLocalizedText : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetLocalizedText(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    UaLocalizedText localizedText(bool* ok) const;
    void setLocalizedText(const UaLocalizedText& value);
    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    QLineEdit* localeEdit() const { return m_locale; }
    // A single-line field, unlike the QTextEdit that QzenDisplayDialog::textEdit() returns.
    QLineEdit* textEdit() const { return m_text; }
signals:
    void valueChanged(const UaVariant& value);
    void localizedTextChanged(const UaLocalizedText& value);
public slots:
    void sltLocalizedTextChanged();
private:
    QLineEdit* m_locale;
    QLineEdit* m_text;
};

class QzenDialogWidgetLocalizedText : public QzenDialogWidgetBase
{
    Q_OBJECT
public:
    explicit QzenDialogWidgetLocalizedText(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    UaLocalizedText localizedText(bool* ok) const;
    void setLocalizedText(const UaLocalizedText& value);
    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    QLineEdit* localeEdit() const { return m_locale; }
    QLineEdit* textEdit() const { return m_text; }
signals:
    void valueChanged(const UaVariant& value);
    void localizedTextChanged(const UaLocalizedText& value);
public slots:
    void sltLocalizedTextChanged();
private:
    QLineEdit* m_locale;
    QLineEdit* m_text;
};

// Requiring all eight digits keeps a half-typed code from being read as another status: 42 is
// shown as 0x0000002a, and shortening that to 0x2a makes statusCode() report *ok false.
class QzenWidgetStatusCode : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetStatusCode(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    // *ok false unless the field holds all eight hex digits.
    UaStatusCode statusCode(bool* ok) const;
    // Shown as "0x" and eight lower-case hex digits.
    void setStatusCode(const UaStatusCode& value);
    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    QLineEdit* lineEdit() const { return m_line; }
signals:
    void valueChanged(const UaVariant& value);
    void statusCodeChanged(const UaStatusCode& value);
public slots:
    void sltStatusCodeChanged();
private:
    QLineEdit* m_line;
};

class QzenWidgetGuid : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetGuid(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    // A GUID is typed as free text in one line, so the field can hold text that is no GUID; check
    // *ok before using the result.
    UaGuid guid(bool* ok) const;
    void setGuid(const UaGuid& value);
    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;
    QLineEdit* lineEdit() const { return m_line; }
signals:
    void valueChanged(const UaVariant& value);
    void guidChanged(const UaGuid& value);
public slots:
    void sltGuidChanged();
private:
    QLineEdit* m_line;
};

// The definition is given once, to the constructor, and is neither kept as a member nor
// replaceable through a setter. Another enumeration therefore needs a new editor.
class QzenWidgetEnum : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetEnum(const UaEnumDefinition& definition, quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    // The selected item's value; *ok false (and 0) when none is selected.
    OpcUa_Int32 enumValue(bool* ok) const;
    UaVariant value(bool* ok) const override;
    // A scalar Int32 or UInt16. A value the definition lacks is kept as an extra, marked item so
    // that it is neither lost nor replaced; it reads back as itself.
    void setValue(const UaVariant& value) override;
    QComboBox* comboBox() const { return m_combo; }
signals:
    void valueChanged(const UaVariant& value);
    void enumValueChanged(OpcUa_Int32 value);
public slots:
    void sltEnumValueChanged();
private:
    QComboBox* m_combo;
    // How many items came from the definition. The combo can hold more, since an undefined value
    // gets an extra item: with 3 defined items and one extra, the combo counts 4 while this stays
    // 3.
    int m_definedCount;
};

#endif
