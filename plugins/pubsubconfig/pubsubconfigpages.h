// The property page of each tree item type of the configuration editor.
#pragma once

class QWidget;
class QzenPubSubAbstractPage;

// A new page for the item type (see QzenPubSubConfigProject::ItemType), or null when the type has
// no property page; the document then shows an empty page for it.
QzenPubSubAbstractPage* createPubSubConfigPage(int itemType, QWidget* parent = nullptr);

// Tests put pages of their own in front of the regular ones: the hook is asked first, and a null
// answer falls back to the regular page. Null removes the hook.
using PubSubConfigPageHook = QzenPubSubAbstractPage* (*)(int itemType, QWidget* parent);
void setPubSubConfigPageHook(PubSubConfigPageHook hook);
