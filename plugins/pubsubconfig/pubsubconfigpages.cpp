/*
 * Creates the property page widget that belongs to a tree item type. A hook kept in a file-level
 * pointer is asked first, so its page wins; without a hook, or when it answers null, a switch on
 * the type picks the page class. The writer and reader pages are put together from two parts, the
 * page itself and a data set editor wrapped in an adapter.
 */
#include "pubsubconfigpages.h"

#include "pubsubconfigdatasetpages.h"
#include "pubsubconfigdatasetpub.h"
#include "pubsubconfigdatasetsub.h"
#include "pubsubconfigpage_configuration.h"
#include "pubsubconfigpage_connection.h"
#include "pubsubconfigpage_datasethooks.h"
#include "pubsubconfigpage_datasetreader.h"
#include "pubsubconfigpage_datasetwriter.h"
#include "pubsubconfigpage_domain.h"
#include "pubsubconfigpage_readergroup.h"
#include "pubsubconfigpage_writergroup.h"
#include "pubsubconfigproject.h"

namespace {
// Shared by the whole process: it stays in force for later pages until it is replaced or set to
// null.
PubSubConfigPageHook pageHook = nullptr;
}

void setPubSubConfigPageHook(PubSubConfigPageHook hook)
{
    pageHook = hook;
}

QzenPubSubAbstractPage* createPubSubConfigPage(int itemType, QWidget* parent)
{
    if (pageHook) {
        if (QzenPubSubAbstractPage* page = pageHook(itemType, parent))
            return page;
    }
    switch (itemType)
    {
    case QzenPubSubConfigProject::ItemConfiguration:
        return new QzenPubSubConfigurationPage(parent);
    case QzenPubSubConfigProject::ItemPubDataSet:
        return new QzenPubDataSetPage(parent);
    case QzenPubSubConfigProject::ItemSubDataSet:
        return new QzenSubDataSetPage(parent);
    case QzenPubSubConfigProject::ItemConnection:
        return new QzenPubSubConnectionPage(parent);
    case QzenPubSubConfigProject::ItemReaderGroup:
        return new QzenPubSubReaderGroupPage(parent);
    case QzenPubSubConfigProject::ItemWriterGroup:
        return new QzenPubSubWriterGroupPage(parent);
    case QzenPubSubConfigProject::ItemWriter: {
        // The page is handed the adapter, not the editor widget itself, so the widget class is
        // named just here.
        auto* page = new QzenPubSubDataSetWriterPage(parent);
        page->setDataSetEditor(new QzenPubDataSetEditorAdapter<QzenPubDatasetWidget>(new QzenPubDatasetWidget));
        return page;
    }
    case QzenPubSubConfigProject::ItemReader: {
        auto* page = new QzenPubSubDataSetReaderPage(parent);
        page->setDataSetEditor(new QzenSubDataSetEditorAdapter<QzenSubDatasetWidget>(new QzenSubDatasetWidget));
        return page;
    }
    case QzenPubSubConfigProject::ItemDomain:
        return new QzenPubSubDomainPage(parent);
    case QzenPubSubConfigProject::ItemApp:
        return new QzenPubSubAppPage(parent);
    // A type without a case ends in the null below, which callers have to expect.
    default:
        break;
    }
    return nullptr;
}
