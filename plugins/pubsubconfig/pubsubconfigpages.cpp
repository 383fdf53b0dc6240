#include "pubsubconfigpages.h"

#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigproject.h"

QzenPubSubAbstractPage* createPubSubConfigPage(int itemType, QWidget* parent)
{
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
