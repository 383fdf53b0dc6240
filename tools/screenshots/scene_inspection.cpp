// The node inspection docks (attributes, references): built into the screenshot runner like into
// kestrova, so that the main window scenes show them beside the address space.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QzenAttributePlugin)
Q_IMPORT_PLUGIN(QzenReferencePlugin)
