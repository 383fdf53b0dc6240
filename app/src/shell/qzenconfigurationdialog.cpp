#include "qzenconfigurationdialog.h"

#include "project/qzensettingsmodel.h"

#include <QComboBox>
#include <QEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QRegularExpressionValidator>
#include <QSortFilterProxyModel>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <uawidgets/qzenbuttonkeys.h>
#include <uawidgets/qzenuastring.h>

namespace {

QString rowKey(const QModelIndex& index)
{
    return index.model()->index(index.row(), 0, index.parent()).data().toString();
}

const char* const ShownProperty = "kestrovaShownValue";
// Marks the widgets inside the container that the view knows as the cell's editor: the editor and
// its reset button.
const char* const InnerEditorProperty = "kestrovaInnerEditor";

// The value of the editor's user property (the one the delegate reads and writes).
QVariant editorValue(const QWidget* editor)
{
    const QMetaProperty property = editor->metaObject()->userProperty();
    return property.isValid() ? property.read(editor) : QVariant();
}

bool isFloating(const QVariant& value)
{
    return value.userType() == QMetaType::Float || value.userType() == QMetaType::Double;
}

// Reads a Float or Double back from its text, in the value's own type; an invalid QVariant for
// text that is no number of that type (an overflow included).
QVariant floatingFromText(const QString& text, int type)
{
    bool ok = false;
    const QString trimmed = text.trimmed();
    if (type == QMetaType::Float) {
        const float number = QLocale::c().toFloat(trimmed, &ok);
        return ok ? QVariant(number) : QVariant();
    }
    const double number = QLocale::c().toDouble(trimmed, &ok);
    return ok ? QVariant(number) : QVariant();
}

QWidget* innerEditor(QWidget* container)
{
    QLayout* layout = container ? container->layout() : nullptr;
    return layout && layout->count() > 0 ? layout->itemAt(0)->widget() : container;
}

// A table that asks for the room its columns need (names and values whole, a dozen rows), so the
// dialog opens showing them.
class ContentTableView : public QTableView
{
public:
    using QTableView::QTableView;

    QSize sizeHint() const override
    {
        int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
        for (int column = 0; column < model()->columnCount(); ++column)
            width += qMax(columnWidth(column), sizeHintForColumn(column));
        const int rows = qBound(4, model()->rowCount(), 16);
        const int height = 2 * frameWidth() + horizontalHeader()->sizeHint().height()
            + rows * verticalHeader()->defaultSectionSize();
        return QSize(qMin(width, 1000), height);
    }
};

} // namespace

QzenConfigurationDlg::QzenConfigurationDlg(QzenSettingsModel* model, QWidget* parent)
    : QzenBaseWidget<QDialog>(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), m_model(model)
{
    setWindowTitle(tr("Configure Kestrova"));
    setObjectName(QStringLiteral("QzenConfigurationDlg"));
    restoreWindowGeometry();

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(tr("Filter:"), this));
    m_filter = new QLineEdit(this);
    filterRow->addWidget(m_filter);

    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterKeyColumn(0);
    m_proxy->setSourceModel(model);

    m_view = new ContentTableView(this);
    m_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    m_view->verticalHeader()->hide();
    m_view->setModel(m_proxy);
    m_view->setItemDelegateForColumn(1, new QzenConfigurationDelegate(m_view));
    m_view->setEditTriggers(QAbstractItemView::AllEditTriggers);
    // Tab leaves the table for the buttons; the arrow keys move between the settings.
    m_view->setTabKeyNavigation(false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(m_view);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &QzenConfigurationDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QzenConfigurationDlg::reject);
    connect(m_filter, &QLineEdit::textEdited, m_proxy, &QSortFilterProxyModel::setFilterFixedString);

    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->resizeColumnsToContents();
}

QzenConfigurationDlg::~QzenConfigurationDlg()
{
    m_model->discardChanges();
}

void QzenConfigurationDlg::accept()
{
    // Moving the current cell away commits the open editor.
    m_view->setCurrentIndex(QModelIndex());
    // An editor opened and left as it was gives back the stored value: that is no change.
    m_changedSettings.clear();
    const QMap<QString, QVariant> edits = m_model->changedValues();
    for (auto it = edits.constBegin(); it != edits.constEnd(); ++it) {
        const QVariant stored = m_model->value(it.key());
        if (stored.userType() != it.value().userType() || stored != it.value())
            m_changedSettings.insert(it.key(), it.value());
    }
    m_model->applyChanges();
    QDialog::accept();
}

void QzenConfigurationDlg::reject()
{
    m_model->discardChanges();
    QDialog::reject();
}

QzenConfigurationDelegate::QzenConfigurationDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString QzenConfigurationDelegate::displayText(const QVariant& value, const QLocale& locale) const
{
    // The shortest text that reads back to the number: 1200000, not 1.2e+06; 0.1, not 0.100000001.
    if (value.userType() == QMetaType::Float)
        return Qzen::floatText(value.toFloat());
    if (value.userType() == QMetaType::Double)
        return Qzen::doubleText(value.toDouble());
    return QStyledItemDelegate::displayText(value, locale);
}

QStringList QzenConfigurationDelegate::choices(const QString& key)
{
    if (key == QLatin1String("General.LogLevel"))
        return {"ERROR", "WARNING", "INFO", "FUNCTION", "DATA", "PARANOID", "ALL"};
    if (key == QLatin1String("Trace.SDKTraceLevel"))
        return {"Errors", "Warning", "Info", "InterfaceCall", "CtorDtor", "ProgramFlow", "Data"};
    if (key == QLatin1String("Trace.StackTraceLevel"))
        return {"ERROR", "WARNING", "SYSTEM", "INFO", "DEBUG", "CONTENT", "ALL"};
    if (key == QLatin1String("General.TypeDictionaryMode"))
        return {"FirstUse", "Off", "Connect", "Reconnect"};
    if (key == QLatin1String("DaPlugin.MonitoringMode.Default"))
        return {"Disabled", "Sampling", "Reporting"};
    return {};
}

QWidget* QzenConfigurationDelegate::createEditor(
    QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.model())
        return nullptr;
    auto* container = new QWidget(parent);
    const QStringList items = choices(rowKey(index));
    QWidget* editor = nullptr;
    if (!items.isEmpty()) {
        auto* combo = new QComboBox(container);
        combo->addItems(items);
        combo->setFrame(false);
        editor = combo;
    } else if (isFloating(index.data(Qt::EditRole))) {
        // A line edit with the text the cell shows: a spin box would round to its decimals.
        auto* edit = new QLineEdit(container);
        edit->setFrame(false);
        // Decimal or exponent notation with a point, as the cell shows numbers.
        edit->setValidator(new QRegularExpressionValidator(
            QRegularExpression(QStringLiteral("[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?")), edit));
        editor = edit;
    } else {
        editor = QStyledItemDelegate::createEditor(container, option, index);
        if (!editor)
            editor = new QLineEdit(container);
    }
    editor->setAutoFillBackground(true);
    editor->setProperty(InnerEditorProperty, true);
    editor->installEventFilter(const_cast<QzenConfigurationDelegate*>(this));
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(const_cast<QAbstractItemModel*>(index.model()));
    auto* button = new QzenConfigurationButton(index, proxy, container);
    // An icon of a missing resource is not null, it only has no sizes: then the style's.
    QIcon reset(QStringLiteral(":/images/reset.png"));
    button->setIcon(reset.availableSizes().isEmpty() ? container->style()->standardIcon(QStyle::SP_BrowserReload) : reset);
    button->setToolTip(tr("Reset to default value"));
    // Tab takes the focus from the editor to the button: leaving the button commits as well.
    button->setProperty(InnerEditorProperty, true);
    button->installEventFilter(const_cast<QzenConfigurationDelegate*>(this));
    if (auto* settings = proxy ? qobject_cast<QzenSettingsModel*>(proxy->sourceModel()) : nullptr)
        connect(button, &QzenConfigurationButton::indexClicked, settings, &QzenSettingsModel::sltResetValue);
    auto* layout = new QHBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor);
    layout->addWidget(button);
    editor->setSizePolicy(QSizePolicy::MinimumExpanding, editor->sizePolicy().verticalPolicy());
    container->setLayout(layout);
    container->setFocusProxy(editor);
    return container;
}

void QzenConfigurationDelegate::setEditorData(QWidget* container, const QModelIndex& index) const
{
    QWidget* editor = innerEditor(container);
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && !choices(rowKey(index)).isEmpty()) {
        combo->setCurrentIndex(combo->findText(index.data(Qt::DisplayRole).toString(), Qt::MatchExactly | Qt::MatchCaseSensitive));
        return;
    }
    const QVariant value = index.data(Qt::EditRole);
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && isFloating(value)) {
        edit->setText(displayText(value, QLocale::c()));
        edit->setProperty(ShownProperty, edit->text());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
    // What the editor shows now: an editor left as it was gives back the value itself, not the
    // editor's rounding or its range (a spin box ends at 2147483647, a double one shows 2 decimals).
    editor->setProperty(ShownProperty, editorValue(editor));
}

void QzenConfigurationDelegate::setModelData(QWidget* container, QAbstractItemModel* model, const QModelIndex& index) const
{
    QWidget* editor = innerEditor(container);
    if (auto* combo = qobject_cast<QComboBox*>(editor); combo && !choices(rowKey(index)).isEmpty()) {
        // Nothing chosen (a stored value outside the list): the stored value stays.
        if (combo->currentIndex() < 0)
            return;
        model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    // An editor left as it was writes nothing: the key does not count as changed.
    const QVariant shown = editor->property(ShownProperty);
    if (shown.isValid() && editorValue(editor) == shown)
        return;
    const QVariant value = index.data(Qt::EditRole);
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && isFloating(value)) {
        // Text that is no number of the key's type keeps the stored value.
        const QVariant number = floatingFromText(edit->text(), value.userType());
        if (number.isValid())
            model->setData(index, number, Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

bool QzenConfigurationDelegate::eventFilter(QObject* object, QEvent* event)
{
    // The focus is in the editor or its reset button, not in their container: leaving them (for
    // the filter line, which may hide the row) commits the editor as leaving a plain editor does;
    // moving between them does not. Their keys reach the container as before.
    if (object->property(InnerEditorProperty).toBool()) {
        auto* inner = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::FocusOut && inner && inner->parentWidget())
            return QStyledItemDelegate::eventFilter(inner->parentWidget(), event);
        return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void QzenConfigurationDelegate::updateEditorGeometry(
    QWidget* container, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem item(option);
    initStyleOption(&item, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : container->style();
    const QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
    container->setGeometry(rect);
}

QzenConfigurationButton::QzenConfigurationButton(const QModelIndex& index, QAbstractProxyModel* proxy, QWidget* parent)
    : QToolButton(parent), m_index(index), m_proxy(proxy)
{
    connect(this, &QToolButton::clicked, this, &QzenConfigurationButton::sltClicked);
    Qzen::clickOnReturn(this);
}

void QzenConfigurationButton::sltClicked()
{
    emit indexClicked(m_proxy ? m_proxy->mapToSource(m_index) : QModelIndex(m_index));
}
