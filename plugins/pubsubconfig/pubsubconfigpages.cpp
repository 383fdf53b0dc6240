#include "pubsubconfigpages.h"

#include "pubsubconfigdatasetpages.h"
#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigproject.h"

QzenPubSubAbstractPage* createPubSubConfigPage(int itemType, QWidget* parent)
{
    switch (itemType)
    {
    case QzenPubSubConfigProject::ItemConfiguration:
        return new QzenPubSubConfigurationPage(parent);
    // Pages of further item types are added below.
    case QzenPubSubConfigProject::ItemPubDataSet:
        return new QzenPubDataSetPage(parent);
    case QzenPubSubConfigProject::ItemSubDataSet:
        return new QzenSubDataSetPage(parent);
    default:
        break;
    }
    return nullptr;
}
