// The form of the GDS configuration document: the server choice, the navigation tree, the stack of
// pages and the refresh button. Widgets are found by their object names; setupUi builds them,
// retranslateUi sets the texts.
#pragma once

#include <QtGlobal>

// Forward declarations are enough, as the form holds nothing but pointers. Code that uses a member
// has to include the header of its class itself.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QWidget;
class QzenTrustListManager;

// A plain holder of pointers, not a widget or QObject. The pointers own nothing: the widgets
// belong to the document passed to setupUi and are deleted with it, after which the members
// dangle. Before setupUi they are null.
class QzenGdsConfigForm
{
public:
    // Call it once per document and before any member is used. It also sets the texts and selects
    // the start page.
    void setupUi(QWidget* document);
    // Pass the same document as to setupUi. Only labels, buttons and group boxes are changed;
    // header titles and the values in edits and lists stay as they are.
    void retranslateUi(QWidget* document);

    // Created empty, like the navigation tree below it; the entries have to be added by the user
    // of the form.
    QComboBox* comboBox_serverName = nullptr;
    QTreeWidget* treeWidget = nullptr;
    QStackedWidget* stackedWidget = nullptr;
    QToolButton* toolButton_refresh = nullptr;

    // The pages are declared in the order of their stack indexes, page_empty at 0 to
    // page_agent_push at 9. Passing the pointer to setCurrentWidget avoids depending on these
    // numbers.
    QWidget* page_empty = nullptr;
    QWidget* page_general = nullptr;
    QWidget* page_ca = nullptr;
    QWidget* page_cert_group = nullptr;
    QWidget* page_registered_overview = nullptr;
    QWidget* page_registered = nullptr;
    QWidget* page_pending_overview = nullptr;
    QWidget* page_pending = nullptr;
    QWidget* page_agent_push_overview = nullptr;
    QWidget* page_agent_push = nullptr;

    // page_general
    QGroupBox* groupBox = nullptr;
    QPushButton* pushButton_gen_gotoPending = nullptr;
    QPushButton* pushButton_gen_gotoConfig = nullptr;
    // Read-only for the user, like the other line edits of the form.
    QLineEdit* lineEdit_gen_regServers = nullptr;
    QLineEdit* lineEdit_gen_regClients = nullptr;
    QLineEdit* lineEdit_gen_regPending = nullptr;
    // page_ca
    QGroupBox* groupBox_4 = nullptr;
    // page_cert_group
    QLineEdit* lineEdit_cg_groupName = nullptr;
    QListWidget* listWidget_cg_certTypes = nullptr;
    QLineEdit* lineEdit_cg_signedWithCa = nullptr;
    QLineEdit* lineEdit_cg_renewCa = nullptr;
    QLineEdit* lineEdit_cg_forceSign = nullptr;
    // Unlike the pending buttons, these three start enabled, and setupUi connects nothing to them.
    QPushButton* pushButton_cg_showCert = nullptr;
    QPushButton* pushButton_cg_startRenew = nullptr;
    QPushButton* pushButton_cg_invalidateOldCa = nullptr;
    QLineEdit* lineEdit_cg_signedValidity = nullptr;
    QLineEdit* lineEdit_cg_renewStart = nullptr;
    QLineEdit* lineEdit_cg_certComment = nullptr;
    QzenTrustListManager* trustListManager_cg = nullptr;
    // page_registered_overview
    QListWidget* listWidget_reg_ov = nullptr;
    QPushButton* pushButton_reg_ov_addServer = nullptr;
    QPushButton* pushButton_reg_ov_removeApp = nullptr;
    // page_registered
    QLineEdit* lineEdit_reg_appId = nullptr;
    QLineEdit* lineEdit_reg_appUri = nullptr;
    QLineEdit* lineEdit_reg_appType = nullptr;
    QListWidget* listWidget_reg_appNames = nullptr;
    QLineEdit* lineEdit_reg_prodUri = nullptr;
    QListWidget* listWidget_reg_discUrls = nullptr;
    QListWidget* listWidget_reg_capabilities = nullptr;
    QLineEdit* lineEdit_reg_regDate = nullptr;
    QPushButton* pushButton_reg_updateApp = nullptr;
    QListWidget* listWidget_reg_certGroups = nullptr;
    QGroupBox* groupBox_reg_gdsModel = nullptr;
    // Checked at the start; it and the push button exclude each other because they share a parent.
    QRadioButton* radioButton_reg_gdsPull = nullptr;
    QRadioButton* radioButton_reg_gdsPush = nullptr;
    QLineEdit* lineEdit_reg_updateDuration = nullptr;
    // page_pending_overview
    QCheckBox* checkBox_pend_app = nullptr;
    // Enables or disables groupBox_6 when toggled, as checkBox_pend_app does with groupBox_5.
    QCheckBox* checkBox_pend_req = nullptr;
    QGroupBox* groupBox_5 = nullptr;
    QGroupBox* groupBox_6 = nullptr;
    QTreeWidget* treeWidget_pend_app = nullptr;
    QTreeWidget* treeWidget_pend_req = nullptr;
    // The four accept and reject buttons start disabled and have to be enabled by code, for
    // example once an entry is selected.
    QPushButton* pushButton_app_accept = nullptr;
    QPushButton* pushButton_app_reject = nullptr;
    QPushButton* pushButton_req_accept = nullptr;
    QPushButton* pushButton_req_reject = nullptr;
    // page_agent_push_overview
    QListWidget* listWidget_agent_push_ov = nullptr;
    QPushButton* pushButton_agent_push_removeApp = nullptr;
    // page_agent_push
    QLineEdit* lineEdit_agent_push_name = nullptr;
    QLineEdit* lineEdit_agent_push_appUri = nullptr;
    QLineEdit* lineEdit_agent_push_url = nullptr;
    QLineEdit* lineEdit_agent_push_user = nullptr;
    QLineEdit* lineEdit_agent_push_appObjId = nullptr;
    QLineEdit* lineEdit_agent_push_lastUpdateTime = nullptr;
    QLineEdit* lineEdit_agent_push_lastErrorTime = nullptr;
    QLineEdit* lineEdit_agent_push_lastError = nullptr;
    // Members ending in _gds belong to the second group of the page, titled "GDS Server"; those
    // above belong to "Push Server".
    QLineEdit* lineEdit_agent_push_appUri_gds = nullptr;
    QLineEdit* lineEdit_agent_push_url_gds = nullptr;
    QLineEdit* lineEdit_agent_push_user_gds = nullptr;
    QLineEdit* lineEdit_agent_push_lastConnectTime_gds = nullptr;
    QLineEdit* lineEdit_agent_push_lastErrorTime_gds = nullptr;
    QLineEdit* lineEdit_agent_push_lastError_gds = nullptr;
};
