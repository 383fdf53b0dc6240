// Editors of String and XmlElement values: a line, the display dialog for long texts, and a file
// that supplies the value ("Load file...") or receives it ("Save as...").
#ifndef QZENWIDGETSTRING_H
#define QZENWIDGETSTRING_H

#include <uawidgets/qzenwidgetbase.h>

class QLineEdit;
class QToolButton;
class QzenSettingsCBInterface;

class QzenEditWidgetString : public QzenEditWidgetBase
{
    Q_OBJECT
public:
    explicit QzenEditWidgetString(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    void setSettingsCallback(QzenSettingsCBInterface* callback) { m_settings = callback; }

    // The line's text, or in file mode the file's UTF-8 text. A file that cannot be read, or that
    // is not a text (a zero byte, invalid UTF-8), gives *ok false: nothing of it is dropped silently.
    UaString string(bool* ok) const;
    void setString(const UaString& value);

    UaVariant value(bool* ok) const override;
    // Any value: its display text.
    void setValue(const UaVariant& value) override;

    bool isFileMode() const { return m_fileMode; }
    QLineEdit* lineEdit() const { return m_line; }
    QToolButton* dialogButton() const { return m_dialogButton; }
    QToolButton* loadSaveButton() const { return m_loadSaveButton; }

signals:
    void valueChanged(const UaVariant& value);
    void stringChanged(const UaString& value);

public slots:
    void sltShowDialogWidget() override;
    void sltLoadSave(bool on);
    void sltStringChanged();

private:
    QLineEdit* m_line;
    QToolButton* m_dialogButton;
    QToolButton* m_loadSaveButton;
    bool m_fileMode;
    QString m_fileName;
    QzenSettingsCBInterface* m_settings;
    // The string last given and the text the line showed for it.
    UaString m_heldString;
    QString m_shownText;
};

class QzenEditWidgetXmlElement : public QzenEditWidgetBase
{
    Q_OBJECT
public:
    explicit QzenEditWidgetXmlElement(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    void setSettingsCallback(QzenSettingsCBInterface* callback) { m_settings = callback; }

    UaByteString xmlElement(bool* ok) const;
    void setXmlElement(const UaByteString& value);

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;

    bool isFileMode() const { return m_fileMode; }
    QLineEdit* lineEdit() const { return m_line; }
    QToolButton* dialogButton() const { return m_dialogButton; }
    QToolButton* loadSaveButton() const { return m_loadSaveButton; }

signals:
    void valueChanged(const UaVariant& value);
    void xmlElementChanged(const UaByteString& value);

public slots:
    void sltShowDialogWidget() override;
    void sltLoadSave(bool on);
    void sltXmlElementChanged();

private:
    void showSummary();

    QLineEdit* m_line;
    QToolButton* m_dialogButton;
    QToolButton* m_loadSaveButton;
    bool m_fileMode;
    QString m_fileName;
    QzenSettingsCBInterface* m_settings;
    UaByteString m_value;
};

class QzenWidgetXmlElement : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetXmlElement(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    // The UTF-8 bytes of the line (an empty line gives an empty, not a null, byte string); while
    // the line shows the bytes last given, unedited, exactly those bytes.
    UaByteString xmlElement(bool* ok) const;
    void setXmlElement(const UaByteString& value);

    UaVariant value(bool* ok) const override;
    // A scalar XmlElement, shown in full (line breaks included); anything else is refused.
    void setValue(const UaVariant& value) override;

    QLineEdit* lineEdit() const { return m_line; }

signals:
    void valueChanged(const UaVariant& value);
    void xmlElementChanged(const UaByteString& value);

public slots:
    void sltXmlElementChanged();

private:
    QLineEdit* m_line;
    // The bytes last given and the text the line showed for them.
    UaByteString m_held;
    QString m_shownText;
    bool m_holding = false;
};

#endif
