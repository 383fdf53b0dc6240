// A scrolling column of collapsible pages; any number of them can be open at once.
#ifndef QZENTOOLBOX_H
#define QZENTOOLBOX_H

#include <QPointer>
#include <QStringList>
#include <QVector>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class QzenToolBoxPage : public QWidget
{
    Q_OBJECT
public:
    QzenToolBoxPage(QWidget* page, QWidget* parent, Qt::WindowFlags f = Qt::WindowFlags());

    QWidget* page() const { return m_page; }
    QLabel* titleLabel() const { return m_title; }
    QToolButton* toggleButton() const { return m_toggle; }
    // Hands the page widget back: it leaves the wrapper and has no parent.
    QWidget* takePage();

signals:
    void visibilityChanged(bool bVisible);

protected slots:
    void toggleVisibility(bool bVisible);

private:
    QVBoxLayout* m_mainLayout;
    QHBoxLayout* m_titleRow;
    QLabel* m_title;
    QToolButton* m_toggle;
    // Null once the page widget is taken back or deleted by its owner.
    QPointer<QWidget> m_page;
};

class QzenToolBox : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int currentIndex READ currentIndex WRITE setCurrentIndex)
    Q_PROPERTY(QString currentItemText READ currentItemText WRITE setCurrentItemText STORED false)
    Q_PROPERTY(QString itemTexts READ itemTexts WRITE setItemTexts)
public:
    explicit QzenToolBox(QWidget* parent = nullptr);
    ~QzenToolBox() override;

    int count() const { return m_pages.size(); }
    int currentIndex() const { return m_currentIndex; }
    QString currentItemText() const;
    QString itemTexts() const { return m_itemTexts.join(QLatin1Char('|')); }
    QzenToolBoxPage* pageWrapper(int index) const { return m_pages.value(index); }
    // Number of items in the page layout: one per page, plus the trailing stretch when all are closed.
    int layoutItemCount() const;

    bool eventFilter(QObject* watched, QEvent* event) override;
    QSize sizeHint() const override;

signals:
    void currentIndexChanged(int index);
    void currentItemTextChanged(const QString& sText);
    void itemTextsChanged(const QStringList& sTexts);

public slots:
    void setCurrentItemText(const QString& sText);
    void setItemTexts(const QString& sTexts);
    void addPage(QWidget* page);
    // An index outside 0..count() is brought into it, so pages, layout and titles stay in step.
    void insertPage(int index, QWidget* page);
    void removePage(int index);
    void setCurrentIndex(int index);
    void pageVisibilityChanged(bool bVisible);

private:
    // One trailing stretch while every page is closed, none while any is open.
    void updateStretch();

    QVBoxLayout* m_pageLayout;
    QVector<QzenToolBoxPage*> m_pages;
    int m_currentIndex;
    QStringList m_itemTexts;
    QScrollArea* m_scrollArea;
};

#endif
