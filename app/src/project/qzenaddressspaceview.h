// The tree view of a server's address space as the main window shows it. Its one column follows
// its contents, fitted at most a few times a second however many batches of rows arrive, so a
// folder of many thousand children is laid out a few times, not once per batch.
#pragma once

class QTreeView;
class QzenAddressSpaceModel;

namespace qzenaddressspace {

// Least time between two fits of the column, in milliseconds.
constexpr int ColumnFitInterval = 250;
// Rows measured by one fit of the column.
constexpr int ColumnFitRows = 300;

// Sets the model and the view's look and behaviour: header hidden, extended selection, drag, the
// column fitted to its contents (coalesced), an expanded node scrolled into view with its children.
void setUpTreeView(QTreeView* view, QzenAddressSpaceModel* model);

} // namespace qzenaddressspace
