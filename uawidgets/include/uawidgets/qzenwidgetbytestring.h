// Editors of a ByteString value: hex digits in one line, and an edit widget that holds the bytes,
// edits them as hex text in a dialog and takes them from or writes them to a file.
#ifndef QZENWIDGETBYTESTRING_H
#define QZENWIDGETBYTESTRING_H

#include <uawidgets/qzenwidgetbase.h>

class QLineEdit;
class QToolButton;
class QzenSettingsCBInterface;

class QzenWidgetByteString : public QzenWidgetBase
{
    Q_OBJECT
public:
    explicit QzenWidgetByteString(quint32 displayFlags = 0, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());

    // An even number of hex digits after an optional 0x; *ok false (empty bytes) otherwise.
    UaByteString byteString(bool* ok) const;
    void setByteString(const UaByteString& value);

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;

    QLineEdit* lineEdit() const { return m_line; }

signals:
    void valueChanged(const UaVariant& value);
    void byteStringChanged(const UaByteString& value);

public slots:
    void sltByteStringChanged();

private:
    QLineEdit* m_line;
    // The bytes last given and the text the line showed for them.
    UaByteString m_held;
    QString m_shownText;
    bool m_holding = false;
};

class QzenEditWidgetByteString : public QzenEditWidgetBase
{
    Q_OBJECT
public:
    explicit QzenEditWidgetByteString(quint32 displayFlags, QWidget* parent = nullptr,
        Qt::WindowFlags f = Qt::WindowFlags());
    explicit QzenEditWidgetByteString(QWidget* parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

    void setSettingsCallback(QzenSettingsCBInterface* callback) { m_settings = callback; }

    // The held bytes, or in file mode the file's bytes (*ok false when it cannot be read).
    UaByteString byteString(bool* ok) const;
    // Holds a copy and shows the summary; emits nothing.
    void setByteString(const UaByteString& value);

    UaVariant value(bool* ok) const override;
    void setValue(const UaVariant& value) override;

    bool isFileMode() const { return m_fileMode; }
    QString fileName() const { return m_fileName; }
    QLineEdit* lineEdit() const { return m_line; }
    QToolButton* dialogButton() const { return m_dialogButton; }
    QToolButton* loadSaveButton() const { return m_loadSaveButton; }

signals:
    void valueChanged(const UaVariant& value);
    void byteStringChanged(const UaByteString& value);

public slots:
    void sltShowDialogWidget() override;
    void sltLoadSave(bool on);
    void sltByteStringChanged();

private:
    void build();

    QLineEdit* m_line;
    QToolButton* m_dialogButton;
    QToolButton* m_loadSaveButton;
    bool m_fileMode;
    QString m_fileName;
    QzenSettingsCBInterface* m_settings;
    UaByteString m_value;
};

#endif
