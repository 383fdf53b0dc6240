// The base of the configuration editor's property pages: the modified flag with its apply/discard
// contract towards the document, the transparent scroll area and the mask combo box (a combo box of
// check boxes for bit-mask fields).
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QString>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QScrollArea;
class QzenApplicationInterface;
class QzenPubSubConfigProject;
class PubSubConfigurationData;
class UaString;
namespace PubSubBase {
class DataSetWriter;
class PubSubConfiguration;
class WriterGroup;
}

class QzenPubSubAbstractPage : public QWidget
{
    Q_OBJECT
public:
    // Page types: 1 configuration, 2 connection, 3 reader group, 4 writer group, 5 DataSetReader,
    // 6 DataSetWriter, 9 domain, application and data set pages.
    explicit QzenPubSubAbstractPage(int pageType, QWidget* parent = nullptr);

    int pageType() const { return m_pageType; }
    QzenApplicationInterface* applicationInterface() const { return m_app; }

    // Called once by the document after construction. Pages override it: they call the two-argument
    // form with their scroll area and then connect their edit controls.
    virtual void setApplicationInterface(QzenApplicationInterface* app);
    void setApplicationInterface(QzenApplicationInterface* app, QScrollArea* scrollArea);

    // The document's project (set once by the document before the first load; may stay null in tests).
    void setProject(QzenPubSubConfigProject* project) { m_project = project; }
    QzenPubSubConfigProject* project() const { return m_project; }

    // Loads the page with the objects of a tree item: the configuration (null for the domain,
    // application and data set pages) and the item's object (see the item types of the project).
    virtual void loadItem(PubSubConfigurationData* configuration, void* object);
    // The text the document gives the item after an apply (the page's name or address field).
    virtual QString name() const { return QString(); }
    virtual void setExpertMode(bool) {}
    // Drops the page's pointers to objects (called before the objects go).
    virtual void clearObjects() {}

    bool isModified() const { return m_modified; }
    // Clears the flag without reloading.
    void clearModified() { m_modified = false; }

    // Turns the combo box into a mask combo box with one checkable item per (text, bit) pair.
    void initMaskComboBox(QComboBox* comboBox, const QList<QPair<QString, int>>& bits);
    // Checks the items whose bit is set in the value; bits no item carries are dropped.
    static void setMaskValue(QComboBox* comboBox, quint32 value);
    // The OR of the bits of the checked items.
    static quint32 maskValue(const QComboBox* comboBox);

    // A frameless, resizable scroll area named "scrollArea" filling the page; returns its content
    // widget, which the page fills with its form.
    QWidget* createScrollArea();
    QScrollArea* scrollArea() const { return m_scrollArea; }

signals:
    // Applied: the page wrote into the configuration objects.
    void modified();
    // The modified flag may have changed.
    void changed();

public slots:
    // Checks the page and writes it into the objects; on success reloads and emits modified().
    virtual void sltOk() = 0;
    // Discards the edits by loading the page again.
    virtual void sltCancel() = 0;
    void sltMaskComboBoxChanged();

protected:
    // The project's fixed-layout check of the group (and writer); false when a reload or a removal
    // during one of its questions took them: the caller then must not touch them any more.
    bool checkFixedLayout(PubSubBase::WriterGroup* group, PubSubBase::DataSetWriter* writer);
    // Runs `step`, which may ask (a question runs events); false when a reload or a removal meanwhile
    // dropped records of the project: the caller then must not touch the page's objects any more.
    bool keptThrough(const std::function<void()>& step);
    // The check of a name typed for an element: only a new name is checked (a file may hold two
    // elements of one name, each keeps its own). True when `name` is not the element's `stored` name
    // and `namesake`, the element of that name among its siblings, exists: the name is refused.
    static bool nameTaken(const void* namesake, const UaString& name, const UaString& stored);
    // For change slots: sets the flag and emits changed().
    void setModified();
    // For the end of every load: clears the flag and emits changed().
    void loadFinished();

private:
    int m_pageType;
    // Shows the checked items' texts (or "None") in the mask combo box's line edit.
    static void showMaskText(QComboBox* comboBox);

    bool m_modified = false;
    QzenApplicationInterface* m_app = nullptr;
    QzenPubSubConfigProject* m_project = nullptr;
    QScrollArea* m_scrollArea = nullptr;
};

// A dialog that hosts property pages: accepting it applies the pages that hold edits, in the order
// they were added, and it closes only when every one of them took its edits (a page that refuses
// has shown its reason and keeps the dialog open). Pages without edits are not applied.
class QzenPubSubPagesDialog : public QDialog
{
public:
    explicit QzenPubSubPagesDialog(QWidget* parent = nullptr) : QDialog(parent) {}
    // A page that writes while the dialog is open (a question answered on it) counts as applied too.
    void addPage(QzenPubSubAbstractPage* page);
    // Whether a page wrote into the configuration objects (also when the dialog was cancelled after).
    bool applied() const { return m_applied; }
    // The project whose reloads and removals take the pages' objects: once one happened (from here
    // on), accepting closes the dialog as rejected and applies nothing. With a configuration, only
    // the drops of its elements count (another configuration read again or removed leaves them).
    void setProject(QzenPubSubConfigProject* project,
                    const PubSubBase::PubSubConfiguration* configuration = nullptr);
    // A reload or a removal took the pages' objects since setProject.
    bool objectsDropped() const;
    void accept() override;

private:
    quint64 dropCount() const;

    QList<QPointer<QzenPubSubAbstractPage>> m_pages;
    bool m_applied = false;
    QzenPubSubConfigProject* m_project = nullptr;
    const PubSubBase::PubSubConfiguration* m_configuration = nullptr;
    quint64 m_drops = 0;
};
