/*
 * Shows the discovery dialog with a real test server in its tree. The scene adds the server's URL
 * to the model, fetches two levels below it one after the other, and then expands and selects them
 * in the view. Settings go through a small callback class into a file in the home folder, which
 * main has pointed to a temporary one.
 */
#include "scene.h"

#include <uawidgets/qzendiscoverydialog.h>
#include <uawidgets/qzendiscoverywidget.h>
#include <uawidgets/qzenendpointsettingswidget.h>
#include <uawidgets/qzensettingscbinterface.h>

#include <uabase/uastacksetup.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTreeView>

#include <memory>

#include "testserver.h"

namespace {

class SceneSettings : public QzenSettingsCBInterface
{
public:
    QSettings* createSettings() override
    {
        return new QSettings(QDir::home().filePath("discovery-scene.ini"), QSettings::IniFormat);
    }
    void deleteSettings(QSettings* settings) override { delete settings; }
    // Keys are stored under a common group, so "Name" is read from "DiscoveryWidget/Name";
    // setSettingValue() uses the same prefix. A null settings object gives an invalid QVariant.
    QVariant settingValue(QSettings* settings, const QString& key) override
    {
        return settings ? settings->value("DiscoveryWidget/" + key) : QVariant();
    }
    void setSettingValue(QSettings* settings, const QString& key, const QVariant& value) override
    {
        if (settings)
            settings->setValue("DiscoveryWidget/" + key, value);
    }
};

// Works only after fetchMore() has marked the node as busy; otherwise it returns true at once. It
// gives up after 60 seconds and returns false if the node is still busy.
bool waitFor(QzenDiscoveryNode* node)
{
    QElapsedTimer timer;
    timer.start();
    while (node->busy && timer.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !node->busy;
}

} // namespace

// The discovery dialog with the test server found under Custom Discovery and expanded to its
// endpoints, one of them chosen.
KESTROVA_SCENE(discovery_dialog)
{
    static SceneSettings settings;
    // Static, so the server keeps running while main shows and photographs the dialog.
    static std::unique_ptr<kestrova::test::TestServer> server;
    UaStackSetup::initialize();
    std::string error;
    server = kestrova::test::TestServer::start({}, &error);
    if (!server)
    {
        std::fprintf(stderr, "discovery_dialog: test server: %s\n", error.c_str());
        return nullptr;
    }
    auto dialog = new QzenDiscoveryDialog(&settings, nullptr,
        QzenDiscoveryModel::ShowLocal | QzenDiscoveryModel::ShowReverseDiscovery | QzenDiscoveryModel::ShowCustomDiscovery,
        {}, true);
    QzenDiscoveryWidget* widget = dialog->discoveryWidget;
    QzenDiscoveryModel* model = widget->model();
    model->addDiscoveryServer(QString::fromStdString(server->endpointUrl()));
    // The server just added is expected as the last child of the custom root.
    QzenDiscoveryNode* discovery = model->customRoot()->children.last();
    model->fetchMore(model->indexForNode(discovery));
    // Without any result the dialog is still returned, so a picture is written with the tree as
    // far as it got.
    if (!waitFor(discovery) || discovery->children.isEmpty())
        return dialog;
    QzenDiscoveryNode* found = discovery->children.first();
    model->fetchMore(model->indexForNode(found));
    waitFor(found);
    waitFor(model->localRoot());
    // The tree view works on the sorting and filtering proxy, so model indexes have to be mapped
    // before the view can use them. They are looked up anew for each call because rows may have
    // moved.
    auto view = [&](QzenDiscoveryNode* node) { return widget->proxy()->mapFromSource(model->indexForNode(node)); };
    widget->treeView()->expand(view(discovery));
    widget->treeView()->expand(view(found));
    // Takes the second endpoint, and leaves the selection alone if there are fewer than two.
    if (found->children.size() > 1)
        widget->treeView()->setCurrentIndex(view(found->children.at(1)));
    dialog->endpointSettingsWidget->setUserName("user1");
    widget->treeView()->resizeColumnToContents(0);
    return dialog;
}
