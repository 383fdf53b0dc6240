#include "pubsubconfigpages.h"

#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigproject.h"

namespace {
PubSubConfigPageHook pageHook = nullptr;
}

void setPubSubConfigPageHook(PubSubConfigPageHook hook)
{
    pageHook = hook;
}

QzenPubSubAbstractPage* createPubSubConfigPage(int itemType, QWidget* parent)
{
    if (pageHook)
        if (QzenPubSubAbstractPage* page = pageHook(itemType, parent)) return page;
    switch (itemType)
    {
    case QzenPubSubConfigProject::ItemConfiguration:
        return new QzenPubSubConfigurationPage(parent);
    // Pages of further item types are added below.
    default:
        break;
    }
    return nullptr;
}
