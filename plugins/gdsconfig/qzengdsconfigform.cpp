/*
 * Builds the widget tree of a GDS configuration document in code and gives it its translated
 * texts. Small helpers each create one named piece, such as a scrolling page, a group box or a
 * grid row, and return what the caller continues with; setupUi strings them together into the
 * pages of a stacked widget beside a navigation tree. Labels, buttons and group boxes are created
 * without text. retranslateUi then finds them by the object names listed in kTexts, so it has to
 * run after the tree is complete. Some widgets are also stored in members of the form; the rest
 * can be reached by name alone.
 */
#include "qzengdsconfigform.h"

#include <uawidgets/qzentrustlistmanager.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Object name -> text of every label, button and group box of the form.
struct Text
{
    // Must equal the name passed to make, including upper and lower case. An entry that matches no
    // object is skipped silently, so a misspelt name shows up only as a widget without text.
    const char* objectName;
    // The source text doubles as the lookup key for the translation. After a change here, even of
    // a line break, the translation files have to follow, otherwise Qt falls back to this text.
    const char* text;
};

// QT_TRANSLATE_NOOP marks a string for lupdate and yields the plain literal, so the table is
// constant data and the translation itself happens in retranslateUi, which has to use the same
// context string. A new label, button or group box needs an entry here or it stays blank. Names
// must be unique, but texts may repeat: "Accept" serves both pushButton_app_accept and
// pushButton_req_accept.
const Text kTexts[] = {
    {"label", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Current Server:")},
    {"groupBox", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "GDS Mode")},
    {"label_gen_allowUntrusted", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Allow untrusted clients to connect")},
    {"label_checkBox_2", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Accept register or signing requests\nfor pending request list")},
    {"label_checkBox_3", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Allow connection without security for Discovery\n(Query Servers / Query Applications)")},
    {"groupBox_2", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Overview Registrations")},
    {"label_2", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Registered Servers")},
    {"label_3", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Registered Clients")},
    {"label_4", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Pending Registrations")},
    {"pushButton_gen_gotoPending", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Go to Pending List")},
    {"groupBox_3", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Status Default CA")},
    {"label_5", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Cert Creation Date")},
    {"label_6", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Cert Expiry Date")},
    {"label_7", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Cert Validity")},
    {"label_8", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Signed Cert Validity")},
    {"pushButton_gen_gotoConfig", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Go to Configuration")},
    {"groupBox_4", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Certificate Settings")},
    {"label_9", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Cert Creation Date")},
    {"label_11", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Cert Expiry Date")},
    {"label_10", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "CA Cert Validity")},
    {"label_12", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Renew CA before CA expiry")},
    {"pushButton_ca_createNew", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Create new\nCA Certificate")},
    {"groupBox_cg_settings", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Certificate Group Settings")},
    {"label_13", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Name")},
    {"label_cg_certTypes", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Certificate Types")},
    {"label_cg_signedWithCa", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Signed with CA")},
    {"label_cg_renewCa", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Renew CA before CA expiry")},
    {"label_cg_forceSign", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Force sign before CA expiry")},
    {"pushButton_cg_showCert", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Show Certificate...")},
    {"pushButton_cg_startRenew", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Start Certificate Renew...")},
    {"pushButton_cg_invalidateOldCa", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Invalidate Old CA Certificate...")},
    {"groupBox_cg_signedCertSettings", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Signed Certificate Settings")},
    {"label_18", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Signed Certificate Validity")},
    {"label_19", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Renew Start Before Expiry")},
    {"label_20", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Certificate Comment")},
    {"groupBox_cg_trustList", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Trust List")},
    {"pushButton_reg_ov_addServer", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Add Server")},
    {"pushButton_reg_ov_removeApp", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Remove Application")},
    {"groupBox_reg_appRecord", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Application Record")},
    {"label_21", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationId")},
    {"label_22", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationUri")},
    {"label_23", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationType")},
    {"label_24", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationNames")},
    {"label_25", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ProductUri")},
    {"label_26", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "DiscoveryUrls")},
    {"label_27", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Capabilities")},
    {"label_28", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Registration Date")},
    {"pushButton_reg_updateApp", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Update Application...")},
    {"groupBox_9", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Certificate Groups")},
    {"groupBox_reg_gdsModel", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "GDS Model")},
    {"radioButton_reg_gdsPull", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Pull Model - Application Manages Updates")},
    {"radioButton_reg_gdsPush", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Push Model - GDS Manages Updates")},
    {"groupBox_reg_pushConfig", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Push Configuration")},
    {"label_45", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "UpdateDuration")},
    {"groupBox_7", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "General")},
    {"checkBox_pend_app", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Enable Pending List for Application Registrations")},
    {"checkBox_pend_req", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Enable Pending List for Certificate Requests")},
    {"groupBox_5", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Pending Application Registrations")},
    {"pushButton_app_accept", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Accept")},
    {"pushButton_app_reject", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Reject")},
    {"groupBox_6", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Pending Certificate Requests")},
    {"pushButton_req_accept", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Accept")},
    {"pushButton_req_reject", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Reject")},
    {"groupBox_11", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Application Record")},
    {"label_29", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationId")},
    {"label_30", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationUri")},
    {"label_31", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationType")},
    {"label_32", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ApplicationNames")},
    {"label_33", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "ProductUri")},
    {"label_34", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "DiscoveryUrls")},
    {"label_35", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Capabilities")},
    {"groupBox_12", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Status")},
    {"label_36", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Request Date")},
    {"label_37", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Registration Status")},
    {"label_38", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Certificate Status")},
    {"pushButton_pend_accept", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Accept Request")},
    {"pushButton_pend_delete", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Delete Request")},
    {"pushButton_agent_push_removeApp", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Remove Application")},
    {"groupBox_13", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Push Server")},
    {"label_14", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Name")},
    {"label_39", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Application Uri")},
    {"label_40", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "URL")},
    {"label_41", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "User")},
    {"label_42", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Application Object ID")},
    {"label_15", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Last Update Time")},
    {"label_agent_push_lastErrorTime", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Last Error Time")},
    {"label_agent_push_lastError", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Last Error")},
    {"groupBox_14", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "GDS Server")},
    {"label_43", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Application Uri")},
    {"label_46", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "URL")},
    {"label_44", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "User")},
    {"label_17", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Last Connect Time")},
    {"label_agent_push_lastErrorTime_gds", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Last Error Time")},
    {"label_agent_push_lastError_gds", QT_TRANSLATE_NOOP("QzenGDSConfigWidget", "Last Error")},
    {"toolButton_refresh", "..."},
};

// T has to be a widget class whose constructor accepts just a parent. Handing over the parent at
// construction gives the widget to Qt's object tree, so no helper deletes anything, and makes it a
// descendant of the document, which the lookup by name in retranslateUi depends on.
template <class T>
T* make(QWidget* parent, const char* name)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A page whose contents scroll; returns the contents' layout.
QVBoxLayout* scrollPage(QWidget* page, const char* pageLayout, const char* area, const char* contents,
                        const char* contentsLayout)
{
    auto* outer = new QVBoxLayout(page);
    outer->setObjectName(QLatin1String(pageLayout));
    // Without margins the scroll area reaches the edges of the page; the layout of the contents
    // below keeps its default margins, so the widgets do not touch the border.
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = make<QScrollArea>(page, area);
    scroll->setFrameShape(QFrame::NoFrame);
    // The contents follow the width of the viewport and grow to its height. Wrapping labels and
    // the spacer added by closePage depend on this; otherwise the contents would stay at their
    // size hint.
    scroll->setWidgetResizable(true);
    auto* inner = make<QWidget>(scroll, contents);
    // Installed on the contents widget, so parentWidget() of the returned layout gives that
    // widget. group and setupUi use it as the parent of what they add to the page.
    auto* layout = new QVBoxLayout(inner);
    layout->setObjectName(QLatin1String(contentsLayout));
    // Comes after the layout is installed, as QScrollArea expects, since contents that get their
    // layout later may stay invisible. The call moves the contents under the viewport of the
    // scroll area; findChild searches recursively, so the extra level does not hide them.
    scroll->setWidget(inner);
    outer->addWidget(scroll);
    return layout;
}

// Creates the box as a child of the widget that `into` is installed on and appends it, so boxes
// stand from top to bottom in the order of the calls. `into` must already be installed on a
// widget, as the layout from scrollPage is. The title stays empty until retranslateUi runs.
QGroupBox* group(QVBoxLayout* into, const char* name)
{
    auto* box = make<QGroupBox>(into->parentWidget(), name);
    into->addWidget(box);
    return box;
}

// Installs the grid on the box, so that parentWidget() of the grid leads back to the box. field
// and listField take their parent from there, and so does setupUi where it keeps no pointer to the
// box.
QGridLayout* grid(QGroupBox* box, const char* name)
{
    auto* layout = new QGridLayout(box);
    layout->setObjectName(QLatin1String(name));
    return layout;
}

// A label that wraps at word boundaries, so that a narrow document shows it on more lines.
QLabel* wrappedLabel(QWidget* parent, const char* name)
{
    auto* label = make<QLabel>(parent, name);
    label->setWordWrap(true);
    return label;
}

// A check box whose text (the label named `label`) wraps; the label is the box's buddy, and
// retranslateUi gives the box the label's text as its accessible name.
QHBoxLayout* wrappedCheckBox(QWidget* parent, const char* box, const char* label)
{
    // This row belongs to nobody yet: the caller has to pass it to addLayout of another layout,
    // which takes ownership. The two widgets below do not depend on that, as they get their parent
    // directly.
    auto* row = new QHBoxLayout;
    // Gets no text of its own, because QCheckBox does not wrap its text; the label beside it
    // carries the text instead.
    auto* check = make<QCheckBox>(parent, box);
    QLabel* text = wrappedLabel(parent, label);
    text->setBuddy(check);
    // Aligned to the top, the box stays level with the first line when the label needs several.
    // The stretch factors 0 and 1 leave all spare width of the row to the label.
    row->addWidget(check, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

// A label and a read-only line edit in a grid row.
QLineEdit* field(QGridLayout* layout, int row, const char* label, const char* edit)
{
    // Yields the group box because grid installed the layout on it. With a layout that is not
    // installed on a widget this would be null.
    QWidget* parent = layout->parentWidget();
    layout->addWidget(wrappedLabel(parent, label), row, 0);
    auto* line = make<QLineEdit>(parent, edit);
    // Read-only rather than disabled, so the user can still select and copy the value while code
    // sets it with setText.
    line->setReadOnly(true);
    layout->addWidget(line, row, 1);
    // Callers that drop this pointer leave the edit reachable only through its object name.
    return line;
}

// The counterpart of field for values with several entries: label in column 0, list in column 1.
// Its label does not wrap.
QListWidget* listField(QGridLayout* layout, int row, const char* label, const char* list)
{
    QWidget* parent = layout->parentWidget();
    layout->addWidget(make<QLabel>(parent, label), row, 0);
    auto* widget = make<QListWidget>(parent, list);
    // Ignored makes the layout disregard the height the list asks for. The list therefore does not
    // force its grid row to be tall, and it takes whatever height the grid can give it.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // A new QSizePolicy starts with this flag off, so it is copied from the old policy before that
    // one is replaced.
    policy.setHeightForWidth(widget->sizePolicy().hasHeightForWidth());
    widget->setSizePolicy(policy);
    layout->addWidget(widget, row, 1);
    return widget;
}

// A row of buttons standing at the right.
QHBoxLayout* buttonRow(const char* name, bool spacer = true)
{
    auto* row = new QHBoxLayout;
    row->setObjectName(QLatin1String(name));
    // The expanding spacer is the first item and takes the free width, which pushes the buttons
    // added later to the right. Without it the buttons share the full width of the row, as on
    // page_pending.
    if (spacer)
        row->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    return row;
}

// Appends to the row, so buttons stand from left to right in the order of the calls. The parent is
// a separate argument because setupUi adds the row to its surrounding layout only after the
// buttons are in it; until then row->parentWidget() is null.
QPushButton* button(QHBoxLayout* row, QWidget* parent, const char* name)
{
    auto* b = make<QPushButton>(parent, name);
    row->addWidget(b);
    return b;
}

// Takes up the height the page has left, so the groups stay together at the top. Call it last for
// a page, since anything appended later would stand below the gap. page_cert_group goes without
// it.
void closePage(QVBoxLayout* layout)
{
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
}

// Sets the tree up as a flat table: no expand marks at the root items and no expanding by the
// user, so entries belong at the top level. retranslateUi does not touch the header, so the column
// titles have to come from whoever fills the tree.
QTreeWidget* pendingTree(QWidget* parent, const char* name)
{
    auto* tree = make<QTreeWidget>(parent, name);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->headerItem()->setText(0, QStringLiteral("1"));
    return tree;
}

} // namespace

// Runs once for a document that has no layout yet: Qt refuses a second layout on the same widget,
// and a second run would create another set of widgets with the same names. The pages are built
// and added in index order; tab order, texts, signal connections and the start page follow at the
// end because they need the finished widgets. The widgets end up owned by the document, not by the
// form.
void QzenGdsConfigForm::setupUi(QWidget* document)
{
    // A name set by the caller is kept. Translation does not depend on it, as retranslateUi passes
    // its context as a literal.
    if (document->objectName().isEmpty())
        document->setObjectName(QStringLiteral("QzenGDSConfigWidget"));
    document->resize(648, 745);
    auto* top = new QVBoxLayout(document);
    top->setObjectName(QStringLiteral("verticalLayout_22"));
    auto* serverRow = new QHBoxLayout;
    serverRow->setObjectName(QStringLiteral("horizontalLayout_10"));
    serverRow->addWidget(make<QLabel>(document, "label"));
    comboBox_serverName = make<QComboBox>(document, "comboBox_serverName");
    // Lets the combo box grow over the width the label leaves free, while its height stays at the
    // size hint.
    comboBox_serverName->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    serverRow->addWidget(comboBox_serverName);
    top->addLayout(serverRow);

    auto* splitter = make<QSplitter>(document, "splitter");
    splitter->setOrientation(Qt::Horizontal);
    // Keeps the user from dragging the navigation or the page down to nothing.
    splitter->setChildrenCollapsible(false);
    treeWidget = make<QTreeWidget>(splitter, "treeWidget");
    treeWidget->setHeaderHidden(true);
    treeWidget->setUniformRowHeights(true); // rows of one icon and text; 100,000 push servers stay quick
    treeWidget->headerItem()->setText(0, QStringLiteral("1"));
    stackedWidget = make<QStackedWidget>(splitter, "stackedWidget");
    // Puts the tree at index 0 and the stack at index 1. The stretch factors and sizes below go by
    // these indexes, so both widgets have to be in the splitter, in this order, before they are
    // set.
    splitter->addWidget(treeWidget);
    splitter->addWidget(stackedWidget);
    // The page takes the width the navigation does not need, also when the document grows.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    // Starting widths for navigation and page. They add up to 520, less than the 648 the document
    // is resized to, so they act as proportions that the splitter adapts to its real width.
    splitter->setSizes({120, 400});
    top->addWidget(splitter);

    // 0: empty
    page_empty = make<QWidget>(stackedWidget, "page_empty");
    // Being a child of the stack does not make a widget one of its pages; addWidget does, and the
    // order of these calls gives the indexes 0 to 9. A page inserted in between shifts the later
    // ones, including the index used at the end of this method.
    stackedWidget->addWidget(page_empty);

    // 1: general
    page_general = make<QWidget>(stackedWidget, "page_general");
    QVBoxLayout* general = scrollPage(page_general, "verticalLayout", "scrollArea_1", "scrollAreaWidgetContents_2",
                                      "verticalLayout_14");
    groupBox = group(general, "groupBox");
    // Disabling the group box disables the check boxes inside it too, so the mode is only
    // displayed. Enabling the box again makes them usable together.
    groupBox->setEnabled(false);
    auto* mode = new QVBoxLayout(groupBox);
    mode->setObjectName(QStringLiteral("verticalLayout_4"));
    mode->addLayout(wrappedCheckBox(groupBox, "checkBox_gen_allowUntrusted", "label_gen_allowUntrusted"));
    auto* indent = new QHBoxLayout;
    indent->setObjectName(QStringLiteral("horizontalLayout"));
    // A fixed gap of 15 pixels sets this check box in below the one before it. The indent is
    // layout only; setupUi connects no signal between the two.
    indent->addItem(new QSpacerItem(15, 13, QSizePolicy::Fixed, QSizePolicy::Minimum));
    indent->addLayout(wrappedCheckBox(groupBox, "checkBox_2", "label_checkBox_2"));
    mode->addLayout(indent);
    mode->addLayout(wrappedCheckBox(groupBox, "checkBox_3", "label_checkBox_3"));
    // No pointer to this group box is kept; registrations->parentWidget() returns it where the
    // button needs a parent.
    QGridLayout* registrations = grid(group(general, "groupBox_2"), "gridLayout");
    lineEdit_gen_regServers = field(registrations, 0, "label_2", "lineEdit_gen_regServers");
    lineEdit_gen_regClients = field(registrations, 1, "label_3", "lineEdit_gen_regClients");
    lineEdit_gen_regPending = field(registrations, 2, "label_4", "lineEdit_gen_regPending");
    pushButton_gen_gotoPending = make<QPushButton>(registrations->parentWidget(), "pushButton_gen_gotoPending");
    registrations->addWidget(pushButton_gen_gotoPending, 3, 1, Qt::AlignRight); // below: a narrow page stays whole
    QGridLayout* defaultCa = grid(group(general, "groupBox_3"), "gridLayout_2");
    // The edits of this group are not stored in members, so code that fills them has to look them
    // up by object name.
    field(defaultCa, 0, "label_5", "lineEdit_gen_caCreationDate");
    field(defaultCa, 1, "label_6", "lineEdit_gen_caExpiryDate");
    field(defaultCa, 2, "label_7", "lineEdit_gen_caValidity");
    field(defaultCa, 3, "label_8", "lineEdit_gen_signedValidity");
    pushButton_gen_gotoConfig = make<QPushButton>(defaultCa->parentWidget(), "pushButton_gen_gotoConfig");
    // Row 4 is the first one free after the fields in rows 0 to 3. Without the alignment the
    // button would stretch over the whole column.
    defaultCa->addWidget(pushButton_gen_gotoConfig, 4, 1, Qt::AlignRight);
    closePage(general);
    stackedWidget->addWidget(page_general);

    // 2: certificate authority
    page_ca = make<QWidget>(stackedWidget, "page_ca");
    QVBoxLayout* ca = scrollPage(page_ca, "verticalLayout_2", "scrollArea_2", "scrollAreaWidgetContents_3",
                                 "verticalLayout_15");
    groupBox_4 = group(ca, "groupBox_4");
    // Also blocks pushButton_ca_createNew, which is a child of this box, until the box is enabled.
    groupBox_4->setEnabled(false);
    QGridLayout* caGrid = grid(groupBox_4, "gridLayout_4");
    // The row argument decides the position, not the number in the label's name: label_11 stands
    // in row 1, above label_10 in row 2.
    field(caGrid, 0, "label_9", "lineEdit_ca_caCreationDate");
    field(caGrid, 1, "label_11", "lineEdit_ca_caExpiryDate");
    field(caGrid, 2, "label_10", "lineEdit_ca_caValidity");
    field(caGrid, 3, "label_12", "lineEdit_ca_renewBeforeExpiry");
    // Starts at row 2, column 2 and spans two rows and one column, so it stands to the right of
    // the fields in rows 2 and 3. The height suits its text of two lines. The button has no member
    // and is found by name.
    caGrid->addWidget(make<QPushButton>(groupBox_4, "pushButton_ca_createNew"), 2, 2, 2, 1);
    closePage(ca);
    stackedWidget->addWidget(page_ca);

    // 3: certificate group (the trust list takes the remaining height)
    page_cert_group = make<QWidget>(stackedWidget, "page_cert_group");
    QVBoxLayout* cg = scrollPage(page_cert_group, "verticalLayout_3", "scrollArea_3", "scrollAreaWidgetContents_4",
                                 "verticalLayout_16");
    QGridLayout* cgGrid = grid(group(cg, "groupBox_cg_settings"), "gridLayout_5");
    lineEdit_cg_groupName = field(cgGrid, 0, "label_13", "lineEdit_cg_groupName");
    listWidget_cg_certTypes = listField(cgGrid, 1, "label_cg_certTypes", "listWidget_cg_certTypes");
    lineEdit_cg_signedWithCa = field(cgGrid, 2, "label_cg_signedWithCa", "lineEdit_cg_signedWithCa");
    lineEdit_cg_renewCa = field(cgGrid, 3, "label_cg_renewCa", "lineEdit_cg_renewCa");
    lineEdit_cg_forceSign = field(cgGrid, 4, "label_cg_forceSign", "lineEdit_cg_forceSign");
    QHBoxLayout* cgButtons = buttonRow("horizontalLayout_5");
    pushButton_cg_showCert = button(cgButtons, cgGrid->parentWidget(), "pushButton_cg_showCert");
    pushButton_cg_startRenew = button(cgButtons, cgGrid->parentWidget(), "pushButton_cg_startRenew");
    pushButton_cg_invalidateOldCa = button(cgButtons, cgGrid->parentWidget(), "pushButton_cg_invalidateOldCa");
    // Row 5 follows the fields in rows 0 to 4. The span of two columns lets the three buttons use
    // the width of labels and values together.
    cgGrid->addLayout(cgButtons, 5, 0, 1, 2);
    QGridLayout* signedGrid = grid(group(cg, "groupBox_cg_signedCertSettings"), "gridLayout_6");
    lineEdit_cg_signedValidity = field(signedGrid, 0, "label_18", "lineEdit_cg_signedValidity");
    lineEdit_cg_renewStart = field(signedGrid, 1, "label_19", "lineEdit_cg_renewStart");
    lineEdit_cg_certComment = field(signedGrid, 2, "label_20", "lineEdit_cg_certComment");
    QGroupBox* trust = group(cg, "groupBox_cg_trustList");
    auto* trustLayout = new QVBoxLayout(trust);
    trustLayout->setObjectName(QStringLiteral("verticalLayout_10"));
    // Has a single parent argument like the standard widgets, so make can create it as well.
    trustListManager_cg = make<QzenTrustListManager>(trust, "trustListManager_cg");
    // No closePage follows on this page: an expanding spacer below would compete with the trust
    // list for the spare height.
    trustLayout->addWidget(trustListManager_cg);
    stackedWidget->addWidget(page_cert_group);

    // 4: registered applications overview
    page_registered_overview = make<QWidget>(stackedWidget, "page_registered_overview");
    QVBoxLayout* regOv = scrollPage(page_registered_overview, "verticalLayout_5", "scrollArea_4",
                                    "scrollAreaWidgetContents_5", "verticalLayout_17");
    // The list stands directly on the scrolled contents, without a group box, so its parent comes
    // from the page layout.
    listWidget_reg_ov = make<QListWidget>(regOv->parentWidget(), "listWidget_reg_ov");
    regOv->addWidget(listWidget_reg_ov);
    QHBoxLayout* regOvButtons = buttonRow("horizontalLayout_2");
    pushButton_reg_ov_addServer = button(regOvButtons, regOv->parentWidget(), "pushButton_reg_ov_addServer");
    pushButton_reg_ov_removeApp = button(regOvButtons, regOv->parentWidget(), "pushButton_reg_ov_removeApp");
    regOv->addLayout(regOvButtons);
    // The list and this spacer both ask for spare height, so the list does not fill the page on
    // its own.
    closePage(regOv);
    stackedWidget->addWidget(page_registered_overview);

    // 5: one registered application
    page_registered = make<QWidget>(stackedWidget, "page_registered");
    QVBoxLayout* reg = scrollPage(page_registered, "verticalLayout_6", "scrollArea_5", "scrollAreaWidgetContents_6",
                                  "verticalLayout_18");
    QGridLayout* record = grid(group(reg, "groupBox_reg_appRecord"), "gridLayout_3");
    lineEdit_reg_appId = field(record, 0, "label_21", "lineEdit_reg_appId");
    lineEdit_reg_appUri = field(record, 1, "label_22", "lineEdit_reg_appUri");
    lineEdit_reg_appType = field(record, 2, "label_23", "lineEdit_reg_appType");
    listWidget_reg_appNames = listField(record, 3, "label_24", "listWidget_reg_appNames");
    lineEdit_reg_prodUri = field(record, 4, "label_25", "lineEdit_reg_prodUri");
    listWidget_reg_discUrls = listField(record, 5, "label_26", "listWidget_reg_discUrls");
    listWidget_reg_capabilities = listField(record, 6, "label_27", "listWidget_reg_capabilities");
    lineEdit_reg_regDate = field(record, 7, "label_28", "lineEdit_reg_regDate");
    QHBoxLayout* update = buttonRow("horizontalLayout_4");
    pushButton_reg_updateApp = button(update, record->parentWidget(), "pushButton_reg_updateApp");
    // Only column 1, so the button lines up with the values in rows 0 to 7 above it and not with
    // their labels.
    record->addLayout(update, 8, 1);
    QGroupBox* groups = group(reg, "groupBox_9");
    auto* groupsLayout = new QVBoxLayout(groups);
    groupsLayout->setObjectName(QStringLiteral("verticalLayout_7"));
    listWidget_reg_certGroups = make<QListWidget>(groups, "listWidget_reg_certGroups");
    groupsLayout->addWidget(listWidget_reg_certGroups);
    groupBox_reg_gdsModel = group(reg, "groupBox_reg_gdsModel");
    QGridLayout* model = grid(groupBox_reg_gdsModel, "gridLayout_8");
    radioButton_reg_gdsPull = make<QRadioButton>(model->parentWidget(), "radioButton_reg_gdsPull");
    // Radio buttons with the same parent exclude each other, so checking the push button later
    // clears this one. Checking one here makes sure the group never starts without a choice.
    radioButton_reg_gdsPull->setChecked(true);
    radioButton_reg_gdsPush = make<QRadioButton>(model->parentWidget(), "radioButton_reg_gdsPush");
    model->addWidget(radioButton_reg_gdsPull, 0, 0);
    model->addWidget(radioButton_reg_gdsPush, 1, 0);
    // Read from the inside out: the group is added to the page, gets its grid, and the grid gets a
    // single field in row 0. Only the edit is kept.
    lineEdit_reg_updateDuration = field(grid(group(reg, "groupBox_reg_pushConfig"), "gridLayout_7"), 0, "label_45",
                                        "lineEdit_reg_updateDuration");
    closePage(reg);
    stackedWidget->addWidget(page_registered);

    // 6: pending overview
    page_pending_overview = make<QWidget>(stackedWidget, "page_pending_overview");
    QVBoxLayout* pendOv = scrollPage(page_pending_overview, "verticalLayout_8", "scrollArea_6",
                                     "scrollAreaWidgetContents_7", "verticalLayout_19");
    QGroupBox* pendGeneral = group(pendOv, "groupBox_7");
    auto* pendGeneralLayout = new QVBoxLayout(pendGeneral);
    pendGeneralLayout->setObjectName(QStringLiteral("verticalLayout_25"));
    checkBox_pend_app = make<QCheckBox>(pendGeneral, "checkBox_pend_app");
    // Set before the toggled signal is connected at the end of the method, so it has no effect on
    // groupBox_5. That fits, as a new group box is enabled. Starting unchecked would need
    // groupBox_5 to be disabled explicitly as well.
    checkBox_pend_app->setChecked(true);
    checkBox_pend_req = make<QCheckBox>(pendGeneral, "checkBox_pend_req");
    checkBox_pend_req->setChecked(true);
    pendGeneralLayout->addWidget(checkBox_pend_app);
    pendGeneralLayout->addWidget(checkBox_pend_req);
    groupBox_5 = group(pendOv, "groupBox_5");
    auto* appLayout = new QVBoxLayout(groupBox_5);
    appLayout->setObjectName(QStringLiteral("verticalLayout_23"));
    treeWidget_pend_app = pendingTree(groupBox_5, "treeWidget_pend_app");
    appLayout->addWidget(treeWidget_pend_app);
    QHBoxLayout* appButtons = buttonRow("horizontalLayout_7");
    pushButton_app_accept = button(appButtons, groupBox_5, "pushButton_app_accept");
    pushButton_app_reject = button(appButtons, groupBox_5, "pushButton_app_reject");
    // Disabled one by one, in addition to what the group box does. Qt remembers an explicit
    // disable, so switching checkBox_pend_app off and on again enables the group but leaves these
    // two buttons disabled until code enables them.
    pushButton_app_accept->setEnabled(false);
    pushButton_app_reject->setEnabled(false);
    appLayout->addLayout(appButtons);
    groupBox_6 = group(pendOv, "groupBox_6");
    auto* reqLayout = new QVBoxLayout(groupBox_6);
    reqLayout->setObjectName(QStringLiteral("verticalLayout_24"));
    treeWidget_pend_req = pendingTree(groupBox_6, "treeWidget_pend_req");
    reqLayout->addWidget(treeWidget_pend_req);
    QHBoxLayout* reqButtons = buttonRow("horizontalLayout_8");
    pushButton_req_accept = button(reqButtons, groupBox_6, "pushButton_req_accept");
    pushButton_req_reject = button(reqButtons, groupBox_6, "pushButton_req_reject");
    // The same rule as for the application buttons above, here with checkBox_pend_req and
    // groupBox_6.
    pushButton_req_accept->setEnabled(false);
    pushButton_req_reject->setEnabled(false);
    reqLayout->addLayout(reqButtons);
    closePage(pendOv);
    stackedWidget->addWidget(page_pending_overview);

    // 7: one pending request (no navigation item shows it)
    page_pending = make<QWidget>(stackedWidget, "page_pending");
    QVBoxLayout* pend = scrollPage(page_pending, "verticalLayout_9", "scrollArea_7", "scrollAreaWidgetContents_8",
                                   "verticalLayout_20");
    QGridLayout* pendRecord = grid(group(pend, "groupBox_11"), "gridLayout_9");
    // None of the widgets inside this page is stored in a member; only page_pending itself is.
    // Values are set through a lookup by name.
    field(pendRecord, 0, "label_29", "lineEdit_pend_appId");
    field(pendRecord, 1, "label_30", "lineEdit_pend_appUri");
    field(pendRecord, 2, "label_31", "lineEdit_pend_appType");
    listField(pendRecord, 3, "label_32", "listWidget_pend_appNames");
    field(pendRecord, 4, "label_33", "lineEdit_pend_prodUri");
    listField(pendRecord, 5, "label_34", "listWidget_pend_discUrls");
    listField(pendRecord, 6, "label_35", "listWidget_pend_capabilities");
    QGridLayout* pendStatus = grid(group(pend, "groupBox_12"), "gridLayout_10");
    field(pendStatus, 0, "label_36", "lineEdit_pend_reqDate");
    field(pendStatus, 1, "label_37", "lineEdit_pend_regStatus");
    field(pendStatus, 2, "label_38", "lineEdit_pend_certStatus");
    // Without the spacer the two buttons fill the width of the page in equal standing instead of
    // sitting at the right.
    QHBoxLayout* pendButtons = buttonRow("horizontalLayout_3", false);
    // The buttons are children of the scrolled contents, because their row is added below the
    // group boxes and not into one of them.
    button(pendButtons, pend->parentWidget(), "pushButton_pend_accept");
    button(pendButtons, pend->parentWidget(), "pushButton_pend_delete");
    pend->addLayout(pendButtons);
    closePage(pend);
    stackedWidget->addWidget(page_pending);

    // 8: push server overview
    page_agent_push_overview = make<QWidget>(stackedWidget, "page_agent_push_overview");
    QVBoxLayout* pushOv = scrollPage(page_agent_push_overview, "verticalLayout_11", "scrollArea_8",
                                     "scrollAreaWidgetContents_9", "verticalLayout_21");
    listWidget_agent_push_ov = make<QListWidget>(pushOv->parentWidget(), "listWidget_agent_push_ov");
    pushOv->addWidget(listWidget_agent_push_ov);
    QHBoxLayout* pushOvButtons = buttonRow("horizontalLayout_6");
    // The only button of the row; the spacer from buttonRow keeps it at the right.
    pushButton_agent_push_removeApp = button(pushOvButtons, pushOv->parentWidget(), "pushButton_agent_push_removeApp");
    pushOv->addLayout(pushOvButtons);
    closePage(pushOv);
    stackedWidget->addWidget(page_agent_push_overview);

    // 9: one push server
    page_agent_push = make<QWidget>(stackedWidget, "page_agent_push");
    QVBoxLayout* push = scrollPage(page_agent_push, "verticalLayout_12", "scrollArea_9", "scrollAreaWidgetContents",
                                   "verticalLayout_13");
    QGridLayout* pushGrid = grid(group(push, "groupBox_13"), "gridLayout_11");
    lineEdit_agent_push_name = field(pushGrid, 0, "label_14", "lineEdit_agent_push_name");
    lineEdit_agent_push_appUri = field(pushGrid, 1, "label_39", "lineEdit_agent_push_appUri");
    lineEdit_agent_push_url = field(pushGrid, 2, "label_40", "lineEdit_agent_push_url");
    lineEdit_agent_push_user = field(pushGrid, 3, "label_41", "lineEdit_agent_push_user");
    lineEdit_agent_push_appObjId = field(pushGrid, 4, "label_42", "lineEdit_agent_push_appObjId");
    lineEdit_agent_push_lastUpdateTime = field(pushGrid, 5, "label_15", "lineEdit_agent_push_lastUpdateTime");
    // Here the label's name carries the field name instead of a number. Both names differ from
    // those in the group below, which has a field with the same text.
    lineEdit_agent_push_lastErrorTime = field(pushGrid, 6, "label_agent_push_lastErrorTime",
                                              "lineEdit_agent_push_lastErrorTime");
    lineEdit_agent_push_lastError = field(pushGrid, 7, "label_agent_push_lastError", "lineEdit_agent_push_lastError");
    QGridLayout* gdsGrid = grid(group(push, "groupBox_14"), "gridLayout_12");
    // This group repeats several texts of the group above, such as "URL" and "User". The suffix in
    // the edit names keeps them distinct, which a lookup by name needs.
    lineEdit_agent_push_appUri_gds = field(gdsGrid, 0, "label_43", "lineEdit_agent_push_appUri_gds");
    lineEdit_agent_push_url_gds = field(gdsGrid, 1, "label_46", "lineEdit_agent_push_url_gds");
    lineEdit_agent_push_user_gds = field(gdsGrid, 2, "label_44", "lineEdit_agent_push_user_gds");
    lineEdit_agent_push_lastConnectTime_gds = field(gdsGrid, 3, "label_17", "lineEdit_agent_push_lastConnectTime_gds");
    lineEdit_agent_push_lastErrorTime_gds = field(gdsGrid, 4, "label_agent_push_lastErrorTime_gds",
                                                  "lineEdit_agent_push_lastErrorTime_gds");
    lineEdit_agent_push_lastError_gds = field(gdsGrid, 5, "label_agent_push_lastError_gds",
                                              "lineEdit_agent_push_lastError_gds");
    closePage(push);
    stackedWidget->addWidget(page_agent_push);

    toolButton_refresh = make<QToolButton>(document, "toolButton_refresh");
    // The leading ":/" refers to Qt's resource system, so the image has to be built into the
    // program or a loaded resource file.
    toolButton_refresh->setIcon(QIcon(QStringLiteral(":/images/refresh.png")));
    // Added to the outer layout after the splitter, so the button stands below all pages and stays
    // visible whichever page is shown.
    top->addWidget(toolButton_refresh);

    // The second widget of one call is the first of the next, which forms the chain server choice,
    // navigation, refresh. By order of creation the refresh button would come last, after the
    // widgets of all pages.
    QWidget::setTabOrder(comboBox_serverName, treeWidget);
    QWidget::setTabOrder(treeWidget, toolButton_refresh);

    // Needs the complete tree, as it searches the document for each name in kTexts.
    retranslateUi(document);
    // Unchecking a box greys out the matching list with its buttons. Both ends are widgets of the
    // document and the form object is not involved, so the connections last as long as the widgets
    // do.
    QObject::connect(checkBox_pend_app, &QCheckBox::toggled, groupBox_5, &QWidget::setEnabled);
    QObject::connect(checkBox_pend_req, &QCheckBox::toggled, groupBox_6, &QWidget::setEnabled);
    // Index 6 is page_pending_overview, counted from page_empty at 0. Without this call the stack
    // would show page_empty, since the first page added becomes the current one.
    stackedWidget->setCurrentIndex(6);
}

// Goes through kTexts and overwrites the text of each widget found, so it can be called again
// after a change of language. It needs the document that setupUi has filled and uses no member of
// the form.
void QzenGdsConfigForm::retranslateUi(QWidget* document)
{
    for (const Text& entry : kTexts) {
        // The context has to match the one in the QT_TRANSLATE_NOOP marks of kTexts. If no
        // translation is found, translate returns the source text, so the form is never left blank
        // for that reason.
        const QString text = QCoreApplication::translate("QzenGDSConfigWidget", entry.text);
        // Searches all levels below the document for the exact name: "label" does not match
        // "label_2". Only one match is returned, so a duplicate name would leave the other widget
        // without text. If nothing matches, the result is null and each cast below gives null too,
        // which skips the entry.
        QObject* object = document->findChild<QObject*>(QLatin1String(entry.objectName));
        // The cast picks the right setter: labels and buttons have setText, group boxes have
        // setTitle. No widget belongs to two of these classes, so the order of the tests does not
        // matter.
        if (auto* label = qobject_cast<QLabel*>(object)) {
            label->setText(text);
            // A check box whose text stands in a wrapping label is named by it.
            if (auto* box = qobject_cast<QCheckBox*>(label->buddy()))
                box->setAccessibleName(text);
        }
        else if (auto* button = qobject_cast<QAbstractButton*>(object))
            button->setText(text);
        else if (auto* box = qobject_cast<QGroupBox*>(object))
            box->setTitle(text);
    }
}
